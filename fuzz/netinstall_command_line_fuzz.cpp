// The network installer's command line over any bytes, with nothing installed: the split gives
// pieces of the text in order, at most one token per byte, the mode
// parser gives 0 to 3 and never moves the read index past the tokens, the option parser reads to
// the end, and the whole parse ends with 0 to 3.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "FuzzMachineRoot.h"
#include "InstallCommandLine.h"
#include "InstallMode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::UseOwnMachineRoot("netinstall_command_line");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> tokens = SplitCommandLine(text);
  std::size_t position = 0;
  for (const std::string& token : tokens) {
    const std::size_t found = text.find(token, position);
    FUZZ_CHECK(found != std::string_view::npos);
    position = found + token.size();
  }
  FUZZ_CHECK(tokens.size() <= size);

  InstallRequest request;
  std::size_t readIndex = 0;
  const std::int32_t mode = ParseInstallMode(tokens, request, readIndex);
  FUZZ_CHECK(mode >= 0 && mode <= 3);
  FUZZ_CHECK(readIndex <= tokens.size());
  FUZZ_CHECK(request.mode >= 0 && request.mode <= 3);
  if (mode == 0) {
    ParseInstallOptions(tokens, request, readIndex);
    FUZZ_CHECK(readIndex == tokens.size());
  }
  InstallRequest whole;
  const std::int32_t result = ParseInstallerCommandLine(text, whole);
  FUZZ_CHECK(result >= 0 && result <= 3);
  return 0;
}
