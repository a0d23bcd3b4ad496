// The ANSI command line a window program's WinMain receives: its own command line without the
// program name.
#include <gtest/gtest.h>

#include "system/Processes.h"

TEST(WinMainAnsiCommandLine, CutsTheProgramNameAndTheBlanksAfterIt) {
  struct Case {
    const char* line;
    const char* rest;
  };
  const Case cases[] = {
      {"vlq07USBHelper.exe 2", "2"},
      {"\"C:\\Program Files\\x\\vlq07USBHelper.exe\"  \t\"2\" more", "\"2\" more"},
      {"\"C:\\a b\\x.exe\"\"2\"", "\"2\""},
      {"x.exe", ""},
      {"\"unterminated 2", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sys::CommandLineAfterProgramName(c.line), c.rest) << c.line;
}
