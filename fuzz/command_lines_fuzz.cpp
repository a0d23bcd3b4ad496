// The programs' command-line parses. The USB web proxy service: the command line split by the
// Windows rules, its first argument picks the switch; nothing crashes, and only one of the five
// switch texts (in any letter case) picks anything but running the service.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "ServiceShell.h"
#include "system/Processes.h"
#include "win32/WideText.h"

namespace {

std::u16string Lowered(std::u16string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; });
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string commandLine = win32::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<std::u16string> args = sys::SplitCommandLine(commandLine);
  const std::u16string first = args.size() > 1 ? args[1] : std::u16string();
  const usb_web_proxy::ServiceSwitch picked = usb_web_proxy::ParseServiceSwitch(first);
  const std::u16string lowered = Lowered(first);
  const bool isSwitch =
      lowered == u"-i" || lowered == u"-k" || lowered == u"-u" || lowered == u"-s" || lowered == u"-test";
  FUZZ_CHECK(isSwitch == (picked != usb_web_proxy::ServiceSwitch::RunService));
  return 0;
}
