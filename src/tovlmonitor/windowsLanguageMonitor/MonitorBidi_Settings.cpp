// The printer settings and state requests: locks, job queue state, power, wake and sleep, colour,
// settings and card counters.
#include <string.h>

#include "MonitorBidi.h"
#include "MonitorBidi_PrintJobCall.h"
#include "MonitorEntry.h"
#include "PrinterSettingsRequests.h"
#include "common/coloradjustment/ColorProfileKey.h"
#include "common/text/StringRoutines.h"
#include "trace/Trace.h"

namespace {

// The data text of a PrinterStatus answer that carries no data.
const std::string kNoData = "  ";

std::uint32_t Traced(const char* name, std::uint32_t result) {
  TRACE_INFO("%s: %s (%u)", name, result == 0 ? "SUCCESS" : "FAILURE", result);
  return result;
}

bool IsDocument(const BidiCall& call, const char* name) {
  if (call.IsBlob()) return true;
  TRACE_ERROR("%s: the request is no binary block (type %u)", name, call.request.data.dwBidiType);
  return false;
}

// The request text of a lock request; it holds passwords, so it is wiped when it goes.
struct SecretText {
  std::u16string text;
  ~SecretText() {
    if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  }
};

// The printer's result of a lock or queue request is the answer's message number.
BidiOutcome ResultAsMessage(const BidiCall& call, std::uint32_t result) {
  return BidiStatusResponse(call, kNoData, static_cast<std::int32_t>(result));
}

BidiOutcome WakeOrSleep(const BidiCall& call, bool wake) {
  const char* name = wake ? "BidiWake" : "BidiSleep";
  TRACE_INFO("%s: printer %s", name, call.PrinterName().c_str());
  CTovlMonitor& worker = call.port.printWorker;
  worker.RefreshPrinterConnection();
  const std::uint32_t result =
      Traced(name, CallPrintJob(worker, [&](IPrintJob& job) { return wake ? job.Wake() : job.Sleep(); }));
  TRACE_INFO("%s: %s", name, result == 0 ? "Success" : "Failed");
  StartWindowsJobCleanup(&call.port);
  if (result != 0) return BidiNoAnswer(result);
  return BidiStatusResponse(call, kNoData, 0);
}

}  // namespace

BidiOutcome BidiChangeLockStateRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiChangeLockState";
  if (!IsDocument(call, kName)) return BidiNoAnswer(ERROR_INVALID_DATA);
  LockRequest request;
  {
    SecretText text{call.Text()};
    if (!ParseChangeLocksRequest(text.text, request)) return BidiNoAnswer(ERROR_INVALID_DATA);
  }
  CTovlMonitor& worker = call.port.printWorker;
  worker.RefreshPrinterConnection();
  const char* current = request.currentPassword.c_str();
  TRACE_INFO("%s: %s", kName, request.lock ? "lock" : "unlock");
  const std::uint32_t result =
      Traced(kName, CallPrintJob(worker, [&](IPrintJob& job) { return job.SetLockState(request.lock, &current); }));
  return ResultAsMessage(call, result);
}

BidiOutcome BidiChangeLockPasswordRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiChangeLockPassword";
  if (!IsDocument(call, kName)) return BidiNoAnswer(ERROR_INVALID_DATA);
  LockRequest request;
  {
    SecretText text{call.Text()};
    if (!ParseChangeLocksPasswordRequest(text.text, request)) return BidiNoAnswer(ERROR_INVALID_DATA);
  }
  CTovlMonitor& worker = call.port.printWorker;
  worker.RefreshPrinterConnection();
  const char* current = request.currentPassword.c_str();
  const char* next = request.nextPassword.c_str();
  const std::uint32_t result = Traced(kName, CallPrintJob(worker, [&](IPrintJob& job) {
                                        return job.ChangeLockPassword(request.lock, &current, &next);
                                      }));
  return ResultAsMessage(call, result);
}

BidiOutcome BidiChangePrinterStateRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiChangePrinterState";
  if (!IsDocument(call, kName)) return BidiNoAnswer(ERROR_INVALID_DATA);
  std::uint32_t state = 0;
  if (!ParseChangePrinterStateRequest(call.Text(), state)) return BidiNoAnswer(ERROR_INVALID_DATA);
  CTovlMonitor& worker = call.port.printWorker;
  worker.RefreshPrinterConnection();
  TRACE_INFO("%s: job queue state %u", kName, state);
  const std::uint32_t result = Traced(kName, CallPrintJob(worker, [&](IPrintJob& job) {
                                        return job.SetJobQueueState(static_cast<std::int32_t>(state));
                                      }));
  return ResultAsMessage(call, result);
}

