// The command line a window program's wWinMain receives for its arguments.
#include <gtest/gtest.h>

#include "win32/WideText.h"
#include "winmain/WinMain.h"

namespace {

// `line` is the expected command line in UTF-8.
struct LineCase {
  std::vector<std::string> arguments;
  const char* line;
};

// A trailing backslash is doubled only inside quotes: the path with a blank ends in two before its
// closing quote, while C:\dir\file stays as it is.
TEST(WinMainCommandLine, JoinsTheArgumentsAsCommandLineToArgvWReadsThem) {
  const LineCase cases[] = {
      {{}, ""},
      {{"http://10.0.0.5"}, "http://10.0.0.5"},
      {{"a", "b"}, "a b"},
      {{""}, "\"\""},
      {{" "}, "\" \""},
      {{"a b", "c"}, "\"a b\" c"},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\Program Files\\"}, "\"C:\\Program Files\\\\\""},
      {{"C:\\dir\\file"}, "C:\\dir\\file"},
      {{"caf\xC3\xA9"}, "caf\xC3\xA9"},
  };
  // Compared as UTF-8, so that a failure prints readable text.
  for (const LineCase& c : cases)
    EXPECT_EQ(win32::Utf16ToUtf8(win32::WinMainCommandLine(c.arguments)), c.line) << c.line;
}

}  // namespace
