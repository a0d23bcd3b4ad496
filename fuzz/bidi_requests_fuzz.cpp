// The documents of the bidirectional requests as their block brings them (UTF-16 text, here also
// from UTF-8 bytes): the first byte picks the reader (StartJob, PrinterAction, Barcode, the
// document reader's values and numbers, the schema path lookup, the strict UTF-8 form). A reader
// keeps the values of every element it did not get to, and a number reads as the decimal text it
// came from.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "MonitorBidi.h"
#include "com/ComBase.h"
#include "win32/WideText.h"

namespace {

std::u16string RequestText(bool utf8, std::string_view bytes) {
  if (utf8) return win32::Utf8ToUtf16(bytes);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  return text;
}

void StartJob(const std::u16string& text) {
  StartJobRequest values;
  FUZZ_CHECK(ParseStartJobRequest(text, values));
  FUZZ_CHECK(!values.inputHopper.empty());
  for (char c : values.inputHopper) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
}

void PrinterAction(const std::u16string& text) {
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

void Barcode(const std::u16string& text) {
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t control = input.Byte();
  const std::u16string text = RequestText(control & 0x80, input.Rest());
  switch (control % 6) {
    case 0: StartJob(text); break;
    case 1: PrinterAction(text); break;
    case 2: Barcode(text); break;
    case 3: Document(text); break;
    case 4: Decimal(text); break;
    default: Path(text); break;
  }
  return 0;
}
