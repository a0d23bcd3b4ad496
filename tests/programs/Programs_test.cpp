// The programs of the build as a user meets them: every program of the build's bin folder answers
// --help with its usage and exit status 0, and two `./run print` started at once both print (the
// second build finds nothing to do and never runs the tool while the first relinks it).
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TestRoot.h"

namespace {

namespace fs = std::filesystem;

struct Finished {
  int status = -1;     // the exit status; 128 + the signal; -1 when it had to be killed
  std::string output;  // standard output and error
};

// Runs a program with its standard input closed, for at most `seconds`.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& folder = "") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
      ::close(0);
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  Finished Wait(int seconds) {
    Finished f;
    if (pid_ <= 0) return f;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    bool ended = false;  // its output closed: the program is ending
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      if (::poll(&p, 1, left) <= 0) continue;
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        ended = true;
        break;
      }
      f.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_);
    int status = 0;
    if (!ended && ::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      return f;
    }
    if (ended) ::waitpid(pid_, &status, 0);
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return f;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The programs of the bin folder: executable files that are no shared library.
std::vector<std::string> ProgramsOfTheBuild() {
  std::vector<std::string> programs;
  for (const auto& entry : fs::directory_iterator(testsupport::BinaryFolder())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find(".so") != std::string::npos) continue;
    if (::access(entry.path().c_str(), X_OK) == 0) programs.push_back(entry.path().string());
  }
  return programs;
}

TEST(Programs, EachAnswersHelpWithItsUsage) {
  const std::vector<std::string> programs = ProgramsOfTheBuild();
  ASSERT_FALSE(programs.empty());
  for (const std::string& program : programs) {
    const Finished f = Program({program, "--help"}).Wait(60);
    EXPECT_EQ(f.status, 0) << program << ":\n" << f.output;
    EXPECT_NE(f.output.find_first_not_of(" \n"), std::string::npos) << program << " printed nothing";
  }
}

// `./run print` builds the default preset: only that build's tests start it.
TEST(Programs, TwoPrintCommandsAtOnceBothPrint) {
  const fs::path source = testsupport::SourceFolder();
  if (fs::weakly_canonical(testsupport::BinaryFolder()) != fs::weakly_canonical(source / "build/default/bin"))
    GTEST_SKIP() << "./run print builds the default preset, not this one";
  const std::string runScript = (source / "run").string();
  std::vector<Program> runs;
  std::vector<std::string> outFolders;
  for (int i = 0; i < 2; ++i) {
    outFolders.push_back(testsupport::MakeTempFolder("cards"));
    runs.emplace_back(std::vector<std::string>{"/bin/bash", runScript, "print", "examples/photo-id", "--quiet", "--out",
                                               outFolders.back()},
                      source.string());
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Finished f = runs[i].Wait(240);
    EXPECT_EQ(f.status, 0) << f.output;
    EXPECT_NE(f.output.find("every card printed: 1 cards of 1 documents"), std::string::npos) << f.output;
  }
}

}  // namespace
