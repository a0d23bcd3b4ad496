// The install helper's reading of its command line and its decision over any bytes: the count is
// the number the text's digits spell (ignoring double quotes), clamped to 32 bits; the decision is
// 1 exactly when a count is above the expected one read as unsigned; distinct printers of a map
// made from the text never outnumber its keys.
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "FuzzInput.h"
#include "UsbHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::string_view text = input.Rest();
  const LONG expected = ParseExpectedCount(text);
  std::string quoteless;
  for (char c : text)
    if (c != '"') quoteless += c;
  FUZZ_CHECK(ParseExpectedCount(quoteless) == expected);
  FUZZ_CHECK(ParseExpectedCount("\"" + quoteless + "\"") == expected);
  if (expected != 0) {
    bool digit = false;
    for (char c : quoteless) digit = digit || (c >= '0' && c <= '9');
    FUZZ_CHECK(digit);
  }
  for (DWORD count : {0u, 1u, 2u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const int code = UsbHelperExitCode(count, expected);
    FUZZ_CHECK(code == (count > static_cast<DWORD>(expected) ? 1 : 0));
  }
  FUZZ_CHECK(UsbHelperExitCode(0xFFFFFFFFu, -1) == 0);

  // Keys from the text, one per line.
  std::map<std::u16string, PrinterPortEntry> printers;
  std::u16string key;
  for (char c : text) {
    if (c == '\n') {
      printers[key] = {};
      key.clear();
    } else {
      key += static_cast<char16_t>(static_cast<std::uint8_t>(c));
    }
  }
  printers[key] = {};
  const DWORD distinct = CountDistinctPrinters(printers);
  FUZZ_CHECK(distinct >= 1 && distinct <= printers.size());
  return 0;
}
