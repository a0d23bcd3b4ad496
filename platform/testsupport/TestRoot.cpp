/*
 * The first call of TestMachineRoot makes a unique folder and exports it as VLQ07_ROOT, which
 * processes started later inherit. The root is a function-local static, so its destructor runs at
 * normal process exit: it kills the services still running under the root, then deletes the folder
 * unless VLQ07_KEEP_TEST_ROOT is set. Temporary folders are made inside the root and go with it.
 */
#include "testsupport/TestRoot.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

namespace {

// Ends the services of the root that still run (their running state names their process, which
// must run under this root): a test's services never outlive it.
void StopServicesOf(const std::string& root) {
  std::error_code ec;
  // With the error code, a missing services folder gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(root + "/services", ec)) {
    if (entry.path().extension() != ".state") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find("\"pid\":");
    if (at == std::string::npos) continue;
    // The 6 skips the characters of "pid": with its quotes and colon; strtol then passes over
    // blanks.
    const long pid = std::strtol(text.c_str() + at + 6, nullptr, 10);
    // Text without a number parses as 0, and kill with 0 or a negative id would signal whole
    // process groups.
    if (pid <= 1) continue;
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    bool ours = false;
    // The entries are NUL-separated. Requiring this root's exact entry spares an unrelated process
    // that has since been given the same id.
    for (std::string var; std::getline(environ, var, '\0');) ours = ours || var == "VLQ07_ROOT=" + root;
    if (ours) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

struct Root {
  std::string path;
  pid_t owner;
  Root() : owner(::getpid()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, so templ then holds the real path.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlq07-test-XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a test machine root");
    path = templ;
    ::setenv("VLQ07_ROOT", path.c_str(), 1);
  }
  ~Root() {
    // Only the process that made the root removes it (a forked child must not).
    if (::getpid() == owner) StopServicesOf(path);
    if (::getpid() == owner && !std::getenv("VLQ07_KEEP_TEST_ROOT")) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

Root& TheRoot() {
  static Root root;
  return root;
}

}  // namespace

const std::string& TestMachineRoot() { return TheRoot().path; }

std::string MakeTempFolder(const std::string& hint) {
  static std::atomic<int> counter{0};
  std::string folder = TestMachineRoot() + "/" + hint + "-" + std::to_string(++counter);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string BinaryFolder() {
  const char* bin = std::getenv("VLQ07_BIN");
  return bin && *bin ? bin : VLQ07_BINARY_DIR;
}

std::string TestOutputFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
  std::filesystem::path folder = std::filesystem::path(VLQ07_TEST_OUTPUT) / name;
  std::filesystem::create_directories(folder);
  return folder.string();
}

std::string SourceFolder() {
  const char* src = std::getenv("VLQ07_SOURCE");
  return src && *src ? src : VLQ07_SOURCE_DIR;
}

}  // namespace testsupport
