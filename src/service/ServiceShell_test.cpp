// The service program's pure parts (its switch parse and its paths) and its manager operations
// without the service installed.
#include "ServiceShell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

using usb_web_proxy::ServiceSwitch;

// The near misses matter most here: "-i ", "-install" and "-tes" must run the service, which shows
// that the whole argument is compared and not just its beginning.
TEST(ServiceShell, TheFirstArgumentPicksTheSwitchWithoutRegardToCase) {
  struct Case {
    std::u16string_view argument;
    ServiceSwitch expected;
  };
  const Case cases[] = {
      {u"-i", ServiceSwitch::Install},
      {u"-I", ServiceSwitch::Install},
      {u"-k", ServiceSwitch::Stop},
      {u"-K", ServiceSwitch::Stop},
      {u"-u", ServiceSwitch::Uninstall},
      {u"-U", ServiceSwitch::Uninstall},
      {u"-s", ServiceSwitch::Start},
      {u"-S", ServiceSwitch::Start},
      {u"-test", ServiceSwitch::SelfTest},
      {u"-TeSt", ServiceSwitch::SelfTest},
      {u"", ServiceSwitch::RunService},
      {u"-x", ServiceSwitch::RunService},
      {u"i", ServiceSwitch::RunService},
      {u"-i ", ServiceSwitch::RunService},
      {u"-install", ServiceSwitch::RunService},
      {u"/i", ServiceSwitch::RunService},
      {u"-tes", ServiceSwitch::RunService},
      {u"--help", ServiceSwitch::RunService},
  };
  for (const Case& c : cases)
    EXPECT_EQ(usb_web_proxy::ParseServiceSwitch(c.argument), c.expected) << win32::Utf16ToUtf8(c.argument);
}

// Covers both separators, a dot in a folder name, extensions of two and four letters, and ".exe"
// as the shortest accepted name.
TEST(ServiceShell, TheImagePathNeedsAThreeLetterExtensionAndGivesTheLogPathAndFolder) {
  struct Case {
    const char16_t* module;
    const char16_t* image;
    const char16_t* log;
    const char16_t* folder;
  };
  const Case cases[] = {
      {u"C:\\Drivers\\3\\vlq07XPSWinService.exe", u"C:\\Drivers\\3\\vlq07XPSWinService.exe",
       u"C:\\Drivers\\3\\vlq07XPSWinService.log", u"C:\\Drivers\\3\\"},
      {u"/opt/vlq07/bin/vlq07XPSWinService.exe", u"/opt/vlq07/bin/vlq07XPSWinService.exe",
       u"/opt/vlq07/bin/vlq07XPSWinService.log", u"/opt/vlq07/bin/"},
      {u"C:\\a.b\\service.EXE", u"C:\\a.b\\service.EXE", u"C:\\a.b\\service.log", u"C:\\a.b\\"},
      {u"C:\\a.b\\service", u"", u"", u""},
      {u"C:\\a\\service.ex", u"", u"", u""},
      {u"C:\\a\\service.exee", u"", u"", u""},
      {u".exe", u".exe", u".log", u""},
      {u"a.exe", u"a.exe", u"a.log", u""},
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.module));
    // Log path and folder are derived from the image path, not from the module name, so a rejected
    // module name must leave all three empty.
    const std::u16string image = usb_web_proxy::ImagePathFromModuleName(c.module);
    EXPECT_EQ(image, c.image);
    EXPECT_EQ(usb_web_proxy::LogPathOf(image), c.log);
    EXPECT_EQ(usb_web_proxy::FolderOf(image), c.folder);
  }
}

TEST(ServiceShell, StartWithRetryWithoutTheServiceOpensThirtyTimesWithAPauseAfterEach) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  trace::TraceCapture capture;
  // Runs on a thread of its own because its pauses last until this test moves the clock.
  std::future<bool> started = std::async(std::launch::async, usb_web_proxy::StartServiceWithRetry);
  for (int attempt = 1; attempt <= 30; ++attempt) {
    // Waits for the pause that follows the failed attempt; the attempt's trace is written before
    // it, so it can be checked now.
    ASSERT_TRUE(clock.WaitForWaiters(1)) << "attempt " << attempt;
    // 1060 is ERROR_SERVICE_DOES_NOT_EXIST. The colon after the number keeps "attempt 1" from
    // matching "attempt 10".
    EXPECT_TRUE(capture.Contains("attempt " + std::to_string(attempt) + ": error 1060"));
    EXPECT_FALSE(capture.Contains("attempt " + std::to_string(attempt + 1) + ":"));
    clock.Advance(1000);
  }
  EXPECT_FALSE(started.get());
  // The thirtieth failure pauses too: 30 x 1000 ms, not 29.
  EXPECT_EQ(clock.TickCount64(), 30000u);
  EXPECT_FALSE(capture.Contains("attempt 31"));
}

TEST(ServiceShell, StopAndUninstallWithoutTheServiceFailAndTheLogFileStillGoes) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  usb_web_proxy::ServiceProcessState& state = usb_web_proxy::ProcessState();
  // Set directly, since InitProcessState is not called here. The state is shared by the whole
  // process, so the value outlives this test.
  state.logPath = u"C:\\Drivers\\3\\vlq07XPSWinService.log";
  const std::string log = win32::MapPath(state.logPath);
  std::filesystem::create_directories(std::filesystem::path(log).parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete and no longer
  // open when the uninstall deletes it.
  std::ofstream(log) << "old log\n";
  EXPECT_FALSE(usb_web_proxy::StopService());
  // False because there is no service to delete; the log file must go all the same.
  EXPECT_FALSE(usb_web_proxy::UninstallService());
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(usb_web_proxy::UninstallService()) << "a second uninstall is no harm";
}

}  // namespace
