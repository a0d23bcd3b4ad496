// The printer emulator in a long run, as a process of its own on a loopback address: its resident
// memory sampled at every tenth of a run of a million protocol requests (--requests=N) sent by
// four clients over kept-alive HTTP connections, and then while its USB front end is fed 256 MiB
// (--garbage-mib=N) of header blocks too long to be read, each followed by an empty line, after
// which a proper request on the same stream must still be answered. The journal keeps a window of
// recent requests in memory, so the figures stay flat; the request rate and the emulator's CPU are
// given beside them. A benchmark reports; it never fails for a slow machine.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchProgram.h"
#include "EmulatorProcess.h"
#include "RawHttp.h"

namespace {

long g_requests = 1000000;
long g_garbageMiB = 256;
std::string g_report;

constexpr char kAddress[] = "127.0.44.1";

// A second-generation discovery request, as the protocol library sends it.
std::string DiscoverRequest(const std::string& extraHeaders = {}) {
  const std::string envelope =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:TOVL2=\"urn:tovl:wsdl:2011-09-02\"><SOAP-ENV:Body><TOVL2:DiscoverPrinter><DiscoverPrinterInput>"
      "<includeActions>true</includeActions></DiscoverPrinterInput></TOVL2:DiscoverPrinter></SOAP-ENV:Body>"
      "</SOAP-ENV:Envelope>";
  return "POST / HTTP/1.1\r\nHost: printer\r\nContent-Type: application/soap+xml; charset=utf-8\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
}

struct Emulator {
  bench::EmulatorProcess process;
  std::string socket;
  std::string error;

