// The sample card's rundll32 command line: any bytes through the export's conversion, split and
// mode lookup (nothing is printed). A line that is taken names a queue of at most 260 characters
// and a mode of the four; a refused one says why.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "ui/SampleCardPrinter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const SampleCardRequest request = ParseSampleCardCommandLine(line.c_str());
  FUZZ_CHECK(request.mode >= 0 && request.mode <= 3);
  if (!request.valid) {
    FUZZ_CHECK(!request.error.empty());
    return 0;
  }
  FUZZ_CHECK(!request.printer.empty() && request.printer.size() <= 260);
  const int word = SampleCardModeOfWord(request.modeWord);
  FUZZ_CHECK(word == -1 ? request.mode == 0 : request.mode == word);
  return 0;
}
