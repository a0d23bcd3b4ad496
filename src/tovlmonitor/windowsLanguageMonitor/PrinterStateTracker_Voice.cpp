// The tracker's records and messages: the printer status document and user messages, the hopper
// reader, the job status document and waits, the status record fillers and the error bookkeeping
// with the users' answers. Until they are filled in, each operation only traces and answers as
// though nothing were pending.
#include "PrinterStateTracker.h"
#include "trace/Trace.h"

void CPrinterStateTracker::CreateHopperStatus() { TRACE_VERBOSE("CPrinterStateTracker::CreateHopperStatus"); }
void CPrinterStateTracker::ReleaseHopperStatus() {
  TRACE_VERBOSE("CPrinterStateTracker::ReleaseHopperStatus");
  hopperStatus.reset();
}

std::uint32_t MessageSeverity(std::uint32_t messageNumber) {
  TRACE_VERBOSE("MessageSeverity %u", messageNumber);
  return 4;
}
std::optional<std::uint32_t> GetSeverityOverride(std::uint32_t messageNumber) {
  TRACE_VERBOSE("GetSeverityOverride %u", messageNumber);
  return std::nullopt;
}

// ---- printer status document and user messages ----
std::u16string CPrinterStateTracker::WritePrinterStatusXml(std::u16string& text, bool, const std::string&,
                                                           std::uint32_t messageNumber) {
  TRACE_VERBOSE("CPrinterStateTracker::WritePrinterStatusXml %u", messageNumber);
  text.clear();
  return text;
}
bool CPrinterStateTracker::ShowPrinterMessage(const std::string&, std::uint32_t windowsJobId,
                                              std::uint32_t printerJobId, std::uint32_t messageNumber, std::uint32_t) {
  TRACE_VERBOSE("CPrinterStateTracker::ShowPrinterMessage %u job %u windows job %u", messageNumber, printerJobId,
                windowsJobId);
  return false;
}
void CPrinterStateTracker::GetMessagePrinterName(std::u16string& name) {
  TRACE_VERBOSE("CPrinterStateTracker::GetMessagePrinterName");
  name = printerName;
}
bool CPrinterStateTracker::GetJobMessagePrinterName(std::uint32_t printerJobId, std::u16string& name) {
  TRACE_VERBOSE("CPrinterStateTracker::GetJobMessagePrinterName %u", printerJobId);
  name = printerName;
  return false;
}
void CPrinterStateTracker::GetDataFromPrinter(std::uint32_t messageNumber, std::string& data) {
  TRACE_VERBOSE("CPrinterStateTracker::GetDataFromPrinter %u", messageNumber);
  data.clear();
}
std::u16string CPrinterStateTracker::GetModelSuffix() {
  TRACE_VERBOSE("CPrinterStateTracker::GetModelSuffix");
  return {};
}
bool CPrinterStateTracker::HasPendingPrinterError() {
  TRACE_VERBOSE("CPrinterStateTracker::HasPendingPrinterError");
  return false;
}
void CPrinterStateTracker::CheckSmartCardJobs() { TRACE_VERBOSE("CPrinterStateTracker::CheckSmartCardJobs"); }
bool CPrinterStateTracker::FindWaitingSmartCardJob(std::uint32_t& printerJobId, bool& parkComplete) {
  TRACE_VERBOSE("CPrinterStateTracker::FindWaitingSmartCardJob");
  printerJobId = 0;
  parkComplete = false;
  return false;
}
bool CPrinterStateTracker::IsJobTakingActions(std::uint32_t printerJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::IsJobTakingActions %u", printerJobId);
  return false;
}
void CPrinterStateTracker::CancelSmartCardJob(std::uint32_t printerJobId, std::uint32_t windowsJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::CancelSmartCardJob %u %u", printerJobId, windowsJobId);
}

