// The emulator program: ready to serve when it prints its first line, stopped cleanly by SIGINT and
// SIGTERM, and refusing bad command lines with a message.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "testsupport/TestRoot.h"
#include "tovlTovl2Proxy.h"

namespace {

struct Program {
  pid_t pid = -1;
  int out = -1;  // its standard output and error, merged
};

Program Launch(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const std::string path = testsupport::BinaryFolder() + "/vlq07-printer-emulator";
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Reads up to the first newline (or everything, when untilEnd), waiting at most ms.
std::string ReadOutput(int fd, bool untilEnd, int ms = 20000) {
  std::string text;
  char c;
  for (int waited = 0; waited < ms;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      waited += 50;
      continue;
    }
    if (::read(fd, &c, 1) != 1) break;
    text += c;
    if (c == '\n' && !untilEnd) break;
  }
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Signal : public ::testing::TestWithParam<int> {};

TEST_P(Signal, ServesFromItsFirstLineAndStopsCleanly) {
  const std::string address = emulatortest::TestAddress();
  Program p = Launch({"--address", address, "--http-port", "0", "--https-port", "-1", "--control-port", "0", "--out",
                      testsupport::MakeTempFolder("cards")});
  ASSERT_GT(p.pid, 0);
  const std::string line = ReadOutput(p.out, false);
  const std::string prefix = "printer emulator ready: http://" + address + ":";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  const std::string endpoint = "http://" + address + ":" + std::to_string(std::stoi(line.substr(prefix.size())));

  Tovl2Proxy proxy(endpoint.c_str());
  TOVL__DiscoverPrinterInput in;
  TOVL2__DiscoverPrinterResponse out;
  EXPECT_EQ(proxy.DiscoverPrinter(&in, out), SOAP_OK);
  proxy.destroy();

  ::kill(p.pid, GetParam());
  EXPECT_NE(ReadOutput(p.out, true).find("printer emulator stopped"), std::string::npos);
  EXPECT_EQ(Wait(p.pid), 0);
  ::close(p.out);
}

INSTANTIATE_TEST_SUITE_P(Signals, Signal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

struct BadLine {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* inMessage;
};

class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, IsRefusedWithAMessage) {
  Program p = Launch(GetParam().args);
  ASSERT_GT(p.pid, 0);
  const std::string text = ReadOutput(p.out, true);
  EXPECT_EQ(Wait(p.pid), GetParam().exitCode) << text;
  EXPECT_NE(text.find(GetParam().inMessage), std::string::npos) << text;
  ::close(p.out);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLine,
    ::testing::Values(
        BadLine{"UnknownOption", {"--colour", "red"}, 2, "unknown option --colour"},
        BadLine{"MissingValue", {"--address"}, 2, "--address needs a value"},
        BadLine{"BadPort", {"--http-port", "90000"}, 2, "bad port for --http-port"},
        BadLine{"NotLoopback", {"--address", "10.0.0.1", "--http-port", "0", "--https-port", "-1"}, 1, "127.0.0.0/8"},
        BadLine{"NoScenario", {"--scenario", "/nonexistent/scenario.json"}, 2, "cannot read scenario file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrinterEmulatorMain, HelpListsTheOptions) {
  Program p = Launch({"--help"});
  const std::string text = ReadOutput(p.out, true);
  EXPECT_EQ(Wait(p.pid), 0);
  for (const char* option : {"--address", "--scenario", "--out", "--usb-socket", "--dashboard-port", "--control-port"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
  ::close(p.out);
}

}  // namespace
