// The tracker's small job-state operations over its job list.
#include "PrinterStateTracker.h"
#include "trace/Trace.h"

// Passes the end of a Windows job to the job list and keeps the ids of the active printer job and
// of the job whose barcode is awaited. SetPrinterJobActive clears the active id at the start as
// well as at the end, so SetActivePrinterJob has to follow it, and SetBarcodeReadWait takes its
// job from that id.
void CPrinterStateTracker::FlagPrinterJob(std::uint32_t windowsJobId) {
  if (!jobList) return;
  if (windowsJobId == 0) {
    // 0 is no Windows job: raw and maintenance jobs end through their printer results.
    TRACE_VERBOSE("CPrinterStateTracker::FlagPrinterJob: %ls: no Windows job", printerName.c_str());
    return;
  }
  if (jobList->MarkWindowsJobEnded(windowsJobId))
    TRACE_INFO("CPrinterStateTracker::FlagPrinterJob: %ls: Windows job %u ended", printerName.c_str(), windowsJobId);
  else
    TRACE_ERROR("CPrinterStateTracker::FlagPrinterJob: %ls: no printer job of Windows job %u", printerName.c_str(),
                windowsJobId);
  jobList->CompleteFinishedWindowsJobs(printerName, [this](std::uint32_t number) { return MessageText(number); });
}

bool CPrinterStateTracker::IsWindowsJobEnded(std::uint32_t windowsJobId) {
  // Job 0 counts as ended even without a job list, while another number without a list counts as
  // not ended.
  if (windowsJobId == 0) return true;
  return jobList && jobList->IsWindowsJobEnded(windowsJobId);
}

void CPrinterStateTracker::SetPrinterJobActive(bool active) {
  printerJobActive = active;
  SetActivePrinterJob(0);
  parkActionId = 0;
  barcodeParkActionId = 0;
  TRACE_INFO("CPrinterStateTracker::SetPrinterJobActive: %ls: %s", printerName.c_str(), active ? "Started" : "Ended");
}

void CPrinterStateTracker::SetActivePrinterJob(std::uint32_t printerJobId) {
  stateLock.Lock();
  activePrinterJobId = printerJobId;
  stateLock.Unlock();
  TRACE_INFO("CPrinterStateTracker::SetActivePrinterJob: %ls: printer job %u %s", printerName.c_str(), printerJobId,
             printerJobActive ? "Active" : "Not Active");
}

// Switching the read wait off keeps barcodeJobId while the verify wait is on, since that wait
// concerns the same job.
void CPrinterStateTracker::SetBarcodeReadWait(bool on) {
  barcodeReadWait = on;
  if (on)
    barcodeJobId = activePrinterJobId.load();
  else if (!barcodeVerifyWait)
    barcodeJobId = 0;
}

void CPrinterStateTracker::SetBarcodeVerifyWait(bool on) {
  barcodeVerifyWait = on;
  if (!on) barcodeJobId = 0;
}