// ---- job status document and waits ----
void CPrinterStateTracker::ReadJobStatusXml(const std::u16string&, std::int32_t&) {
  TRACE_VERBOSE("CPrinterStateTracker::ReadJobStatusXml");
}
std::string CPrinterStateTracker::GetJobStatusXml(bool, const std::u16string&) {
  TRACE_VERBOSE("CPrinterStateTracker::GetJobStatusXml");
  return {};
}
bool CPrinterStateTracker::HasJobInProgress() {
  TRACE_VERBOSE("CPrinterStateTracker::HasJobInProgress");
  return false;
}
bool CPrinterStateTracker::HasBlockingMessage() {
  TRACE_VERBOSE("CPrinterStateTracker::HasBlockingMessage");
  return false;
}
std::uint32_t CPrinterStateTracker::CheckJobWait(DWORD, DWORD, std::uint32_t printerJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::CheckJobWait %u", printerJobId);
  return 2;
}
std::uint32_t CPrinterStateTracker::WaitForBarcodeRead(std::uint32_t printerJobId, DWORD, void*,
                                                       std::uint32_t& length) {
  TRACE_VERBOSE("CPrinterStateTracker::WaitForBarcodeRead %u", printerJobId);
  length = 0;
  return 2;
}
std::uint32_t CPrinterStateTracker::WaitForJobState(std::uint32_t kind, std::uint32_t actionId) {
  TRACE_VERBOSE("CPrinterStateTracker::WaitForJobState %u %u", kind, actionId);
  return 0;
}

// ---- status record fillers ----
std::u16string CPrinterStateTracker::GetPrinterOptionsXml(bool) {
  TRACE_VERBOSE("CPrinterStateTracker::GetPrinterOptionsXml");
  return {};
}
std::u16string CPrinterStateTracker::GetPrinterOptions2Xml(bool) {
  TRACE_VERBOSE("CPrinterStateTracker::GetPrinterOptions2Xml");
  return {};
}
std::u16string CPrinterStateTracker::GetPrinterOptions3Xml(bool) {
  TRACE_VERBOSE("CPrinterStateTracker::GetPrinterOptions3Xml");
  return {};
}
std::u16string CPrinterStateTracker::FillPrinterInfo(CPrinterInfo&, bool) {
  TRACE_VERBOSE("CPrinterStateTracker::FillPrinterInfo");
  return {};
}
std::u16string CPrinterStateTracker::FillPrinterInfo3(CPrinterInfo3&, bool) {
  TRACE_VERBOSE("CPrinterStateTracker::FillPrinterInfo3");
  return {};
}
void CPrinterStateTracker::FillSuppliesStatus(bool, CSuppliesStatus&) {
  TRACE_VERBOSE("CPrinterStateTracker::FillSuppliesStatus");
}
std::u16string CPrinterStateTracker::FillCounterStatus(CCounterStatus&, bool) {
  TRACE_VERBOSE("CPrinterStateTracker::FillCounterStatus");
  return {};
}
std::u16string CPrinterStateTracker::GetCounterStatus2Xml(bool, bool) {
  TRACE_VERBOSE("CPrinterStateTracker::GetCounterStatus2Xml");
  return {};
}
std::u16string CPrinterStateTracker::WriteHopperStatusXml(bool) {
  TRACE_VERBOSE("CPrinterStateTracker::WriteHopperStatusXml");
  return {};
}
std::u16string CPrinterStateTracker::PublishPrintOptionsToRenderJobs(bool) {
  TRACE_VERBOSE("CPrinterStateTracker::PublishPrintOptionsToRenderJobs");
  return {};
}
void CPrinterStateTracker::FillConnectionInfo(CPrinterInfo&) {
  TRACE_VERBOSE("CPrinterStateTracker::FillConnectionInfo");
}

