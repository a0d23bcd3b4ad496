// The documents of the bidirectional requests as their block brings them (UTF-16 text, here also
// from UTF-8 bytes): the first byte picks the reader (StartJob, PrinterAction, Barcode, the
// document reader's values and numbers, the schema path lookup, the strict UTF-8 form), or sends
// the request through the port's dispatch. A reader
// keeps the values of every element it did not get to, and a number reads as the decimal text it
// came from.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "MonitorBidi.h"
#include "MonitorEntry.h"
#include "com/ComBase.h"
#include "spooler/winsplp.h"
#include "win32/Event.h"
#include "win32/FakeClock.h"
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

// One request through the port's dispatch: a path of the table (or the text itself), the action
// "Get", "Set" or another, and the data of a type the input picks, the rest of the input as its
// block or text. The port's worker and tracker do not run and the port is closing, so no
// printer is reached; the waits pass on the manual clock. Whatever the request, the answer
// container is sound and everything allocated for it is freed again.
void Dispatch(fuzz::FuzzInput& input, bool utf8) {
  const std::uint8_t pick = input.Byte();
  const std::uint8_t kind = input.Byte();
  const std::u16string text = RequestText(utf8, input.Rest());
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
  {
    PortContext port;
    port.signature = kPortContextSignature;
    port.printerName = u"Orvanta Fuzz";
    port.portNameCopy = u"USB001";
    SetEvent(port.closeEvent);
    win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
    win32::ScopedClock use(clock);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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
