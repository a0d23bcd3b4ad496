// The hopper page's reading of the printer's hopper answer: any bytes, taken as UTF-8 or (by the
// first control byte) as UTF-16 code units as the spooler hands them over, through the parse,
// the exception slot's ordering, the word table and the icon rules of every hopper.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "ui/HopperStatusPageData.h"
#include "win32/WideText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t control = input.Byte();
  const std::string_view rest = input.Rest();
  std::u16string answer;
  if (control & 1) {
    // The answer's bytes as UTF-16; an odd last byte is dropped.
    answer.resize(rest.size() / 2);
    std::memcpy(answer.data(), rest.data(), answer.size() * 2);
  } else {
    answer = win32::Utf8ToUtf16(rest);
  }
  CHopperStatusPageData hoppers(answer, (control & 2) != 0);
  const int count = static_cast<int>(hoppers.Hoppers().size());
  for (int i = -1; i <= count; ++i) {
    hoppers.GetHopperName(i);
    hoppers.GetHopperTypeText(i);
    hoppers.GetHopperStatusText(i);
    const int icon = hoppers.GetHopperIcon(i);
    FUZZ_CHECK(icon == -1 || icon == 172 || icon == 175);
    if (i < 0 || i == count) FUZZ_CHECK(icon == -1);
  }
  hoppers.GetLastUpdateText();
  return 0;
}
