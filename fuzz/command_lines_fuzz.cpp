// The programs' command-line parses. The USB web proxy service: the command line split by the
// Windows rules, its first argument picks the switch; nothing crashes, and only one of the five
// switch texts (in any letter case) picks anything but running the service. The printer toolbox:
// the narrow command line cut after the program name and widened; the cut is a part of the line
// with no leading blank or control character and no NUL, and its widening holds a character per
// ASCII byte and never more characters than bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "PrinterToolBox.h"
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

  const std::string_view narrow(reinterpret_cast<const char*>(data), size);
  const std::string_view cut = CutProgramName(narrow);
  FUZZ_CHECK(cut.empty() || (cut.data() >= narrow.data() && cut.data() + cut.size() <= narrow.data() + size));
  FUZZ_CHECK(cut.find('\0') == std::string_view::npos);
  FUZZ_CHECK(cut.empty() || static_cast<unsigned char>(cut.front()) > ' ');
  const std::u16string wide = WidenCommandLine(cut);
  FUZZ_CHECK(wide.size() <= cut.size());
  if (std::all_of(cut.begin(), cut.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    FUZZ_CHECK(wide == std::u16string(cut.begin(), cut.end()));
  return 0;
}
