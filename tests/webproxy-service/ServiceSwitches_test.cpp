// The service program's switches as the installers and the monitor run them: the real program in
// the driver directory, the real service control manager, the recording status program beside it.
#include <gtest/gtest.h>

#include <string>

#include "ServiceTestSupport_testhelper.h"
#include "system/winsvc.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

using namespace service_test;

constexpr char16_t kService[] = u"OrvantaUSBWatcher";

std::u16string ReadRecordText(const char16_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\OrvantaUSBWatcher", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return u"<no record>";
  WCHAR text[1024] = {};
  DWORD size = sizeof text, type = 0;
  RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return text;
}

DWORD ReadRecordDword(const char16_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\OrvantaUSBWatcher", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return 0xFFFFFFFF;
  DWORD data = 0, size = sizeof data, type = 0;
  RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  return data;
}

bool KeyExists(const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void CreateKey(const char16_t* path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The switches one after another on one machine, each with its exit code and what it left.
TEST(ServiceSwitches, InstallStartStopUninstallAsTheInstallersRunThem) {
  TraceServiceToFile();
  const std::string folder = DriverFolder();
  const std::string program = InstallServiceAndRecorder(folder);
  const std::string logFile = folder + "/vlq07XPSWinService.log";

  // "-I": created with the quoted image path, started automatically as LocalSystem, and running
  // with its status program.
  ProgramRun run = RunProgram(program, {"-I"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(win32::Utf16ToUtf8(ReadRecordText(u"ImagePath")), "\"" + folder + "/vlq07XPSWinService.exe\"");
  EXPECT_EQ(win32::Utf16ToUtf8(ReadRecordText(u"DisplayName")), "OrvantaUSBWatcher");
  EXPECT_EQ(win32::Utf16ToUtf8(ReadRecordText(u"ObjectName")), "LocalSystem");
  EXPECT_EQ(ReadRecordDword(u"Start"), static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(ReadRecordDword(u"Type"), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_TRUE(WaitFor([] { return ServiceStateOf(kService) == SERVICE_RUNNING; })) << "reported once the host started";
  ASSERT_TRUE(WaitFor([] { return RecorderStarts().size() == 1; }));
  EXPECT_EQ(RecorderStarts()[0].file, folder + "/vlq07USBPrinterStatus") << "the status program beside the service";

  // "-i" again: the creation fails (traced), the running service counts as started.
  run = RunProgram(program, {"-i"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(ReadText(TraceFile()).find("CreateServiceW OrvantaUSBWatcher failed: error 1073"), std::string::npos);
  EXPECT_NE(ReadText(TraceFile()).find("service OrvantaUSBWatcher runs already"), std::string::npos);

  // "-k": the stop is sent and the program returns; the service then stops and ends its
  // status program.
  run = RunProgram(program, {"-k"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(WaitFor([] { return ServiceStateOf(kService) == SERVICE_STOPPED; }));
  EXPECT_TRUE(WaitFor([&] { return RecorderQuit(RecorderStarts()[0].pid); }));
  run = RunProgram(program, {"-k"});
  EXPECT_EQ(run.exitCode, 1) << "a stopped service does not accept the stop";

  // "-s": the installed service starts again.
  run = RunProgram(program, {"-S"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(WaitFor([] { return ServiceStateOf(kService) == SERVICE_RUNNING; })) << "reported once the host started";
  ASSERT_TRUE(WaitFor([] { return RecorderStarts().size() == 2; }));

  // "-u": stopped and deleted, both keys and the log file gone.
  CreateKey(u"SYSTEM\\CurrentControlSet\\Services\\VLQ07USBWatcher");
  std::ofstream(logFile) << "log\n";
  run = RunProgram(program, {"-u"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\VLQ07USBWatcher"));
  EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\OrvantaUSBWatcher"));
  EXPECT_FALSE(fs::exists(logFile));
  EXPECT_FALSE(ServiceExists(kService));
  EXPECT_TRUE(WaitFor([] { return RecorderQuit(RecorderStarts()[1].pid); }));

  // A second "-u" cannot delete: exit code 1, the log file still goes.
  std::ofstream(logFile) << "log\n";
  run = RunProgram(program, {"-u"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(fs::exists(logFile));
}

TEST(ServiceSwitches, TheSelfTestPassesAndLeavesNoService) {
  const std::string program = InstallServiceAndRecorder(DriverFolder());
  const ProgramRun run = RunProgram(program, {"-test"});
  EXPECT_EQ(run.output, "Test Passed\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(ServiceExists(u"OrvantaUSBWatcher"));
  // The self test's status program and the service's both ended.
  ASSERT_TRUE(WaitFor([] {
    const auto starts = RecorderStarts();
    for (const RecorderStart& s : starts)
      if (ProcessAlive(s.pid)) return false;
    return starts.size() == 2;
  }));
}

TEST(ServiceSwitches, AnythingElseRunsAsTheServiceWhichByHandCannotConnect) {
  TraceServiceToFile();
  const std::string program = InstallServiceAndRecorder(DriverFolder());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-x", "extra"}, {"-install"}, {"x", "-i"}}) {
    const ProgramRun run = RunProgram(program, args);
    EXPECT_EQ(run.exitCode, 1);
  }
  EXPECT_EQ(CountOf(ReadText(TraceFile()), "StartServiceCtrlDispatcherW failed: error 1063"), 4u);
  EXPECT_FALSE(ServiceExists(u"OrvantaUSBWatcher")) << "\"x -i\": only the first argument counts";
}

}  // namespace
