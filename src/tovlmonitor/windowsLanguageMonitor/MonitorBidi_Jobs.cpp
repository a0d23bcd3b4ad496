// The job and card requests: start and end a printer job outside the spooled stream, have the
// laminator's barcode read, encode a magnetic stripe, park the card at the smart-card or barcode
// station, run a cleaning, and apply a user's answer to a printer message.
#include <cctype>
#include <string>

#include "IPrintJob.h"
#include "MonitorBidi.h"
#include "MonitorBidi_PrintJobCall.h"
#include "MonitorEntry.h"
#include "common/files/TextLog.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

CTovlMonitor& Worker(const BidiCall& call) { return call.port.printWorker; }

// Zero counts as success for all printer calls in these handlers; any other value is a failure,
// and its number is traced beside this word.
const char* Outcome(std::uint32_t result) { return result == 0 ? "SUCCESS" : "FAILURE"; }

// The park requests: the card goes to the unit's station and the request waits until it is there.
BidiOutcome Park(const BidiCall& call, int unit, std::uint32_t waitKind) {
  // The side comes from the table row, 1 for front and 2 for back, so one handler serves both
  // paths of a station.
  const int side = call.row.arg;
  const std::uint32_t result = CallPrintJob(Worker(call), [&](IPrintJob& job) { return job.ParkCard(unit, side); });
  TRACE_INFO("Park: printer %s: unit %d, side %d: %s (%u)", call.PrinterName().c_str(), unit, side, Outcome(result),
             result);
  // The code reports only how the wait ended. When the printer does not take the park there is no
  // movement to wait for, so the wait is skipped, the code stays 0 and the failure number goes to
  // the trace.
  DWORD code = ERROR_SUCCESS;
  if (result == 0) {
    // The action id is fetched only after the park was accepted, and it ties the wait to an action
    // of the printer instead of to the job as a whole.
    const std::uint32_t actionId = CallPrintJob(Worker(call), [](IPrintJob& job) { return job.GetActionId(); });
    code = BidiWaitResult(Tracker(call).WaitForJobState(waitKind, actionId));
  }
  return BidiStatusResponse(call, "  ", 0, code);
}

// The text between the first "<PortName>" and the first "</PortName>"; empty without both.
std::u16string PortNameOf(const std::u16string& text) {
  constexpr std::u16string_view open = u"<PortName>", close = u"</PortName>";
  const std::size_t from = text.find(open);
  const std::size_t to = text.find(close);
  // The last test covers a closing tag that stands before the end of the opening one; without it
  // the unsigned length below would wrap to a huge count. For "<PortName>AB</PortName>" from is 0,
  // the opening tag has 10 characters and to is 12, so the result is the 2 characters from
  // position 10.
  if (from == std::u16string::npos || to == std::u16string::npos || to < from + open.size()) return {};
  return text.substr(from + open.size(), to - from - open.size());
}

}  // namespace

DWORD BidiWaitResult(std::uint32_t outcome) {
  // Only 2 and 3 are turned into errors; every other outcome, 0 included, becomes success.
  return outcome == 3 ? ERROR_TIMEOUT : outcome == 2 ? ERROR_CANCELLED : ERROR_SUCCESS;
}

