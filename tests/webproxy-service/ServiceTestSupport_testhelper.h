// What the service tests share: the programs installed where the installers put them, the
// journal's lines of the recording status program and of the service's reports, a run of the
// service program with its output and exit code, and the service's state.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MonitorModules_testhelper.h"
#include "ServiceShell.h"
#include "spooler/winspool.h"
#include "system/MachineState.h"
#include "system/Processes.h"
#include "system/ServiceHarness.h"
#include "system/ServiceState.h"
#include "system/winsvc.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace service_test {

namespace fs = std::filesystem;

// The driver directory's "3" folder (Linux path), made when missing.
inline std::string DriverFolder() {
  const std::string target = monitortest::DriverDirectory();
  fs::create_directories(target);
  return target;
}

// Copies a built program into a folder under the given file name; its path.
inline std::string Install(const std::string& built, const std::string& folder, const std::string& fileName) {
  fs::create_directories(folder);
  const std::string target = folder + "/" + fileName;
  fs::copy_file(testsupport::BinaryFolder() + "/" + built, target, fs::copy_options::overwrite_existing);
  return target;
}

// The service program and the recording status program side by side in the folder, as the
// installers place them; the service program's path.
inline std::string InstallServiceAndRecorder(const std::string& folder) {
  Install("vlq07StatusRecorder", folder, "vlq07USBPrinterStatus");
  return Install("vlq07XPSWinService", folder, "vlq07XPSWinService");
}

// The service's traces go to this file (every process of the test appends to it).
inline std::string TraceFile() { return win32::MachineRoot() + "/service-trace.txt"; }
inline void TraceServiceToFile() {
  ::setenv("VLQ07_TRACE", "XPSWinService:verbose", 1);
  ::setenv("VLQ07_TRACE_FILE", TraceFile().c_str(), 1);
}
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}
inline std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Polls (every 20 ms, at most 60 s of real time) until the condition holds; false when it never did.
inline bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

inline std::vector<std::string> JournalWith(const std::string& part) {
  std::vector<std::string> lines;
  for (const std::string& line : sys::ReadJournal())
    if (line.find(part) != std::string::npos) lines.push_back(line);
  return lines;
}

// The recording status program's starts: process id and file, in order.
struct RecorderStart {
  long pid = 0;
  std::string file;
};
inline std::vector<RecorderStart> RecorderStarts() {
  std::vector<RecorderStart> starts;
  for (const std::string& line : JournalWith("status recorder ")) {
    std::istringstream words(line.substr(line.find("status recorder ") + 16));
    RecorderStart start;
    std::string what;
    words >> start.pid >> what;
    if (what != "started") continue;
    std::getline(words >> std::ws, start.file);
    starts.push_back(start);
  }
  return starts;
}
inline bool RecorderQuit(long pid) { return !JournalWith("status recorder " + std::to_string(pid) + " quit").empty(); }
inline bool ProcessAlive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

struct ProgramRun {
  int exitCode = -1;
  std::string output;
};
// Runs the program with the arguments and waits for it: its standard output (through a file, as
// a service it starts must not hold a pipe of ours open) and exit code.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  ProgramRun run;
  const std::string outFile = testsupport::MakeTempFolder("run") + "/stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = ReadText(outFile);
  return run;
}

// The service's current state (SERVICE_STOPPED when it does not exist).
inline DWORD ServiceStateOf(const char16_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  status.dwCurrentState = SERVICE_STOPPED;
  if (service) QueryServiceStatus(service, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status.dwCurrentState;
}
inline bool ServiceExists(const char16_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  const bool exists = service != nullptr;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return exists;
}

inline constexpr char kInProcessServiceFolder[] = "C:\\Program Files\\Orvanta";

// At the end of the test program, also after a failed test: the service process and every
// recording status program still running are ended, so that none outlives the test (and holds its
// output open).
class EndLeftovers : public ::testing::Environment {
 public:
  void TearDown() override {
    const sys::ServiceRunState state = sys::ReadServiceState(u"OrvantaUSBWatcher");
    if (state.pid > 0 && ProcessAlive(state.pid)) ::kill(static_cast<pid_t>(state.pid), SIGKILL);
    for (const RecorderStart& start : RecorderStarts())
      if (ProcessAlive(start.pid)) ::kill(static_cast<pid_t>(start.pid), SIGKILL);
  }
};
inline ::testing::Environment* const kEndLeftovers = ::testing::AddGlobalTestEnvironment(new EndLeftovers);

// A fresh process state whose image path lies in a folder with the recording status program.
class InProcessService : public ::testing::Test {
 public:
  void SetUp() override {
    Install("vlq07StatusRecorder", win32::MapPath(std::string_view(kInProcessServiceFolder)), "vlq07USBPrinterStatus");
    usb_web_proxy::ServiceProcessState& state = usb_web_proxy::ProcessState();
    state.imagePath = win32::Utf8ToUtf16(std::string(kInProcessServiceFolder) + "\\vlq07XPSWinService.exe");
    state.statusProgramCommand = usb_web_proxy::kStatusProgramName;
    state.statusProgram = PROCESS_INFORMATION{};
    state.watchdogRun = true;
  }

  // The service main has reported RUNNING and launched the status program.
  void StartService(sys::ServiceHarness& harness) {
    ASSERT_NE(harness.StatusHandle(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return harness.LastStatus().dwCurrentState == SERVICE_RUNNING; }));
    ASSERT_TRUE(WaitFor([] { return RecorderStarts().size() == 1; }));
    // The launch is recorded before the main's pause after it: wait until the record holds it.
    ASSERT_TRUE(WaitFor([] {
      std::lock_guard<std::mutex> hold(usb_web_proxy::ProcessState().statusProgramMutex);
      return usb_web_proxy::ProcessState().statusProgram.hProcess != nullptr;
    }));
  }
};

}  // namespace service_test