// ---- error bookkeeping and user actions ----
bool CPrinterStateTracker::RemovePendingMessage(std::uint32_t printerJobId, std::uint32_t messageNumber) {
  TRACE_VERBOSE("CPrinterStateTracker::RemovePendingMessage %u %u", printerJobId, messageNumber);
  return false;
}
bool CPrinterStateTracker::HasMessageForJob(std::uint32_t printerJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::HasMessageForJob %u", printerJobId);
  return false;
}
bool CPrinterStateTracker::HasMessage(std::uint32_t printerJobId, std::uint32_t messageNumber) {
  TRACE_VERBOSE("CPrinterStateTracker::HasMessage %u %u", printerJobId, messageNumber);
  return false;
}
bool CPrinterStateTracker::IsInitializationJobMessage(std::uint32_t printerJobId, std::string& clientIdText) {
  TRACE_VERBOSE("CPrinterStateTracker::IsInitializationJobMessage %u", printerJobId);
  clientIdText.clear();
  return false;
}
bool CPrinterStateTracker::SendUserAction(std::uint32_t printerJobId, std::uint32_t answer, const std::string&) {
  TRACE_VERBOSE("CPrinterStateTracker::SendUserAction %u %u", printerJobId, answer);
  return false;
}
void CPrinterStateTracker::HandleUserAnswer(std::uint32_t printerJobId, std::uint32_t messageNumber,
                                            std::uint32_t answer, bool) {
  TRACE_VERBOSE("CPrinterStateTracker::HandleUserAnswer %u %u %u", printerJobId, messageNumber, answer);
}
void CPrinterStateTracker::FinishAnsweredJob(std::uint32_t printerJobId, std::uint32_t windowsJobId,
                                             std::uint32_t messageNumber, std::uint32_t answer) {
  TRACE_VERBOSE("CPrinterStateTracker::FinishAnsweredJob %u %u %u %u", printerJobId, windowsJobId, messageNumber,
                answer);
}
void CPrinterStateTracker::CompletePrinterJob(std::uint32_t windowsJobId, std::uint32_t printerJobId,
                                              std::uint32_t messageNumber) {
  TRACE_VERBOSE("CPrinterStateTracker::CompletePrinterJob %u %u %u", windowsJobId, printerJobId, messageNumber);
}
void CPrinterStateTracker::ClearJobMessage(std::uint32_t printerJobId, std::uint32_t messageNumber) {
  TRACE_VERBOSE("CPrinterStateTracker::ClearJobMessage %u %u", printerJobId, messageNumber);
}
void CPrinterStateTracker::ClearAllPendingMessages() { TRACE_VERBOSE("CPrinterStateTracker::ClearAllPendingMessages"); }
void CPrinterStateTracker::DismissJobMessage(std::uint32_t printerJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::DismissJobMessage %u", printerJobId);
}
bool CPrinterStateTracker::ShowConditionMessage(std::uint32_t printerJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::ShowConditionMessage %u", printerJobId);
  return false;
}
bool CPrinterStateTracker::HasConditionForJob(std::uint32_t printerJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::HasConditionForJob %u", printerJobId);
  return false;
}
void CPrinterStateTracker::HandleResolvedMessages() { TRACE_VERBOSE("CPrinterStateTracker::HandleResolvedMessages"); }
void CPrinterStateTracker::CheckPrinterLocked() { TRACE_VERBOSE("CPrinterStateTracker::CheckPrinterLocked"); }
bool CPrinterStateTracker::ApplyErrorOverrides() {
  TRACE_VERBOSE("CPrinterStateTracker::ApplyErrorOverrides");
  return false;
}
void CPrinterStateTracker::SetClientId(const std::string&, std::uint32_t count) {
  TRACE_VERBOSE("CPrinterStateTracker::SetClientId %u", count);
}
bool CPrinterStateTracker::ReplacePrinterJobId(std::uint32_t oldPrinterJobId, std::uint32_t newPrinterJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::ReplacePrinterJobId %u %u", oldPrinterJobId, newPrinterJobId);
  return false;
}
bool CPrinterStateTracker::SetWindowsJobId(std::uint32_t windowsJobId, std::uint32_t printerJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::SetWindowsJobId %u %u", windowsJobId, printerJobId);
  return false;
}
void CPrinterStateTracker::MarkWindowsJobPrinted(const std::u16string&, std::uint32_t printerJobId) {
  TRACE_VERBOSE("CPrinterStateTracker::MarkWindowsJobPrinted %u", printerJobId);
}
