// The status and information reads: the printer's records (options, supplies, counters, hoppers)
// as the port's state tracker fills them, the input hopper of the last job start, the version of
// the interface, the printer's activity log, the state of a printer job, and the data the printer
// read from a card (magnetic stripe, laminator barcode).
#include <cstring>
#include <string>
#include <vector>

#include "HopperStatus.h"
#include "IPrintJob.h"
#include "MonitorBidi.h"
#include "MonitorBidi_PrintJobCall.h"
#include "MonitorEntry.h"
#include "SuppliesStatus2.h"
#include "SuppliesStatus3.h"
#include "common/files/DebugFile.h"
#include "common/files/FileVersionInfo.h"
#include "common/status/CounterStatus1.h"
#include "common/status/PrinterInfo1.h"
#include "common/status/PrinterInfoNames.h"
#include "common/status/SuppliesStatus.h"
#include "trace/Trace.h"
#include "win32/Module.h"
#include "win32/WideText.h"

namespace {

// Size of the buffer handed to the stripe and barcode reads. Both handlers also cut the reported
// length to it before they use the data, so a larger length cannot make them read past the buffer.
constexpr std::uint32_t kCardDataBytes = 5000;
// Answered when the wait for a barcode ends with result 3.
constexpr std::int32_t kBarcodeTimedOut = 516;
// Answered when the request does not parse or names job 0, and when the wait ends with result 2.
constexpr std::int32_t kNoBarcodeJob = 517;

// A null BSTR becomes an empty string, which RecordAnswer then traces as a missing document.
std::u16string TextOf(const CComBSTR& text) {
  return text.m_str ? std::u16string(text.m_str, text.Length()) : std::u16string();
}

// A record's text answer: the text, or a failure when the writer gave none.
BidiOutcome RecordAnswer(const BidiCall& call, const char* what, const std::u16string& text) {
  // The trace is the only difference made here: empty and filled texts both go on to
  // BidiTextResponse.
  if (text.empty()) TRACE_ERROR("%s: printer %s: no document", what, call.PrinterName().c_str());
  return BidiTextResponse(text);
}

bool SaveFlag(const BidiCall& call) { return call.port.printWorker.DebugFolderPresent(); }
// Stores the result in the port's tracker, which outlives the request. Handlers that need it call
// this before the tracker builds its record; the ones that do not call it leave the earlier value
// in place.
void MarkPassThrough(const BidiCall& call) { Tracker(call).isPrinterConnection = IsPassThroughPrinter(&call.port); }

// The text of card data: the bytes up to the first zero byte.
std::string CardText(const char* data, std::uint32_t length) {
  // Copied by length first, because the data need not end in a zero byte. The bytes A, B, 0, C
  // with length 4 give "AB". The caller must already have cut the length to the buffer.
  std::string text(data, length);
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace

BidiOutcome BidiReadPrinterStatusRequest(const BidiCall& call) {
  MarkPassThrough(call);
  Tracker(call).RefreshClientId();
  // The text that is published to the render jobs is also the answer, so this read has an effect
  // beyond its reply.
  return RecordAnswer(call, "PrinterStatus", Tracker(call).PublishPrintOptionsToRenderJobs(SaveFlag(call)));
}

BidiOutcome BidiReadInputHopperRequest(const BidiCall& call) {
  // Goes straight to BidiTextResponse, so an empty hopper text is not traced here as a missing
  // document.
  return BidiTextResponse(win32::Utf8ToUtf16(call.port.printWorker.HopperText()));
}

// A fixed answer, two blanks with code 0; no message is looked up.
BidiOutcome BidiPrintMessagesRequest(const BidiCall& call) { return BidiStatusResponse(call, "  ", 0); }

BidiOutcome BidiReadPrinterOptionsRequest(const BidiCall& call) {
  CPrinterInfo1 record;
  return RecordAnswer(call, "PrinterOptions", Tracker(call).FillPrinterInfo(record, SaveFlag(call)));
}

BidiOutcome BidiReadPrinterOptions2Request(const BidiCall& call) {
  MarkPassThrough(call);
  // The table row's flag chooses the tracker's writer as well as the name used in the trace.
  const bool view = call.row.flag;
  return RecordAnswer(
      call, view ? "PrinterOptionsUI" : "PrinterOptions2",
      view ? Tracker(call).GetPrinterOptionsXml(SaveFlag(call)) : Tracker(call).GetPrinterOptions2Xml(SaveFlag(call)));
}

BidiOutcome BidiReadPrinterOptions3Request(const BidiCall& call) {
  return RecordAnswer(call, "PrinterOptions3", Tracker(call).GetPrinterOptions3Xml(SaveFlag(call)));
}

BidiOutcome BidiReadHopperStatusRequest(const BidiCall& call) {
  MarkPassThrough(call);
  return RecordAnswer(call, "HopperStatus", Tracker(call).WriteHopperStatusXml(SaveFlag(call)));
}

BidiOutcome BidiReadCounterStatusRequest(const BidiCall& call) {
  CCounterStatus1 record;
  return RecordAnswer(call, "CounterStatus", Tracker(call).FillCounterStatus(record, SaveFlag(call)));
}

// One writer serves both forms here: the flag is passed on to it, where the PrinterOptions2 read
// picks between two writers.
BidiOutcome BidiReadCounterStatus2Request(const BidiCall& call) {
  const bool view = call.row.flag;
  return RecordAnswer(call, view ? "CounterStatusUI" : "CounterStatus2",
                      Tracker(call).GetCounterStatus2Xml(SaveFlag(call), view));
}

BidiOutcome BidiReadSuppliesStatusRequest(const BidiCall& call) {
  MarkPassThrough(call);
  const bool view = call.row.flag;
  CSuppliesStatus record(kRecordPrinterSupplies);
  // The record has to be filled before either writer runs. The flag matters only afterwards, when
  // it selects the plain or the version form of the same data.
  Tracker(call).FillSuppliesStatus(SaveFlag(call), record);
  return RecordAnswer(call, view ? "PrinterSuppliesUI" : "SuppliesStatus",
                      TextOf(view ? record.WriteXml() : record.WriteVersionXml()));
}

BidiOutcome BidiReadSuppliesStatus2Request(const BidiCall& call) {
  MarkPassThrough(call);
  // The type of the record handed to the tracker is what sets this read apart from the other
  // supplies reads; there is no view form.
  CSuppliesStatus2 record;
  Tracker(call).FillSuppliesStatus(SaveFlag(call), record);
  return RecordAnswer(call, "SuppliesStatus2", TextOf(record.WriteVersionXml()));
}

BidiOutcome BidiReadSuppliesStatus3Request(const BidiCall& call) {
  MarkPassThrough(call);
  CSuppliesStatus3 record;
  Tracker(call).FillSuppliesStatus(SaveFlag(call), record);
  return RecordAnswer(call, "SuppliesStatus3", TextOf(record.WriteVersionXml()));
}

// Answers with the product version of the monitor's own module file. If the module, its path or
// its version information cannot be had, the version stays empty and the document is still sent
// with an empty SDKVersion element.
BidiOutcome BidiReadSdkVersionRequest(const BidiCall& call) {
  std::string version;
  if (HMODULE module = GetModuleHandleW(kLanguageMonitorModule)) {
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    CFileVersionInfo info;
    // GetModuleFileNameW returns 0 on failure and the full buffer size when the path was cut
    // short, so both ends are excluded before the path is used.
    if (length > 0 && length < MAX_PATH && info.Load(win32::Utf16ToUtf8(std::u16string_view(path, length))))
      version = info.QueryString("ProductVersion");
  } else {
    TRACE_ERROR("SDK version: printer %s: the monitor module is not loaded", call.PrinterName().c_str());
  }
  const std::string document =
      "<?xml version=\"1.0\"?>\n<!--Printer SDK version xml file.-->\n<SDKVersion>" + version + "</SDKVersion>\n";
  return BidiTextResponse(win32::Utf8ToUtf16(document));
}

BidiOutcome BidiReadActivityLogRequest(const BidiCall& call) {
  CTovlMonitor& worker = call.port.printWorker;
  // Done before the job lock is taken, so the connection is refreshed by the time the log is asked
  // for.
  worker.RefreshPrinterConnection();
  std::u16string path;
  // The path is filled by reference under the job lock. Without a print job object the operation
  // is not run and the path stays empty; the result code goes to the trace alone, and the caller
  // gets whatever the path holds.
  const std::uint32_t result = CallPrintJob(worker, [&](IPrintJob& job) { return job.RetrieveLog(&path); });
  if (result == CTovlMonitor::kNoPrintJob) {
    TRACE_ERROR("ActivityLog: printer %s: no print job object", call.PrinterName().c_str());
  } else {
    TRACE_INFO("ActivityLog: printer %s: %s (%u)", call.PrinterName().c_str(), result == 0 ? "SUCCESS" : "FAILURE",
               result);
  }
  return BidiTextResponse(path);
}

BidiOutcome BidiReadJobStatusRequest(const BidiCall& call) {
  if (!call.IsBlob()) {
    TRACE_ERROR("JobStatus: printer %s: the request is not a binary block", call.PrinterName().c_str());
    return BidiNoAnswer(ERROR_INVALID_DATA);
  }
  const std::u16string request = call.Text();
  if (request.empty()) {
    TRACE_ERROR("JobStatus: printer %s: an empty request", call.PrinterName().c_str());
    return BidiNoAnswer(ERROR_INVALID_DATA);
  }
  // The tracker builds this document in UTF-8, unlike the record texts above, so it is converted
  // before it is sent.
  return BidiTextResponse(win32::Utf8ToUtf16(Tracker(call).GetJobStatusXml(SaveFlag(call), request)));
}

BidiOutcome BidiReadMagStripeRequest(const BidiCall& call) {
  // An argument of 1 means the front; any other value is read as the back and passed to the worker
  // as 2.
  const bool front = call.row.arg == 1;
  const bool secondUnit = call.row.flag;
  TRACE_INFO("MagStripe read: printer %s: %s, second unit %s", call.PrinterName().c_str(), front ? "Front" : "Back",
             secondUnit ? "true" : "false");
  std::vector<char> buffer(kCardDataBytes, 0);
  std::uint32_t length = 0;
  const std::uint32_t result =
      call.port.printWorker.ReadMagStripe(buffer.data(), kCardDataBytes, &length, front ? 1 : 2, secondUnit);
  // A read that succeeds with no data is treated like a failed one. The job state then decides the
  // code: 3 gives ERROR_TIMEOUT, 2 gives ERROR_CANCELLED and anything else 0, each with two blanks
  // as the data.
  if (result != 0 || length == 0) {
    const std::uint32_t waited = Tracker(call).WaitForJobState(1, 0);
    return BidiStatusResponse(call, "  ", 0, waited == 3 ? ERROR_TIMEOUT : waited == 2 ? ERROR_CANCELLED : 0);
  }
  if (length > kCardDataBytes) length = kCardDataBytes;
  // The debug file gets the full length, including bytes after the first zero, where the answer
  // stops.
  if (call.port.printWorker.FilesOnDisk())
    WriteDebugFile(call.port.printerName + (front ? u"_front_MagStripe_read" : u"_back_MagStripe_read"), buffer.data(),
                   length);
  return BidiStatusResponse(call, CardText(buffer.data(), length), 0);
}

// True only when both numbers are read. The second is not tried if the first fails, so the outputs
// must not be used after a false result.
bool ParseBarcodeReadRequest(const std::u16string& request, std::int32_t& printerJobId, std::int32_t& timeoutMs) {
  BidiRequestDocument document(request);
  return document.ReadNumber(u"Barcode", u"PrinterJobID", printerJobId) &&
         document.ReadNumber(u"Barcode", u"TimeoutMilliseconds", timeoutMs);
}

// A request of the wrong type is refused with no answer, while one that cannot be parsed or names
// job 0 gets a status answer with 517 and no wait.
BidiOutcome BidiReadLaminatorBarcodeRequest(const BidiCall& call) {
  if (!call.IsBlob()) {
    TRACE_ERROR("Barcode read: printer %s: the request is not a binary block", call.PrinterName().c_str());
    return BidiNoAnswer(ERROR_INVALID_DATA);
  }
  std::int32_t printerJobId = 0, timeoutMs = 0;
  if (!ParseBarcodeReadRequest(call.Text(), printerJobId, timeoutMs) || printerJobId == 0)
    return BidiStatusResponse(call, " ", kNoBarcodeJob);
  std::vector<char> buffer(kCardDataBytes, 0);
  std::uint32_t length = 0;
  const std::uint32_t result = Tracker(call).WaitForBarcodeRead(static_cast<std::uint32_t>(printerJobId),
                                                                static_cast<DWORD>(timeoutMs), buffer.data(), length);
  // Results 3 and 2 must be tested before the general failure check below, which would otherwise
  // turn a time-out or a missing job into a blank answer with code 0.
  if (result == 3) return BidiStatusResponse(call, " ", kBarcodeTimedOut);
  if (result == 2) return BidiStatusResponse(call, " ", kNoBarcodeJob);
  if (result != 0 || length == 0) return BidiStatusResponse(call, "  ", 0);
  if (length > kCardDataBytes) length = kCardDataBytes;
  if (call.port.printWorker.FilesOnDisk())
    WriteDebugFile(call.port.printerName + u"_Barcode_read", buffer.data(), length);
  return BidiStatusResponse(call, CardText(buffer.data(), length), 0);
}
