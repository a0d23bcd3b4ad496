// The daemon: another process's jobs and bidi requests reach its monitor; SIGTERM stops it with
// its ports closed, the monitor shut down and unloaded.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "spooler/BidiTestClient_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerLink.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "win32/Clock.h"
#include "win32/MachineRoot.h"

// Runs the spooler daemon as a child process and uses it as another program would, through the
// printing functions. The main test registers monitor, driver, port and queue first, starts the
// daemon, waits until it answers, sends a job and a bidi request, and then ends it with SIGTERM. A
// pid from StartDaemon goes to Wait, which reaps it and gives its exit code. The monitor works
// inside the daemon, so its calls are read from the log it leaves behind.
extern char** environ;

namespace {

// A log that does not exist gives an empty list, so callers check the size before they index from
// the end.
std::vector<std::string> MonitorLog() {
  std::ifstream in(win32::MachineFolder("testmonitor") + "/calls.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

pid_t StartDaemon(const std::vector<std::string>& args = {}) {
  std::string program = testsupport::BinaryFolder() + "/vlq07-spooler";
  std::vector<char*> argv{program.data()};
  // posix_spawn wants writable char pointers, so the arguments are copied into strings that live
  // until the spawn has returned.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Death by a signal becomes 128 plus its number: a daemon killed by SIGTERM (15) gives 143, which
// the expected 0 tells apart from a daemon that stopped by itself.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SpoolerDaemon, ServesOtherProcessesAndStopsCleanlyOnSigterm) {
  ASSERT_EQ(spooler::RegisterLanguageMonitor(u"Test Language Monitor", u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
  spooler::DriverRecord driver;
  driver.name = u"Orvanta Test";
  driver.monitor = u"Test Language Monitor";
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
  ASSERT_EQ(spooler::AddLocalPort(u"nul:"), ERROR_SUCCESS);
  spooler::PrinterRecord queue;
  queue.name = u"Card Printer";
  queue.ports = u"nul:";
  queue.driver = u"Orvanta Test";
  ASSERT_EQ(spooler::SpoolerStore::AddPrinter(queue), ERROR_SUCCESS);

  pid_t daemon = StartDaemon();
  ASSERT_GT(daemon, 0);
  // Up to 500 tries with 10 ms between them, about 5 s; the assertion after the loop decides.
  for (int i = 0; i < 500 && !spooler::ReachSpooler(); ++i) Sleep(10);
  ASSERT_TRUE(spooler::ReachSpooler()) << "the daemon does not answer";
  // A second daemon for the same machine root refuses to start.
  EXPECT_EQ(Wait(StartDaemon()), 1);

  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Card Printer", &h, nullptr));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Card"), nullptr, const_cast<LPWSTR>(u"RAW")};
  DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u);
  DWORD written = 0;
  char data[] = "card data";
  // 9 is the length of "card data" without its terminating zero.
  ASSERT_TRUE(WritePrinter(h, data, 9, &written));
  ASSERT_TRUE(EndDocPrinter(h));
  // Taken before the request is built; the equality after decoding then shows that no counted
  // allocation of the exchange is still live.
  std::size_t before = spooler::LiveBidiAllocations();
  spooler::BidiRequest request(std::vector<spooler::BidiRequestItem>{{u"\\Printer.SDK:Version", u"", BIDI_NULL}});
  PBIDI_RESPONSE_CONTAINER response = nullptr;
  ASSERT_EQ(SendRecvBidiData(h, BIDI_ACTION_GET, request.Container(), &response), ERROR_SUCCESS);
  auto answers = spooler::DecodeBidiResponse(response);
  ASSERT_EQ(answers.size(), 1u);
  // The answer joins the port name and the requested schema, which shows that the request reached
  // the monitor with both intact.
  EXPECT_EQ(answers[0].text, u"nul:|\\Printer.SDK:Version");
  EXPECT_EQ(spooler::LiveBidiAllocations(), before);
  ClosePrinter(h);
  spooler::JobRecord job;
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(spooler::SpoolerStore::GetJob(id, job), ERROR_SUCCESS);
    // The printed bit ends the polling, but the check after the loop compares the whole status, so
    // an additional error bit still fails the test.
    if (job.status & JOB_STATUS_PRINTED) break;
    Sleep(10);
  }
  EXPECT_EQ(job.status, JOB_STATUS_PRINTED);

  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  EXPECT_EQ(Wait(daemon), 0);
  auto log = MonitorLog();
  ASSERT_GE(log.size(), 3u);
  // Only the last three lines are fixed, in this order: the port closes before the monitor shuts
  // down, and the unload comes last.
  EXPECT_EQ(log[log.size() - 3], "ClosePort nul:");
  EXPECT_EQ(log[log.size() - 2], "Shutdown");
  EXPECT_EQ(log.back(), "Unloaded");
  EXPECT_FALSE(spooler::ReachSpooler());
  EXPECT_FALSE(std::filesystem::exists(win32::MachineFolder("spooler") + "/spooler.sock"));
}

TEST(SpoolerDaemon, ABadCommandLineGetsAClearError) {
  EXPECT_EQ(Wait(StartDaemon({"--frobnicate"})), 2);
  EXPECT_EQ(Wait(StartDaemon({"--help"})), 0);
}

}  // namespace
