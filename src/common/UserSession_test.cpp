/*
 * Runs the session functions against a simulated machine: the console user is set by
 * sys::SetConsoleUser, the spooler runs inside this process, and the programs started are real
 * child processes. The client test installs the client and a queue, then starts, kills, restarts
 * and stops clients, reading the outcome from the process list and the named events. The other
 * tests cover starts that must fail, the log lines of PrinterChangeEvent and the passing of
 * arguments through the command processor. Console user, event names and process list are shared,
 * so the order of steps within a test matters.
 */
#include "UserSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "system/Processes.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Mutex.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// Puts the notification client into the driver's file folder, with a queue of the driver on this
// process's spooler so that it registers and runs until it is told to end.
void InstallClient() {
  // The "-wal" and "-shm" side files go with the database, since a leftover log would not belong
  // to a new one. Files that do not exist are ignored.
  const std::string db = spooler::SpoolerStore::DatabasePath();
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  spooler::DriverRecord driver;
  driver.name = u"Orvanta";
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
  ASSERT_EQ(spooler::AddLocalPort(u"nul:"), ERROR_SUCCESS);
  spooler::PrinterRecord printer;
  printer.name = u"Orvanta";
  printer.ports = u"nul:";
  printer.driver = driver.name;
  printer.attributes = PRINTER_ATTRIBUTE_LOCAL;
  ASSERT_EQ(spooler::SpoolerStore::AddPrinter(printer), ERROR_SUCCESS);
  ASSERT_EQ(spooler::SpoolerService::Start(), ERROR_SUCCESS);
  // The size passed below is in bytes, not characters. Level 1 returns the bare directory text, so
  // a WCHAR array can take it directly.
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  ASSERT_TRUE(
      GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed));
  // The client lands in subfolder "3" without an extension, while the command line in the test
  // below and the process list name it with ".exe".
  const std::string target = win32::MapPath(std::u16string_view(folder)) + "/3";
  fs::create_directories(target);
  fs::copy_file(testsupport::BinaryFolder() + "/vlq07ClientNotify", target + "/vlq07ClientNotify",
                fs::copy_options::overwrite_existing);
}

// The process ids of the running notification clients.
std::vector<DWORD> ClientProcesses() {
  std::vector<DWORD> pids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (std::u16string(entry.szExeFile) == u"vlq07ClientNotify.exe") pids.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return pids;
}

// Opening never creates the event, so a handle means that somebody still holds it. It is closed at
// once, or this probe would itself keep the event alive.
bool ExitEventHeld() {
  HANDLE exitEvent = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\VLQ07PrinterDisplayExit");
  if (exitEvent) CloseHandle(exitEvent);
  return exitEvent != nullptr;
}

}  // namespace

// Writes its arguments, one a line, to the file named first, and exits with 1.
VLQ07_CHILD_ROLE(record_args) {
  // Written under a temporary name and then renamed, so a reader that finds the final name finds
  // the complete text.
  std::ofstream out(args.at(0) + ".tmp");
  for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
  out.close();
  std::rename((args.at(0) + ".tmp").c_str(), args.at(0).c_str());
  return 1;
}