BidiOutcome BidiPowerControlRequest(const BidiCall& call) {
  const std::uint32_t powerState = static_cast<std::uint32_t>(call.row.arg);
  CPrinterStateTracker& tracker = call.port.stateTracker;
  // A printer object of this request's own: disconnecting it leaves the tracker's object, and
  // with it the tracker's polling, as it is.
  std::shared_ptr<IPrinter> printer = tracker.GetPrinter();
  if (printer) {
    const std::uint32_t result = printer->PowerControl(powerState);
    TRACE_INFO("BidiPowerControl: power state %u: %s (%u)", powerState, result == 0 ? "SUCCESS" : "FAILURE", result);
    if (printer == tracker.CurrentPrinter()) {
      // The printer cannot be addressed afresh and the object is the tracker's: it stays connected.
      TRACE_WARNING("BidiPowerControl: the request used the tracker's printer object");
    } else {
      printer->Disconnect();
    }
    printer.reset();
  } else {
    TRACE_ERROR("BidiPowerControl: no printer object for printer %s", call.PrinterName().c_str());
  }
  return BidiStatusResponse(call, kNoData, 0);
}

BidiOutcome BidiWakeRequest(const BidiCall& call) { return WakeOrSleep(call, true); }

BidiOutcome BidiSleepRequest(const BidiCall& call) { return WakeOrSleep(call, false); }

BidiOutcome BidiAdjustColorRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiAdjustColor";
  if (!IsDocument(call, kName)) return BidiNoAnswer(ERROR_INVALID_DATA);
  const std::u16string text = call.Text();
  std::string red;
  std::string green;
  std::string blue;
  const std::uint32_t parsed = ParseColorRequest(text.data(), text.size(), call.row.flag, red, green, blue);
  if (parsed != 0) return BidiNoAnswer(parsed);
  CTovlMonitor& worker = call.port.printWorker;
  worker.RefreshPrinterConnection();
  Traced(kName, CallPrintJob(worker, [&](IPrintJob& job) {
           return job.SetColorAdjust(std::vector<unsigned char>(red.begin(), red.end()),
                                     std::vector<unsigned char>(green.begin(), green.end()),
                                     std::vector<unsigned char>(blue.begin(), blue.end()));
         }));
  // The tracker's options are read again so that they show the new colour settings. That read
  // may find the adjustment's printer job still running; a monitoring run follows it to its end,
  // so that the tracker does not keep the port busy on a job it saw only once.
  CPrinterStateTracker& tracker = call.port.stateTracker;
  tracker.GetPrinterOptionsXml(false);
  if (call.port.stateTrackerStarted) tracker.AddJob(nullptr);
  return BidiStatusResponse(call, kNoData, 0);
}

BidiOutcome BidiSubmitSettingsRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiSubmitSettings";
  TRACE_INFO("%s: printer %s", kName, call.PrinterName().c_str());
  if (!IsDocument(call, kName)) return BidiEmptyResponse(ERROR_INVALID_DATA);
  const std::u16string text = call.Text();
  std::string value;
  std::uint32_t result = ParseSettingsRequest(text.data(), text.size(), value);
  const std::string key = GetColorProfileKey(Utf8ToWide(value));
  if (key.empty()) {
    TRACE_ERROR("%s: \"%s\" is no colour profile", kName, value.c_str());
    result = ERROR_INVALID_DATA;
  }
  if (result == 0) {
    const std::string settings = BuildColorModeSettings(key);
    result = call.port.printWorker.SubmitSettings(settings.data(), static_cast<std::int32_t>(settings.size()));
    TRACE_INFO("%s: %s (%u)", kName, result == 0 ? "Success" : "Failed", result);
    StartWindowsJobCleanup(&call.port);
  }
  if (result == 0) return BidiStatusResponse(call, kNoData, 0);
  if (result == ERROR_INVALID_DATA) return BidiEmptyResponse(ERROR_INVALID_DATA);
  return BidiNoAnswer(result);
}

BidiOutcome BidiResetCardCountRequest(const BidiCall& call) {
  CTovlMonitor& worker = call.port.printWorker;
  std::uint32_t result = 0;
  {
    // One hold of the job lock: the print worker's thread moves the id on under it too.
    JobLockHold hold(worker);
    const std::uint32_t printerJobId = worker.AdvancePrinterJobId();
    TRACE_INFO("BidiResetCardCount: printer job %u", printerJobId);
    result = CallPrintJob(worker, [&](IPrintJob& job) { return job.ResetCardCounts(printerJobId, false, false); });
  }
  Traced("BidiResetCardCount", result);
  return BidiStatusResponse(call, kNoData, 0);
}