  Emulator() {
    const std::string root = getenv("VLQ07_ROOT");
    const std::string scenario = root + "/printer.json";
    std::ofstream(scenario) << R"({"identity": {"options": ["TOVL2"]}, "actionMilliseconds": 0})" << '\n';
    socket = root + "/usb.sock";
    process.Start(bench::EmulatorProgramPath(), kAddress, 9100, scenario, error,
                  {"--usb-socket", socket, "--out", root + "/cards"});
  }
  static Emulator& Get() {
    static Emulator emulator;
    return emulator;
  }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_MillionRequests(benchmark::State& state) {
  Emulator& emulator = Emulator::Get();
  if (!emulator.error.empty()) {
    state.SkipWithError(emulator.error.c_str());
    return;
  }
  const std::string request = DiscoverRequest();
  for (auto _ : state) {
    std::atomic<long> sent{0}, failed{0};
    std::vector<long> rss;
    const double cpuBefore = emulator.process.CpuSeconds();
    rss.push_back(emulator.process.StatusKilobytes("VmRSS:"));
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
      clients.emplace_back([&] {
        bench::RawHttpClient client(kAddress, emulator.process.HttpPort());
        std::string reply;
        while (sent.fetch_add(1) < g_requests)
          if (!client.Exchange(request, reply) || client.Status() != 200) ++failed;
      });
    // The emulator's resident size at every tenth of the run.
    for (long tenth = 1; tenth <= 10; ++tenth) {
      while (sent.load() < g_requests * tenth / 10 && failed.load() < 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (failed.load() >= 1000) break;
      rss.push_back(emulator.process.StatusKilobytes("VmRSS:"));
    }
    for (auto& client : clients) client.join();
    const double wall = Seconds(std::chrono::steady_clock::now() - started);
    const double cpu = emulator.process.CpuSeconds() - cpuBefore;
    rss.push_back(emulator.process.StatusKilobytes("VmRSS:"));
    // The journal's window and the sequence of its last entry (requests over the whole run).
    std::string body;
    bench::HttpCall(kAddress, emulator.process.ControlPort(), "GET", "/journal", "", body);
    const nlohmann::json journal = nlohmann::json::parse(body, nullptr, false);
    const std::size_t window = journal.is_array() ? journal.size() : 0;
    const long lastSequence = window ? journal.back().value("sequence", -1L) : -1;

    state.counters["requests"] = static_cast<double>(g_requests);
    state.counters["failed"] = static_cast<double>(failed.load());
    state.counters["requests_per_second"] = static_cast<double>(g_requests) / wall;
    state.counters["emulator_cpu_s"] = cpu;
    state.counters["rss_first_tenth_kb"] = static_cast<double>(rss.size() > 1 ? rss[1] : -1);
    state.counters["rss_end_kb"] = static_cast<double>(rss.back());
    state.counters["journal_window"] = static_cast<double>(window);
    char line[200];
    std::snprintf(line, sizeof line,
                  "%ld requests (%ld failed) in %.1f s: %.0f requests/s, the emulator's CPU %.1f s; journal window "
                  "%zu entries, last sequence %ld\n",
                  g_requests, failed.load(), wall, static_cast<double>(g_requests) / wall, cpu, window, lastSequence);
    g_report += line;
    g_report += "emulator resident size (MiB) at start, each tenth, end:";
    for (long kb : rss) {
      std::snprintf(line, sizeof line, " %.1f", kb / 1024.0);
      g_report += line;
    }
    std::snprintf(line, sizeof line, "; peak %.1f (the journal's JSON answer above included)\n",
                  emulator.process.StatusKilobytes("VmHWM:") / 1024.0);
    g_report += line;
  }
}

// A connected Unix stream socket, or -1.
int ConnectUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool WriteAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void BM_UsbGarbage(benchmark::State& state) {
  Emulator& emulator = Emulator::Get();
  if (!emulator.error.empty()) {
    state.SkipWithError(emulator.error.c_str());
    return;
  }
  // 70 KiB without an empty line (beyond the 64 KiB the front end reads of a header block), then
  // one: each such block is answered 400 and the stream is taken up again after it.
  const std::string block = std::string(70 * 1024, 'x') + "\r\n\r\n";
  const long blocks = g_garbageMiB * 1024 * 1024 / static_cast<long>(block.size());
  for (auto _ : state) {
    const int fd = ConnectUnix(emulator.socket);
    if (fd < 0) {
      state.SkipWithError("the emulator's USB socket does not connect");
      return;
    }
    // The replies are read on a thread of their own, so that the emulator never waits on a full
    // socket; the reader stops at the proper request's answer.
    std::atomic<long> refusals{0};
    std::atomic<bool> answered{false};
    std::thread reader([&] {
      // Status lines are counted as they pass; the last 11 bytes are kept for a line cut
      // across two reads ("HTTP/1.1 400" is 12).
      std::string tail;
      char chunk[65536];
      for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        const std::string text = tail + std::string(chunk, static_cast<std::size_t>(n));
        for (std::size_t at = 0; (at = text.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
          if (at + 12 > text.size()) break;
          if (text.compare(at + 9, 3, "400") == 0) ++refusals;
          if (text.compare(at + 9, 3, "200") == 0) {
            answered = true;
            return;
          }
        }
        tail = text.substr(text.size() > 11 ? text.size() - 11 : 0);
      }
    });
    std::vector<long> rss{emulator.process.StatusKilobytes("VmRSS:")};
    const double cpuBefore = emulator.process.CpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    bool ok = true;
    for (long i = 0; ok && i < blocks; ++i) {
      ok = WriteAll(fd, block);
      if ((i + 1) % std::max(1L, blocks / 8) == 0) rss.push_back(emulator.process.StatusKilobytes("VmRSS:"));
    }
    ok = ok && WriteAll(fd, DiscoverRequest("Corvexa-TRX-ID: 1\r\n"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ok && !answered && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Until the emulator has read every block and answered the request after them.
    const double wall = Seconds(std::chrono::steady_clock::now() - started);
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    ::close(fd);
    const double cpu = emulator.process.CpuSeconds() - cpuBefore;
    state.counters["garbage_mib"] = static_cast<double>(g_garbageMiB);
    state.counters["refusals"] = static_cast<double>(refusals.load());
    state.counters["answered_after"] = answered ? 1 : 0;
    state.counters["mib_per_second"] = static_cast<double>(g_garbageMiB) / wall;
    char line[200];
    std::snprintf(line, sizeof line,
                  "USB garbage: %ld MiB in %ld over-long header blocks in %.1f s (%.0f MiB/s), %ld answered 400, "
                  "the request after them %s; the emulator's CPU %.1f s\n",
                  g_garbageMiB, blocks, wall, static_cast<double>(g_garbageMiB) / wall, refusals.load(),
                  answered ? "answered" : "NOT answered", cpu);
    g_report += line;
    g_report += "emulator resident size (MiB) at start and each eighth of the garbage:";
    for (long kb : rss) {
      std::snprintf(line, sizeof line, " %.1f", kb / 1024.0);
      g_report += line;
    }
    g_report += "\n";
  }
}

BENCHMARK(BM_MillionRequests)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UsbGarbage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchprogram::TakeOptions(argc, argv, {{"--requests=", &g_requests}, {"--garbage-mib=", &g_garbageMiB}});
  const benchprogram::ScratchRoot root("emulator-soak-bench");
  if (!root.Made()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::fputs(g_report.c_str(), stdout);
  benchmark::Shutdown();
  Emulator::Get().process.Stop();
  return 0;
}
