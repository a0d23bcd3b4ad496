#include "testsupport/TestRoot.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace {

struct Root {
  std::string path;
  pid_t owner;
  Root() : owner(::getpid()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlq07-test-XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a test machine root");
    path = templ;
    ::setenv("VLQ07_ROOT", path.c_str(), 1);
  }
  ~Root() {
    // Only the process that made the root removes it (a forked child must not).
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

std::string SourceFolder() {
  const char* src = std::getenv("VLQ07_SOURCE");
  return src && *src ? src : VLQ07_SOURCE_DIR;
}

}  // namespace testsupport
