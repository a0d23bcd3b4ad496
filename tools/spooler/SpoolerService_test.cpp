// The spooler as the machine's service "Spooler": started and stopped with the system folder's net
// (its texts and exit codes), serving the other processes while it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "spooler/SpoolerLink.h"
#include "system/Processes.h"
#include "system/winsvc.h"
#include "win32/Handle.h"
#include "win32/Registry.h"

namespace spoolerservicetest {

// Runs the system folder's net: its exit code and its output.
int Net(const std::string& arguments, std::string& output) {
  FILE* pipe = _popen(("C:\\Windows\\system32\\net.exe " + arguments).c_str(), "r");
  if (!pipe) return -1;
  output.clear();
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // Closing the pipe waits for net to end and yields its exit code, so the output is read to its
  // end first. The -1 for a pipe that did not open matches no expected code.
  return _pclose(pipe);
}

bool ServiceExists() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"Spooler", SERVICE_QUERY_STATUS);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // The handle is closed by now; its value only tells whether the open succeeded.
  return service != nullptr;
}

// Whether the process snapshot shows the program.
bool ProcessShown(const std::u16string& program) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof entry;
  bool shown = false;
  // The name must match exactly, case included. The walk stops at the first match or when the
  // snapshot has no further entry.
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !shown; more = Process32NextW(snapshot, &entry))
    shown = program == entry.szExeFile;
  CloseHandle(snapshot);
  return shown;
}

}  // namespace spoolerservicetest

TEST(SpoolerService, NetStartsAndStopsItWithTheSystemsTextsAndExitCodes) {
  ASSERT_TRUE(spoolerservicetest::ServiceExists()) << "a fresh machine root holds the service";
  struct Case {
    const char* arguments;
    int code;
    // Null where only the exit code is checked.
    const char* output;
    bool running;  // the spooler serves afterwards
  };
  // The order matters, because each case starts from the state the one before it left. The first
  // start succeeds, so the second finds the service running and gives 2; the first stop succeeds,
  // so the second finds nothing to stop and gives 2. The remaining cases must leave the spooler
  // stopped.
  const Case cases[] = {
      {"start spooler /y", 0,
       "The Print Spooler service is starting.\nThe Print Spooler service was started successfully.\n\n", true},
      {"start Spooler", 2,
       "The requested service has already been started.\n\nMore help is available by typing NET HELPMSG 2182.\n\n",
       true},
      {"stop spooler /y", 0,
       "The Print Spooler service is stopping.\nThe Print Spooler service was stopped successfully.\n\n", false},
      {"stop spooler /y", 2,
       "The Print Spooler service is not started.\n\nMore help is available by typing NET HELPMSG 3521.\n\n", false},
      {"start NoSuchService", 2,
       "The service name is invalid.\n\nMore help is available by typing NET HELPMSG 2185.\n\n", false},
      {"stop", 1, "The syntax of this command is:\n\nNET STOP\nservice\n\n", false},
      {"stop spooler /x", 1, nullptr, false},
      {"frobnicate", 1, nullptr, false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(spoolerservicetest::Net(c.arguments, out), c.code) << c.arguments << "\n" << out;
    if (c.output) EXPECT_EQ(out, c.output) << c.arguments;
    // Asks the spooler itself, so a success text from net without a serving daemon still fails.
    EXPECT_EQ(spooler::ReachSpooler() != nullptr, c.running) << c.arguments;
    if (c.running) EXPECT_TRUE(spoolerservicetest::ProcessShown(u"spoolsv.exe")) << "the process snapshot shows it";
  }

  // A start the manager refuses gives the system's error.
  std::string out;
  // The table left the service stopped, so this stop must fail with 2; the start below is then
  // refused for the disabled setting and not because the service already runs.
  EXPECT_EQ(spoolerservicetest::Net("stop spooler", out), 2);
  const DWORD disabled = SERVICE_DISABLED;
  // Writes the start type straight into the service's registry key. It is not set back, so this
  // step stays at the end of the test.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Spooler", u"Start", REG_DWORD,
                            &disabled, sizeof disabled),
            ERROR_SUCCESS);
  EXPECT_EQ(spoolerservicetest::Net("start spooler", out), 2);
  // rfind with position 0 is a test for a prefix; the rest of the message is left open.
  EXPECT_EQ(out.rfind("System error 1058 has occurred.\n\nThe service cannot be started", 0), 0u) << out;
}