// The whole life of notification clients in one test: the process list is the machine's.
TEST(UserSession, ClientNotifyStartsOnceInTheConsoleSessionAndStops) {
  InstallClient();
  sys::SetConsoleUser("");
  StartClientNotify();
  EXPECT_FALSE(IsProcessRunning(u"vlq07ClientNotify.exe")) << "nobody is logged on";

  // The second argument is the session id, which the client's process must report further down.
  sys::SetConsoleUser("cardadmin", 1);
  StartClientNotify();
  // StartClientNotify waited until the client had created its events.
  HANDLE change = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\VLQ07PrinterChange");
  ASSERT_NE(change, nullptr);
  CloseHandle(change);
  EXPECT_TRUE(IsProcessRunning(u"vlq07ClientNotify.exe"));
  EXPECT_FALSE(IsProcessRunning(u"VLQ07CLIENTNOTIFY.EXE"));
  StartClientNotify();  // runs already: nothing more

  std::vector<DWORD> clients = ClientProcesses();
  ASSERT_EQ(clients.size(), 1u);
  // Starts at a value other than the expected 1, so a failed query cannot pass the check.
  DWORD session = 99;
  ProcessIdToSessionId(clients[0], &session);
  EXPECT_EQ(session, 1u);

  // A client killed by a signal holds nothing any more: the next check starts a new one.
  ASSERT_EQ(::kill(static_cast<pid_t>(clients[0]), SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  // The event disappears once the dead process's handle is gone, which may lag behind the signal.
  // The limit of 10 seconds keeps a stuck event from hanging the test.
  while (ExitEventHeld() && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10))
    std::this_thread::yield();
  ASSERT_FALSE(ExitEventHeld()) << "the killed client's hold on its exit event ends with it";
  StartClientNotify();
  const std::vector<DWORD> restarted = ClientProcesses();
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_NE(restarted[0], clients[0]);
  StartClientNotify();  // the new one runs: nothing more
  EXPECT_EQ(ClientProcesses().size(), 1u);

  StopClientNotify();
  EXPECT_FALSE(IsProcessRunning(u"vlq07ClientNotify.exe"));

  // Two clients (one per session): both end.
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  const std::u16string client = u"\"" + std::u16string(folder) + u"\\3\\vlq07ClientNotify.exe\"";
  // Waiting for input idle lets this client get ready before StopClientNotify has to reach it.
  ASSERT_TRUE(StartProcessInUserSession(client, true));
  // Moving the console user to session 2 puts the second client in another session while the first
  // still runs.
  sys::SetConsoleUser("operator", 2);
  ASSERT_TRUE(StartProcessInUserSession(client, true));
  const auto start = std::chrono::steady_clock::now();
  StopClientNotify();
  EXPECT_FALSE(IsProcessRunning(u"vlq07ClientNotify.exe"));
  // StopClientNotify gives up after 10 seconds, so a shorter time shows that both clients ended by
  // themselves.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // Without a client it returns at once.
  const auto again = std::chrono::steady_clock::now();
  StopClientNotify();
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(500));
  spooler::SpoolerService::Stop();
}

TEST(UserSession, StartProcessInUserSessionWithoutUserOrProgramIsFalse) {
  sys::SetConsoleUser("");
  // The test's own binary certainly exists, so the missing user is what makes this start fail.
  EXPECT_FALSE(StartProcessInUserSession(u"\"" + win32::Utf8ToUtf16(SelfPath()) + u"\"", false));
  sys::SetConsoleUser("cardadmin");
  EXPECT_FALSE(StartProcessInUserSession(u"\"c:\\no such folder\\nothing.exe\"", false));
}

TEST(UserSession, PrinterChangeEventWritesEachLine) {
  const std::string folder = win32::MapPath(std::string_view("c:\\XPSDriverLog"));
  fs::create_directories(folder);
  const std::string log = folder + "/log.txt";

  PrinterChangeEvent();
  EXPECT_EQ(ReadText(log), "PrinterChangeEvent: The application was not running.\r\n");
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\VLQ07PrinterChange"), nullptr) << "no event is left behind";

  // An auto-reset event that starts unsignaled: the wait of 0 ms below succeeds only if
  // PrinterChangeEvent has set it.
  HANDLE client = CreateEventW(nullptr, FALSE, FALSE, u"Global\\VLQ07PrinterChange");
  PrinterChangeEvent();
  EXPECT_EQ(WaitForSingleObject(client, 0), WAIT_OBJECT_0);
  CloseHandle(client);

  // Events and mutexes share one namespace, so the name exists but cannot be opened as an event.
  // The client event must be closed before, or the name would still be taken.
  HANDLE squatter = CreateMutexW(nullptr, FALSE, u"Global\\VLQ07PrinterChange");
  PrinterChangeEvent();
  CloseHandle(squatter);
  EXPECT_EQ(ReadText(log),
            "PrinterChangeEvent: The application was not running.\r\n"
            "PrinterChangeEvent: set the event to signaled state\r\n"
            "PrinterChangeEvent: failed to open the event\r\n");
}

TEST(UserSession, RunCmdCommandPassesShellCharactersLiterally) {
  const std::string file = testsupport::MakeTempFolder("cmd") + "/args.txt";
  // The child gets the file name and then three arguments. The quotes keep "x > y" together as
  // one, and a&b and c|d must arrive whole instead of splitting the command.
  const std::u16string args = u"/C \"" + win32::Utf8ToUtf16(SelfPath()) + u"\" --vlq07-child record_args " +
                              win32::Utf8ToUtf16(file) + u" a&b c|d \"x > y\"";
  EXPECT_TRUE(RunCmdCommand(args)) << "a program exiting with 1 was still started";
  EXPECT_EQ(ReadText(file), "a&b\nc|d\nx > y\n");
  EXPECT_FALSE(RunCmdCommand(u"/C \"c:\\missing folder\\nothing.exe\" -s"));
}
