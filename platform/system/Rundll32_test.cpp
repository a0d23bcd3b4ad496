/*
 * Runs the rundll32.exe system program and checks its exit code, its output and what the called
 * entry point wrote to rundll.txt in the machine root. Both of these tests delete that file first,
 * so text found in it comes from their own runs. The last test calls CommandLineToArgvW directly
 * in this process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "system/Processes.h"
#include "system/SystemProgram_testhelper.h"
#include "system/shellapi.h"
#include "win32/LocalMemory.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

using sys::ProgramRun;

ProgramRun RunRundll(const std::string& arguments) { return sys::RunSystemProgram(u"rundll32.exe", arguments); }

std::string RecordFile() { return win32::MachineRoot() + "/rundll.txt"; }

// A missing file gives an empty string, since the stream then yields no characters; the refusal
// test relies on this.
std::string Recorded() {
  std::ifstream in(RecordFile(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Rundll32, CallsTheEntryPointWithTheRestOfTheLineAndExitsZero) {
  std::remove(RecordFile().c_str());
  const ProgramRun run = RunRundll("vlq07RundllTest.dll,RecordCall 'Card Queue' magstripe_jis");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The argument with a space arrives in double quotes, so it still reads as one argument, and the
  // module and entry point are gone from the line.
  EXPECT_EQ(Recorded(), "window=none\ninstance=own\nshow=10\nline=\"Card Queue\" magstripe_jis\n");
}

TEST(Rundll32, RefusesALineWithoutModuleOrEntryPoint) {
  struct Case {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"", "usage: rundll32"},
      {"vlq07RundllTest.dll", "expected <module>,<entry point>"},
      {"vlq07RundllTest.dll,", "expected <module>,<entry point>"},
      {",RecordCall", "expected <module>,<entry point>"},
      {"vlq07Missing.dll,RecordCall queue", "cannot load the module vlq07Missing.dll"},
      {"vlq07RundllTest.dll,NoSuchExport queue", "the module has no entry point NoSuchExport"},
  };
  std::remove(RecordFile().c_str());
  for (const Case& c : cases) {
    const ProgramRun run = RunRundll(c.arguments);
    EXPECT_EQ(run.exitCode, 1) << c.arguments;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ": " << run.output;
  }
  EXPECT_EQ(Recorded(), "");  // the entry point never ran
  const ProgramRun help = RunRundll("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("usage: rundll32"), std::string::npos);
}

TEST(CommandLineToArgvW, SplitsAsWindowsDoesIntoOneFreeableBlock) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"Orvanta", {u"Orvanta"}},
      {u"\"Card Queue\" magstripe_iso3", {u"Card Queue", u"magstripe_iso3"}},
      {u"  ", {}},
      {u"\"\"", {u""}},
      {u"\"unterminated queue", {u"unterminated queue"}},
      {u"a\\\"b c", {u"a\"b", u"c"}},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a call that leaves the count alone fails the check, even for the blank
    // line, whose count is 0.
    int count = -1;
    LPWSTR* args = CommandLineToArgvW(c.line, &count);
    ASSERT_NE(args, nullptr);
    // Stops here on a wrong count, because the loop below indexes both lists with it.
    ASSERT_EQ(count, static_cast<int>(c.args.size())) << win32::Utf16ToUtf8(c.line);
    for (int i = 0; i < count; ++i) EXPECT_EQ(std::u16string(args[i]), c.args[i]) << win32::Utf16ToUtf8(c.line);
    EXPECT_EQ(args[count], nullptr);
    // LocalFree returns null on success; this one call releases the array and its strings.
    EXPECT_EQ(LocalFree(args), nullptr);
  }
  EXPECT_EQ(CommandLineToArgvW(u"a", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
