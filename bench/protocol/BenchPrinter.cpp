/*
 * Runs one emulator process per address and asks it over its HTTP control port what the benchmarks
 * need to know, such as whether its jobs are done. A start writes the scenario file, launches the
 * process and posts one condition; the first step that fails leaves its text in the printer's
 * error for callers to check. The scenario goes under VLQ07_ROOT, so a machine root meant to hold
 * it has to exist before the first printer is asked for. The remaining functions read clocks, the
 * heap and the process's own sockets.
 */
#include "BenchPrinter.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "RawHttp.h"
#include "tovlTovl2Proxy.h"

namespace bench {

namespace {

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The printer's job states that end a job (succeeded, cancelled, failed).
bool JobFinished(int state) { return state == 11 || state == 12 || state == 13; }

// Owns the printers by address; the function-local static is built on the first call, whatever the
// order in which other statics are set up.
std::map<std::string, std::unique_ptr<BenchPrinter>>& Printers() {
  static std::map<std::string, std::unique_ptr<BenchPrinter>> printers;
  return printers;
}

// The scenario every benchmark printer runs: second generation, actions done at once.
std::string ScenarioFile(std::string& error) {
  const char* root = std::getenv("VLQ07_ROOT");
  const std::string path = std::string(root != nullptr ? root : "/tmp") + "/bench-printer.json";
  std::ofstream out(path, std::ios::trunc);
  out << R"({"identity": {"options": ["TOVL2"]}, "actionMilliseconds": 0})" << '\n';
  // The flush forces the text out, so a failed open or write shows up here and not later as a
  // scenario the emulator cannot read.
  if (!out.flush()) error = "the printer scenario " + path + " cannot be written";
  return path;
}

}  // namespace

BenchMachineRoot::BenchMachineRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vlq07-bench-XXXXXX";
  // mkdtemp writes the real name over the X's in the string's own buffer; on failure path_ stays
  // empty and the environment is left as it was.
  if (mkdtemp(folder.data()) == nullptr) return;
  path_ = folder;
  setenv("VLQ07_ROOT", path_.c_str(), 1);
}

BenchMachineRoot::~BenchMachineRoot() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

BenchPrinter& BenchPrinter::At(const std::string& address) {
  // The index inserts a null pointer for an address seen for the first time, so null means that no
  // start was tried yet.
  std::unique_ptr<BenchPrinter>& printer = Printers()[address];
  // A printer that did not start is not tried again: its error stands for every run there.
  if (printer == nullptr) printer.reset(new BenchPrinter(address));
  return *printer;
}

// Destroys the printers, so references handed out by At end here; a later At for the same address
// starts a new one.
void BenchPrinter::StopAll() { Printers().clear(); }

BenchPrinter::BenchPrinter(const std::string& address) : address_(address) {
  const std::string scenario = ScenarioFile(error_);
  if (!error_.empty()) return;
  if (!process_.Start(EmulatorProgramPath(), address, kProtocolPort, scenario, error_)) return;
  std::string body;
  if (Control("POST", "/conditions", R"({"code": 10, "severity": 5, "module": "Printer"})", body) != 200) {
    error_ = "the printer emulator on " + address + " took no condition: " + body;
    process_.Stop();
  }
}

int BenchPrinter::Control(const std::string& method, const std::string& path, const std::string& json,
                          std::string& body) {
  return HttpCall(address_, process_.ControlPort(), method, path, json, body);
}

std::string BenchPrinter::Endpoint() const { return "http://" + address_ + ":" + std::to_string(process_.HttpPort()); }

bool BenchPrinter::ClearJournal() {
  std::string body;
  return Control("DELETE", "/journal", "", body) == 200;
}

bool BenchPrinter::WaitUntilIdle() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string body;
    if (Control("GET", "/status", "", body) == 200) {
      // With exceptions turned off, a body that is not JSON becomes a discarded value, which is no
      // object and so counts as not idle yet.
      const nlohmann::json status = nlohmann::json::parse(body, nullptr, false);
      bool idle = status.is_object() && status.contains("jobs") && status["jobs"].is_array();
      // An empty job list counts as idle; a job without a state reads as 0, which is unfinished.
      if (idle)
        for (const auto& job : status["jobs"]) idle = idle && JobFinished(job.value("state", 0));
      if (idle) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

int BenchPrinter::CardsPrinted() {
  std::string body;
  if (Control("GET", "/status", "", body) != 200) return -1;
  const nlohmann::json status = nlohmann::json::parse(body, nullptr, false);
  return status.is_object() ? status.value("cards", -1) : -1;
}

std::unique_ptr<Tovl2Proxy> MakeBareProxy(const std::string& endpoint) {
  return std::make_unique<Tovl2Proxy>(endpoint.c_str(), SOAP_ENC_MTOM | SOAP_IO_KEEPALIVE);
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }

double ThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }

double WallSeconds() { return Seconds(CLOCK_MONOTONIC); }

int LocalPortTo(const std::string& address, int port) {
  in_addr wanted{};
  if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) return 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  int found = 0;
  while (const dirent* entry = readdir(fds)) {
    // The entries . and .. turn into 0, which can be a real descriptor, so the name's first
    // character is tested before the socket is asked.
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9' ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
        peer.sin_addr.s_addr != wanted.s_addr || ntohs(peer.sin_port) != port)
      continue;
    sockaddr_in local{};
    size = sizeof local;
    // With several connections to the same address and port, the last one listed wins.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) found = ntohs(local.sin_port);
  }
  closedir(fds);
  return found;
}

std::string ExampleCardFile(const std::string& name) {
  std::ifstream in(std::string(VLQ07_SOURCE_DIR) + "/examples/card/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bench
