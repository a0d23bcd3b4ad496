// print_memory_bench: the peak resident memory of `./run print`'s program (vlq07-print-card, the
// print system, the filters, the language monitor and the printer emulator in one process) for a
// one-page document, a 200-page one and a package of 40 parts that inflate to 250 MiB each (which
// the print system's package reader refuses), each printed over the network port on a loopback
// address of this run, with the program's exit status and time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PrintRoad.h"
#include "RoadDocuments.h"

namespace {

namespace fs = std::filesystem;

struct Figures {
  int status = -1;
  long peakKiB = 0;
  double seconds = 0;
};

Figures PrintAlone(const std::string& tool, const std::string& document, const std::string& address,
                   const std::string& root) {
  Figures f;
  std::fflush(stdout);  // the child's standard output starts empty
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("VLQ07_ROOT", root.c_str(), 1);
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    ::execl(tool.c_str(), tool.c_str(), document.c_str(), "--network", "--quiet", "--address", address.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  f.peakKiB = usage.ru_maxrss;
  return f;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: print_memory_bench\n"
        "  Prints a one-page, a 200-page and a 40-part inflating document with vlq07-print-card,\n"
        "  each in a process of its own, and shows each process's peak resident memory.\n");
    return 0;
  }
  char folder[] = "/tmp/vlq07-memory-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string bin = fs::absolute(argv[0]).parent_path().string();
  const std::string examples = std::string(VLQ07_SOURCE_DIR) + "/examples/";
  std::string photo, tenCards, error;
  if (!printroad::LoadDocument(examples + "photo-id", photo, error) ||
      !printroad::LoadDocument(examples + "ten-cards", tenCards, error)) {
    std::fprintf(stderr, "print_memory_bench: %s\n", error.c_str());
    return 1;
  }
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"1 page (photo-id)", photo},
      {"200 pages (ten-cards' pages in turn)", printroad::ManyPages(tenCards, 200)},
      {"40 parts of 250 MiB, refused", printroad::InflatingPackage(40, 250)}};
  const int pid = static_cast<int>(::getpid());
  const std::string address = "127.0." + std::to_string(1 + pid % 250) + "." + std::to_string(2 + (pid / 250) % 250);
  int failures = 0;
  std::printf("%-40s %12s %8s %6s\n", "document", "peak RSS", "time", "exit");
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const std::string path = std::string(folder) + "/document-" + std::to_string(i) + ".xps";
    if (!Write(path, documents[i].second)) return 1;
    const Figures f = PrintAlone(bin + "/vlq07-print-card", path, address, std::string(folder) + "/root");
    std::printf("%-40s %9ld MB %6.1f s %6d\n", documents[i].first.c_str(), f.peakKiB / 1024, f.seconds, f.status);
    // The refused package ends with 1; a crash or a killed program is a failure of the run.
    if (f.status < 0 || f.status > 1) ++failures;
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return failures ? 1 : 0;
}
