// The uninstaller's switch reading over any UTF-16 text (the bytes taken two by two, little
// endian): nothing crashes; a switch found has its two characters in the first 259 characters of
// the text, after its first character; text past 259 characters changes nothing; a text that
// opens a double quote it never closes, or holds no blank or tab outside one, is all program
// path and has no switch.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "Uninstaller.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string line(size / 2, u'\0');
  for (std::size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<char16_t>(data[2 * i] | (static_cast<unsigned>(data[2 * i + 1]) << 8));
  const uninstall::UninstallSwitches s = uninstall::ReadUninstallSwitches(line);
  const std::u16string cut = line.substr(0, 259);
  const auto after = [&](std::u16string_view text) {
    return cut.size() > 1 && cut.find(text, 1) != std::u16string::npos;
  };
  if (s.quiet) FUZZ_CHECK(after(u"-q"));
  if (s.automatic) FUZZ_CHECK(after(u"-a"));
  if (s.jobCount) FUZZ_CHECK(after(u"-s"));

  const bool unclosedQuote = !cut.empty() && cut[0] == u'"' && cut.find(u'"', 1) == std::u16string::npos;
  const bool noBlank = !cut.empty() && cut[0] != u'"' && cut.find_first_of(u" \t") == std::u16string::npos;
  if (unclosedQuote || noBlank) FUZZ_CHECK(!s.quiet && !s.automatic && !s.jobCount);

  const uninstall::UninstallSwitches longer =
      uninstall::ReadUninstallSwitches(cut + std::u16string(259 - cut.size(), u' ') + u" -q -a -s");
  FUZZ_CHECK(longer.quiet == s.quiet && longer.automatic == s.automatic && longer.jobCount == s.jobCount);
  return 0;
}
