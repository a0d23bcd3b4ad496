// The documents of the bidirectional requests as their block brings them (UTF-16 text, here also
// from UTF-8 bytes): the first byte picks the reader (StartJob, PrinterAction, Barcode, the
// document reader's values and numbers, the schema path lookup, the strict UTF-8 form), or sends
// the request through the port's dispatch to its handler, whose print worker and state tracker
// reach recording printer objects that answer as the input says. A reader keeps the values of
// every element it did not get to, and a number reads as the decimal text it came from.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "FuzzMachineRoot.h"
#include "MonitorBidi.h"
#include "MonitorEntry.h"
#include "NotificationMessage.h"
#include "RecordingPrinterObjects.h"
#include "com/ComBase.h"
#include "spooler/winsplp.h"
#include "spooler/winspool.h"
#include "win32/Event.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"

namespace {

std::u16string RequestText(bool utf8, std::string_view bytes) {
  if (utf8) return win32::Utf8ToUtf16(bytes);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  return text;
}

void ReadStartJob(const std::u16string& text) {
  StartJobRequest values;
  FUZZ_CHECK(ParseStartJobRequest(text, values));
  FUZZ_CHECK(!values.inputHopper.empty());
  for (char c : values.inputHopper) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
}

void ReadPrinterAction(const std::u16string& text) {
  std::int32_t job = -5, code = -6, action = -7;
  ParsePrinterActionRequest(text, job, code, action);
  BidiRequestDocument document(text, false);
  std::u16string jobText;
  // The values are read in order: none is taken when the first is not there.
  if (!document.Read(u"PrinterAction", u"PrinterJobID", jobText)) {
    FUZZ_CHECK(job == -5 && code == -6 && action == -7);
    return;
  }
  FUZZ_CHECK(job == ParseBidiDecimal(jobText));
}

void ReadBarcode(const std::u16string& text) {
  std::int32_t job = 0, timeout = 0;
  const bool both = ParseBarcodeReadRequest(text, job, timeout);
  BidiRequestDocument document(text);
  std::int32_t again = 0, againTimeout = 0;
  const bool read = document.ReadNumber(u"Barcode", u"PrinterJobID", again) &&
                    document.ReadNumber(u"Barcode", u"TimeoutMilliseconds", againTimeout);
  FUZZ_CHECK(both == read);
  if (both) FUZZ_CHECK(job == again && timeout == againTimeout);
}

// The text as a document with the root and child names taken from its own start.
void Document(const std::u16string& text) {
  BidiRequestDocument document(text);
  std::u16string value;
  bool flag = false;
  std::int32_t number = 0;
  const bool first = document.Read(u"*", u"*", value);
  const bool second = document.ReadFlag(u"*", u"*[2]", flag);
  if (!first) FUZZ_CHECK(!second);
  if (!document.Loaded()) FUZZ_CHECK(!first);
  FUZZ_CHECK(!document.ReadNumber(u"none", u"none", number) && !document.Read(u"*", u"*", value));
}

void Decimal(const std::u16string& text) {
  const std::int32_t value = ParseBidiDecimal(text);
  // The number's own text reads back as the same number.
  FUZZ_CHECK(ParseBidiDecimal(win32::Utf8ToUtf16(std::to_string(value))) == value);
  std::string utf8;
  if (BidiToUtf8(text, utf8)) FUZZ_CHECK(win32::Utf8ToUtf16(utf8) == text);
}

void Path(const std::u16string& text) {
  for (BidiAction action : {BidiAction::Get, BidiAction::Set}) {
    const BidiPathRow* row = FindBidiPath(action, text);
    if (row) FUZZ_CHECK(row->action == action && std::u16string_view(row->path) == text);
  }
}

// The process's clock: manual, moved on by every wait (the handlers wait up to 180000, 120000 and
// 60000 ms for the printer, which pass at once). It stays installed for the process, since a
// cleaning request leaves a thread that removes the Windows job on its own clock.
win32::ManualClock& FuzzClock() {
  static win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  return clock;
}

// One request through the port's dispatch: a path of the table (or the text itself), the action
// "Get", "Set" or another, and the data of a type the input picks, the rest of the input as its
// block or text. The port's print worker and state tracker have no threads; they work with
// recording printer objects whose answers come from a script in the input, and the tracker's job
// list holds the printer job the worker starts, with the steps the printer has done so far. The
// waits pass on the manual clock. Whatever the request, the answer container is sound, the
// printer objects are called with sound arguments (a new printer job's id within 1000 to 9999)
// and everything allocated for the answer is freed again.
void Dispatch(fuzz::FuzzInput& input, bool utf8) {
  const std::uint8_t pick = input.Byte();
  const std::uint8_t kind = input.Byte();
  const std::uint8_t setup = input.Byte();
  const std::uint8_t scriptLength = input.Byte();
  const std::string_view rest = input.Rest();
  const std::string_view scriptBytes = rest.substr(0, std::min<std::size_t>(scriptLength, rest.size()));
  const std::u16string text = RequestText(utf8, rest.substr(scriptBytes.size()));
  const auto table = BidiPathTable();
  std::u16string path = pick < 0xF0 ? std::u16string(table[pick % table.size()].path) : text;
  const BidiPathRow* row = FindBidiPath(BidiAction::Get, path);
  if (!row) row = FindBidiPath(BidiAction::Set, path);
  const char16_t* action = kind & 0x10 ? u"GetAll" : row && row->action == BidiAction::Set ? u"Set" : u"Get";
  if (kind & 0x20) action = action == std::u16string_view(u"Set") ? u"Get" : u"Set";

  std::u16string document = text;
  BIDI_REQUEST_CONTAINER requests{};
  requests.Version = 1;
  requests.Count = 1;
  BIDI_REQUEST_DATA& request = requests.aData[0];
  request.dwReqNumber = kind >> 6;
  request.pSchema = path.data();
  request.data.dwBidiType = kind % 8;
  switch (request.data.dwBidiType) {
    case BIDI_STRING:
    case BIDI_TEXT:
    case BIDI_ENUM: request.data.u.sData = document.data(); break;
    case BIDI_BLOB:
      request.data.u.biData.cbBuf = static_cast<DWORD>(document.size() * 2 + (kind & 0x08 ? 1 : 0));
      document.push_back(u'\0');
      request.data.u.biData.pData = reinterpret_cast<LPBYTE>(document.data());
      break;
    case BIDI_INT: request.data.u.iData = static_cast<LONG>(text.size()); break;
    case BIDI_BOOL: request.data.u.bData = !text.empty(); break;
    default: break;
  }

  const std::size_t live = spooler::LiveBidiAllocations();
  fuzz::PrinterScript script;
  script.Reset(scriptBytes);
  fuzz::RecordingPrintJob printJob(script);
  fuzz::RecordingPrinter printerObject(script);
  {
    PortContext port;
    port.signature = kPortContextSignature;
    port.printerName = u"Orvanta Fuzz";
    port.portNameCopy = u"USB001";
    if (setup & 0x80) SetEvent(port.closeEvent);
    CPrinterStateTracker& tracker = port.stateTracker;
    tracker.printerName = port.printerName;
    tracker.clientId = "{FUZZ-CLIENT}";
    tracker.stateLock.Open("");
    tracker.dismissLock.Open("");
    tracker.ReplacePrinter(std::shared_ptr<IPrinter>(&printerObject, [](IPrinter*) {}));
    tracker.jobList = std::make_unique<CPrintJob>();
    {
      std::lock_guard<std::mutex> hold(tracker.messageMutex);
      tracker.pendingMessages = std::make_unique<std::list<NotificationMessage>>();
    }
    tracker.notifiesCompletion = setup & 0x01;
    port.printWorker.PrepareForRequests(port.printerName, &tracker, (setup & 0x02) ? nullptr : &printJob,
                                        tracker.clientId);
    // The printer job the worker starts next (and one it may be waiting for already), with the
    // steps the printer reports done.
    tracker.protocolKind = printerObject.GetProtocol();
    for (std::uint32_t id : {port.printWorker.PrinterJobId(), port.printWorker.PrinterJobId() + 1}) {
      if (!(setup & 0x40)) break;
      JobEntry entry;
      entry.printerJobId = id;
      entry.windowsJobId = (setup & 0x04) ? 7 : 0;
      entry.picked = setup & 0x08;
      entry.parked = entry.parkedForBarcode = setup & 0x10;
      entry.magStripeRead = entry.magStripeEncoded = setup & 0x20;
      entry.takingActions = true;
      tracker.jobList->Add(entry);
    }
    if (setup & 0x04) tracker.activePrinterJobId = port.printWorker.PrinterJobId();
    win32::ScopedClock use(FuzzClock());
    PBIDI_RESPONSE_CONTAINER answers = nullptr;
    SendRecvBidiRequests(&port, action, &requests, &answers);
    if (answers) {
      FUZZ_CHECK(answers->Count <= 1);
      for (DWORD i = 0; i < answers->Count; ++i) {
        const BIDI_RESPONSE_DATA& item = answers->aData[i];
        if (item.data.dwBidiType == BIDI_BLOB) FUZZ_CHECK(item.data.u.biData.cbBuf == 0 || item.data.u.biData.pData);
      }
      RouterFreeBidiResponseContainer(answers);
    }
  }
  FUZZ_CHECK(spooler::LiveBidiAllocations() == live);
}

// The modules the print worker compares before a job starts: the monitor stand-in loaded as
// libvlq07mon.so and the user-interface stand-in of the same build in the driver directory, both
// from this program's folder.
void InstallMatchingModules() {
  namespace fs = std::filesystem;
  const fs::path programs = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path monitor = fs::path(fuzz::UseOwnMachineRoot("bidi_requests")) / "monitor";
  fs::create_directories(monitor);
  fs::copy_file(programs / "libvlq07MonitorStandIn.so", monitor / "libvlq07mon.so",
                fs::copy_options::overwrite_existing);
  FUZZ_CHECK(LoadLibraryW(win32::Utf8ToUtf16((monitor / "libvlq07mon.so").string()).c_str()) != nullptr);
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  FUZZ_CHECK(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed));
  const fs::path drivers = fs::path(win32::MapPath(std::u16string_view(folder))) / "3";
  fs::create_directories(drivers);
  fs::copy_file(programs / "libvlq07UiStandIn.so", drivers / "libvlq07ui.so", fs::copy_options::overwrite_existing);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseOwnMachineRoot("bidi_requests");
  InstallMatchingModules();
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t control = input.Byte();
  if ((control & 0x40) != 0) {
    Dispatch(input, control & 0x80);
    return 0;
  }
  const std::u16string text = RequestText(control & 0x80, input.Rest());
  switch (control % 6) {
    case 0: ReadStartJob(text); break;
    case 1: ReadPrinterAction(text); break;
    case 2: ReadBarcode(text); break;
    case 3: Document(text); break;
    case 4: Decimal(text); break;
    default: Path(text); break;
  }
  return 0;
}