// The order of the reads matters, because the first missing element stops everything after it. A
// document that holds InputHopperSelection and CardEjectSide but no CheckPrintRibbonSupplies sets
// the hopper alone, and the eject side keeps its default.
bool ParseStartJobRequest(const std::u16string& request, StartJobRequest& values) {
  BidiRequestDocument document(request);
  constexpr std::u16string_view root = u"StartJob";
  std::u16string text;
  if (!document.Read(root, u"InputHopperSelection", text)) return true;
  if (!text.empty()) {
    std::string hopper = win32::Utf16ToUtf8(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of non-ASCII UTF-8 text would be where char is signed.
    for (char& c : hopper) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    values.inputHopper = hopper;
  }
  if (!document.Read(root, u"CheckPrintRibbonSupplies", text)) return true;
  // The flag is read as a number: "1" gives true, "0" gives false, and a word such as "true" has
  // no leading digit, parses as 0 and so gives false.
  if (!text.empty()) values.checkPrintRibbon = ParseBidiDecimal(text) != 0;
  if (!document.Read(root, u"CheckEmbossSupplies", text)) return true;
  if (!text.empty()) values.checkEmboss = ParseBidiDecimal(text) != 0;
  if (!document.Read(root, u"CardEjectSide", text)) return true;
  if (!text.empty()) values.cardEjectSide = win32::Utf16ToUtf8(text);
  if (!document.Read(root, u"OutputHopperLocation", text)) return true;
  if (!text.empty()) values.outputHopperLocation = win32::Utf16ToUtf8(text);
  return true;
}

void ParsePrinterActionRequest(const std::u16string& request, std::int32_t& printerJobId, std::int32_t& errorCode,
                               std::int32_t& action) {
  BidiRequestDocument document(request, false);
  TRACE_INFO("PrinterAction: %s", win32::Utf16ToUtf8(request).c_str());
  // Each value goes straight into the caller's variable, so callers must initialise all three.
  // Without an ErrorCode element, for example, the job number is set while the error code and
  // action keep what the caller put there.
  if (!document.ReadNumber(u"PrinterAction", u"PrinterJobID", printerJobId)) return;
  if (!document.ReadNumber(u"PrinterAction", u"ErrorCode", errorCode)) return;
  document.ReadNumber(u"PrinterAction", u"Action", action);
}

BidiOutcome BidiStartJobRequest(const BidiCall& call) {
  StartJobRequest values;
  if (call.IsBlob()) {
    ParseStartJobRequest(call.Text(), values);
  } else {
    // No document: the exception slot on a printer whose hopper kind is 0 (exception slot or
    // single feed), with the print ribbon checked.
    values.inputHopper = Tracker(call).GetHopperKind() == 0 ? "Exception" : "1";
    values.cardEjectSide.clear();
    values.checkPrintRibbon = true;
    values.checkEmboss = false;
    values.outputHopperLocation.clear();
  }
  TRACE_INFO("StartJob: printer %s: hopper %s, ribbon %d, emboss %d, eject side %s, output %s",
             call.PrinterName().c_str(), values.inputHopper.c_str(), values.checkPrintRibbon, values.checkEmboss,
             values.cardEjectSide.c_str(), values.outputHopperLocation.c_str());
  // These two tracker steps come before the check whether a job can start, so they also take place
  // for a request that is then refused.
  Tracker(call).RefreshClientId();
  Tracker(call).PublishPrintOptionsToRenderJobs(Worker(call).DebugFolderPresent());
  if (!Tracker(call).CanStartJob()) {
    TRACE_ERROR("StartJob: printer %s: no job can start now", call.PrinterName().c_str());
    // The refusal is told by message 506 in the status document; the request's own code stays 0.
    return BidiStatusResponse(call, "  ", 506);
  }
  const std::uint32_t result =
      Worker(call).StartJob(values.checkPrintRibbon, values.checkEmboss, Tracker(call).notifiesCompletion,
                            values.inputHopper, values.cardEjectSide, values.outputHopperLocation);
  DWORD code = ERROR_SUCCESS;
  if (result != 0) {
    TRACE_ERROR("StartJob: printer %s: the start failed (%u)", call.PrinterName().c_str(), result);
  } else {
    // The started mark and the active job number are set before the wait, which can block. If the
    // wait times out or the job is cancelled, only the code changes and both stay set.
    Worker(call).SetJobStarted(true);
    Tracker(call).SetActivePrinterJob(Worker(call).PrinterJobId());
    code = BidiWaitResult(Tracker(call).WaitForJobState(0, 0));
  }
  return BidiStatusResponse(call, "  ", 0, code);
}

BidiOutcome BidiEnableLaminatorBarcodeRequest(const BidiCall& call) {
  Worker(call).EnableBarcodeRead(true);
  // The path without verification does not switch verification off; it leaves that setting as it
  // was.
  if (call.row.flag) Worker(call).EnableBarcodeVerify(true);
  return BidiStatusResponse(call, "  ", 0);
}

BidiOutcome BidiEndJobRequest(const BidiCall& call) {
  TRACE_INFO("EndJob: printer %s", call.PrinterName().c_str());
  // The started mark is cleared only after the wait for the job's end has returned, so the job
  // still counts as started while this request blocks.
  Worker(call).WaitForJobEnd();
  Worker(call).SetJobStarted(false);
  return BidiEmptyResponse(ERROR_SUCCESS);
}

BidiOutcome BidiEncodeMagStripeRequest(const BidiCall& call) {
  const int side = call.row.arg;
  const bool secondUnit = call.row.flag;
  TRACE_INFO("MagStripe encode: printer %s: %s, second unit %s", call.PrinterName().c_str(),
             side == 2 ? "Back" : "Front", secondUnit ? "true" : "false");
  if (!call.IsBlob()) {
    TRACE_ERROR("MagStripe encode: printer %s: the request is not a binary block", call.PrinterName().c_str());
    return BidiEmptyResponse(ERROR_INVALID_DATA);
  }
  std::string data;
  // The conversion is strict, so text with an unpaired surrogate is refused here, before anything
  // is sent to the printer.
  if (!BidiToUtf8(call.Text(), data)) {
    TRACE_ERROR("MagStripe encode: printer %s: the request is no UTF-16 text (%u)", call.PrinterName().c_str(),
                GetLastError());
    return BidiEmptyResponse(ERROR_INVALID_DATA);
  }
  const std::uint32_t result = CallPrintJob(Worker(call), [&](IPrintJob& job) {
    // The length passed on is in UTF-8 bytes, not characters: a text of one "é" has the length 2.
    return job.MagStripeEncode(data.data(), static_cast<std::int32_t>(data.size()), side, secondUnit);
  });
  TRACE_INFO("MagStripe encode: printer %s: %s (%u)", call.PrinterName().c_str(), Outcome(result), result);
  // The wait runs only for an encode the printer accepted. It passes 0 as the action id, unlike
  // the park requests, which ask the job for one.
  const DWORD code = result == 0 ? BidiWaitResult(Tracker(call).WaitForJobState(2, 0)) : ERROR_SUCCESS;
  return BidiStatusResponse(call, "  ", 0, code);
}

BidiOutcome BidiParkSmartCardRequest(const BidiCall& call) {
  TRACE_INFO("SmartCard park: printer %s: side %d", call.PrinterName().c_str(), call.row.arg);
  const std::uint32_t printerJobId = Worker(call).PrinterJobId();
  // The job entry is updated before the card moves, and only when the worker has a job number and
  // the tracker has a job list. The park itself goes ahead either way.
  if (printerJobId != 0 && Tracker(call).jobList)
    Tracker(call).jobList->UpdateEntry(printerJobId, [](JobEntry& entry) {
      entry.smartCardState = 2;
      entry.timeoutSeconds = 0;
    });
  return Park(call, 1, 3);
}

BidiOutcome BidiParkBarcodeCardRequest(const BidiCall& call) {
  TRACE_INFO("Barcode park: printer %s: side %d", call.PrinterName().c_str(), call.row.arg);
  return Park(call, 2, 4);
}

BidiOutcome BidiCleanRequest(const BidiCall& call) {
  const bool laminatorKind = call.row.flag;
  TRACE_INFO("Clean: printer %s: %s", call.PrinterName().c_str(), laminatorKind ? "laminator" : "printer");
  const bool hasLaminator = Tracker(call).HasLaminator();
  const bool exceptionSlot = Tracker(call).GetHopperKind() == 2;
  // A reject card needs the printer's reject hopper.
  const bool rejectCard = Tracker(call).Rejecthopper != 0;
  const std::uint32_t result =
      Worker(call).CleanPrinter(laminatorKind ? 1 : 0, rejectCard, hasLaminator, exceptionSlot);
  TRACE_INFO("Clean: printer %s: %s (%u)", call.PrinterName().c_str(), Outcome(result), result);
  // The status answer is built before the cleanup is started and returned unchanged, so nothing
  // the cleanup does later shows in it.
  BidiOutcome outcome = BidiStatusResponse(call, "  ", 0);
  StartWindowsJobCleanup(&call.port);
  return outcome;
}

BidiOutcome BidiPrinterActionRequest(const BidiCall& call) {
  const bool withPortName = call.row.flag;
  TRACE_INFO("PrinterAction: printer %s: %s", call.PrinterName().c_str(), withPortName ? "driver" : "printer");
  if (!call.IsBlob()) {
    TRACE_ERROR("PrinterAction: printer %s: the request is not a binary block", call.PrinterName().c_str());
    return BidiNoAnswer(ERROR_INVALID_DATA);
  }
  const std::u16string request = call.Text();
  // Only the path with a port name looks for one. An empty name, whether from the other path or
  // from missing tags, selects this port's own worker below.
  const std::u16string portName = withPortName ? PortNameOf(request) : std::u16string();
  const std::string document = win32::Utf16ToUtf8(request);
  // The zeros matter: an action that cannot be read stays 0, which neither clears the started mark
  // nor yields a verb for the log.
  std::int32_t printerJobId = 0, errorCode = 0, action = 0;
  if (portName.empty()) {
    TRACE_INFO("PrinterAction: printer %s: applied through this port", call.PrinterName().c_str());
    Worker(call).ApplyPrinterAction(document, !withPortName);
    ParsePrinterActionRequest(request, printerJobId, errorCode, action);
    if (action == 100) {
      TRACE_INFO("PrinterAction: printer %s: the job is cancelled", call.PrinterName().c_str());
      Worker(call).SetJobStarted(false);
    }
  } else if (std::unique_ptr<PortCall> target = PinPortByName(portName)) {
    // The port the answer names: its own worker applies it, with the port held (a close waits)
    // and no monitor lock held while the printer is asked.
    TRACE_INFO("PrinterAction: applied through port %s", win32::Utf16ToUtf8(portName).c_str());
    // A port that has kPortFileFlag set is left alone, and its worker is not called.
    if (!((*target)->stateFlags.load() & kPortFileFlag)) (*target)->printWorker.ApplyPrinterAction(document, false);
  } else {
    TRACE_ERROR("PrinterAction: no open port %s; nothing applied", win32::Utf16ToUtf8(portName).c_str());
  }
  // The route through a named port has not parsed the request yet, so it is read here for the log
  // line. On the local route this reads the same text again and gives the same values.
  ParsePrinterActionRequest(request, printerJobId, errorCode, action);
  const char* verb = action == 100 ? "Cancel" : action == 101 ? "Resume" : action == 102 ? "Restart" : nullptr;
  // An action other than 100, 101 or 102 has no verb and writes an empty line. Action 101 writes
  // "Resume sent at" and the time after the fixed prefix.
  WriteLogLine(verb ? std::string("        vlq07sdk::") + verb + " sent at " + GetCurrentTimeText() : std::string());
  return BidiEmptyResponse(ERROR_SUCCESS);
}
