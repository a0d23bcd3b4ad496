// Cards through the loaded language monitor: the print system stand-in of this process loads
// libvlq07mon.so as the driver's monitor and opens a USB port (over the emulator's USB socket) and
// a Standard TCP/IP port (on the emulator's address); each job is a document of card records and
// their packages, spooled through the queue and handed to WritePort in chunks of varying size.
// The emulator runs as a process of its own (one per port, actions done at once), so that its CPU
// is never counted as the monitor's. Measured:
// - card throughput: the time from the first WritePrinter of a document of N one-sided cards until
//   the emulator has finished the N-th card, in cards per second, beside the same N card sides
//   printed through the protocol library's print job object alone (start, side, end each) to the
//   network port's emulator;
// - an idle port's CPU: both ports open without jobs for a fixed period (--idle-seconds, 60 by
//   default), the process's user and system time from getrusage, and each thread's from
//   /proc/self/task with the system call it waits in (the threads carry no names of their own).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchProgram.h"
#include "CardSideBuilder.h"
#include "CardStream.h"
#include "EmulatorProcess.h"
#include "IPrintJob.h"
#include "MonitorEntry.h"
#include "TovlLibrary.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

using spooler::SpoolerService;
using spooler::SpoolerStore;

long g_cardsPerJob = 20;
long g_idleSeconds = 60;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string BinaryFolder() {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path().string();
}

// One port of the spooler's queue and the emulator process behind it.
struct Port {
  Port(std::u16string queueName, std::string loopbackAddress)
      : queue(std::move(queueName)), address(std::move(loopbackAddress)) {}
  std::u16string queue;
  std::string address;
  std::string outputFolder;
  std::string socket;  // USB only
  bench::EmulatorProcess emulator;
  int cardsFinished = 0;  // the cards the emulator has finished, as last counted

  // Counts on from the last card found finished (the emulator numbers its cards from 1).
  int CountFinished() {
    for (;;) {
      char name[32];
      std::snprintf(name, sizeof name, "/card-%04d/summary.json", cardsFinished + 1);
      if (ReadFile(outputFolder + name).find("\"finished\": true") == std::string::npos) return cardsFinished;
      ++cardsFinished;
    }
  }
};

// The spooler with the two queues of the driver, one on each port, and their emulators.
struct Rig {
  Port usb{u"Orvanta USB", "127.0.43.1"};
  Port network{u"Orvanta network", "127.0.43.2"};
  std::string error;
  std::string color, black;  // the sample card's panels
  std::string package;       // one card side: the two panels and a manifest

  Rig() {
    const std::string root = getenv("VLQ07_ROOT");
    const std::string scenario = root + "/printer.json";
    std::ofstream(scenario) << R"({"actionMilliseconds": 0})" << '\n';
    usb.socket = root + "/usb.sock";
    for (Port* port : {&usb, &network}) {
      port->outputFolder = root + "/cards-" + port->address;
      std::vector<std::string> extra = {"--out", port->outputFolder};
      if (!port->socket.empty()) extra.insert(extra.end(), {"--usb-socket", port->socket});
      if (!port->emulator.Start(bench::EmulatorProgramPath(), port->address, 9100, scenario, error, extra)) return;
    }
    // The print worker compares the monitor's version with the user interface module's in the
    // driver directory: the stand-in of this build is put there.
    WCHAR folder[MAX_PATH] = {};
    DWORD needed = 0;
    GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
    const std::string driverFolder = win32::MapPath(std::u16string_view(folder)) + "/3";
    std::filesystem::create_directories(driverFolder);
    std::error_code copyError;
    std::filesystem::copy_file(BinaryFolder() + "/libvlq07UiStandIn.so", driverFolder + "/libvlq07ui.so",
                               std::filesystem::copy_options::overwrite_existing, copyError);
    if (copyError) {
      error = "the user interface stand-in cannot be installed: " + copyError.message();
      return;
    }
    if (spooler::RegisterLanguageMonitor(kLanguageMonitorName, kLanguageMonitorModule) != ERROR_SUCCESS) {
      error = "the language monitor cannot be registered";
      return;
    }
    spooler::DriverRecord driver;
    driver.name = u"Orvanta";
    driver.monitor = kLanguageMonitorName;
    if (SpoolerStore::AddDriver(driver) != ERROR_SUCCESS) {
      error = "the driver cannot be added";
      return;
    }
    const std::u16string usbPort = u"USB001";
    const std::u16string tcpPort = u"IP_" + win32::Utf8ToUtf16(network.address);
    if (spooler::AddUsbPort(usbPort, win32::Utf8ToUtf16(usb.socket), u"USB\\VID_0F3E&PID_0100\\BENCH01") !=
            ERROR_SUCCESS ||
        spooler::AddTcpPort(tcpPort, win32::Utf8ToUtf16(network.address), 9100, u"") != ERROR_SUCCESS) {
      error = "the ports cannot be added";
      return;
    }
    for (const auto& [queueName, portName] : {std::pair{usb.queue, usbPort}, std::pair{network.queue, tcpPort}}) {
      spooler::PrinterRecord queue;
      queue.name = queueName;
      queue.ports = portName;
      queue.driver = u"Orvanta";
      queue.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
      if (SpoolerStore::AddPrinter(queue) != ERROR_SUCCESS) {
        error = "the queues cannot be added";
        return;
      }
    }
    spooler::SpoolerOptions options;
    options.serveSocket = false;
    options.closeRetryMs = 60000;
    if (SpoolerService::Start(options) != ERROR_SUCCESS) {
      error = "the print system does not start";
      return;
    }
    const std::string examples = VLQ07_SOURCE_DIR "/examples/card/";
    color = ReadFile(examples + "Color.png");
    black = ReadFile(examples + "K.png");
    package =
        cardstream::BuildCardPackage({{"Color.png", color},
                                      {"K.png", black},
                                      {"manifest.xml", cardstream::ManifestXml({{"Color.png"}, {"K.png"}}, false, 0)}});
  }
  ~Rig() {
    SpoolerService::Stop();
    usb.emulator.Stop();
    network.emulator.Stop();
  }

  static std::unique_ptr<Rig>& Instance() {
    static std::unique_ptr<Rig> rig;
    return rig;
  }
  // Started on the first use and kept for every benchmark of the run.
  static Rig& Get() {
    if (!Instance()) Instance() = std::make_unique<Rig>();
    return *Instance();
  }
};

// Spools one document; false when the print system refuses it.
bool Submit(const std::u16string& queue, const std::string& data) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  if (!OpenPrinterW(queue.c_str(), &h, &defaults)) return false;
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Cards"), nullptr, const_cast<LPWSTR>(u"RAW")};
  bool ok = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)) != 0;
  for (std::size_t done = 0; ok && done < data.size();) {
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(65536, data.size() - done)), written = 0;
    ok = WritePrinter(h, const_cast<char*>(data.data() + done), n, &written) && written > 0;
    done += written;
  }
  ok = ok && EndDocPrinter(h);
  ClosePrinter(h);
  return ok;
}

// Prints a document of `cards` one-sided cards and waits until the emulator has finished them
// (at most 30 s a card); false on failure or time-out.
// With figures asked for: the longest time between two cards found finished after the first (a
// card that waits for something the others do not shows there), and the time from the document's
// first write until the first card was found finished, summed.
struct CardTimes {
  double longestGapMs = 0;
  double firstCardMs = 0;
};

bool PrintCards(Port& port, const std::string& package, int cards, std::string& error, CardTimes* times = nullptr) {
  std::string stream;
  for (int i = 0; i < cards; ++i) stream += cardstream::StreamBytes(cardstream::CardRecord(package.size()), package);
  const int target = port.CountFinished() + cards;
  const auto submitted = std::chrono::steady_clock::now();
  if (!Submit(port.queue, stream)) {
    error = "the print system refused the document";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * cards);
  int seen = port.cardsFinished;
  auto last = std::chrono::steady_clock::now();
  bool first = true;
  while (port.CountFinished() < target) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "the printer finished " + std::to_string(port.cardsFinished) + " of " + std::to_string(target) +
              " cards in time";
      return false;
    }
    if (port.cardsFinished != seen) {
      const auto now = std::chrono::steady_clock::now();
      const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
      if (times && first) times->firstCardMs += ms(submitted, now);
      if (times && !first) times->longestGapMs = std::max(times->longestGapMs, ms(last, now));
      first = false;
      last = now;
      seen = port.cardsFinished;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void CardThroughput(benchmark::State& state, bool usb) {
  Rig& rig = Rig::Get();
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  Port& port = usb ? rig.usb : rig.network;
  std::string error;
  // The port's first job reads the printer and starts the worker's connection: not measured.
  if (!PrintCards(port, rig.package, 1, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double seconds = 0;
  CardTimes times;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (!PrintCards(port, rig.package, g_cardsPerJob, error, &times)) {
      state.SkipWithError(error.c_str());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  state.counters["cards_per_job"] = g_cardsPerJob;
  state.counters["package_bytes"] = static_cast<double>(rig.package.size());
  state.counters["longest_gap_ms"] = times.longestGapMs;
  state.counters["first_card_ms"] = times.firstCardMs / static_cast<double>(state.iterations());
  state.counters["cards_per_second"] = static_cast<double>(state.iterations() * g_cardsPerJob) / seconds;
}

// The same card sides through the print job object of the protocol library, with nothing of the
// monitor: each a printer job of its own (start, the side's two panels, end), to the network
// port's emulator, until the emulator has finished them.
void CardThroughputLibrary(benchmark::State& state) {
  Rig& rig = Rig::Get();
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  Port& port = rig.network;
  std::string address = port.address, client = "{5C1D7E90-2A4B-4F36-8E0D-9B7A6C3F1E24}";
  IPrintJob* job = GetPrintJob(address.data(), client.data(), nullptr);
  std::vector<CardPanel> panels = {MakePanel(PanelColor, rig.color), MakePanel(PanelMonochromeText, rig.black)};
  const CardSideJob side = MakeSide(panels);
  std::uint32_t jobId = 5000;
  const auto printSide = [&] {
    std::uint32_t result =
        job->StartJob(++jobId, 1, "", false, true, false, false, "1", false, false, false, 0, 0, 0, false, 0);
    if (result == 0) result = job->PrintCardSide(side);
    if (result == 0) result = job->EndJob();
    return result;
  };
  std::string error;
  double seconds = 0;
  if (const std::uint32_t result = printSide()) error = "the first card failed with " + std::to_string(result);
  for (auto _ : state) {
    if (!error.empty()) break;
    const int target = port.CountFinished() + g_cardsPerJob;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < g_cardsPerJob && error.empty(); ++i)
      if (const std::uint32_t result = printSide()) error = "a card failed with " + std::to_string(result);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * g_cardsPerJob);
    while (error.empty() && port.CountFinished() < target) {
      if (std::chrono::steady_clock::now() > deadline) error = "the printer did not finish the cards in time";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  job->Disconnect();
  job->Release();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["cards_per_job"] = g_cardsPerJob;
  state.counters["cards_per_second"] = static_cast<double>(state.iterations() * g_cardsPerJob) / seconds;
}

// One thread's CPU seconds (user and system) and the system call it is in, from /proc.
struct ThreadFigure {
  double cpu = 0;
  std::string waitsIn;
};

std::string SyscallName(const std::string& syscallLine) {
  static const std::map<long, const char*> names = {
      {0, "read"},          {1, "write"},      {7, "poll"},     {23, "select"},       {35, "nanosleep"},
      {43, "accept"},       {45, "recvfrom"},  {47, "recvmsg"}, {202, "futex"},       {230, "clock_nanosleep"},
      {232, "epoll_wait"},  {270, "pselect6"}, {271, "ppoll"},  {281, "epoll_pwait"}, {288, "accept4"},
      {441, "epoll_pwait2"}};
  if (syscallLine.empty() || syscallLine == "running\n") return "running";
  const long number = std::atol(syscallLine.c_str());
  const auto found = names.find(number);
  return std::string("waiting in ") + (found != names.end() ? found->second : "syscall " + std::to_string(number));
}

std::map<int, ThreadFigure> ThreadFigures() {
  std::map<int, ThreadFigure> figures;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const int tid = std::atoi(entry.path().filename().c_str());
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index)
      if (index == 14 || index == 15) ticks += std::atof(field.c_str());
    ThreadFigure& figure = figures[tid];
    figure.cpu = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    // The scheduler's own count, in nanoseconds, where the kernel keeps it: finer than the ticks.
    const std::string schedstat = ReadFile(entry.path().string() + "/schedstat");
    if (!schedstat.empty()) figure.cpu = std::atof(schedstat.c_str()) * 1e-9;
    figure.waitsIn = SyscallName(ReadFile(entry.path().string() + "/syscall"));
  }
  return figures;
}

double RusageSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

std::string g_idleReport;

void IdlePortsCpu(benchmark::State& state) {
  Rig& rig = Rig::Get();
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  const int self = static_cast<int>(gettid());
  for (auto _ : state) {
    const std::map<int, ThreadFigure> before = ThreadFigures();
    const double processBefore = RusageSeconds();
    const double emulatorsBefore = rig.usb.emulator.CpuSeconds() + rig.network.emulator.CpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(g_idleSeconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double process = RusageSeconds() - processBefore;
    const double emulators = rig.usb.emulator.CpuSeconds() + rig.network.emulator.CpuSeconds() - emulatorsBefore;
    const std::map<int, ThreadFigure> after = ThreadFigures();
    state.counters["seconds"] = wall;
    state.counters["process_cpu_ms"] = 1000 * process;
    state.counters["process_cpu_percent"] = 100 * process / wall;
    state.counters["emulators_cpu_ms"] = 1000 * emulators;
    state.counters["threads"] = static_cast<double>(after.size());
    char line[160];
    std::snprintf(line, sizeof line,
                  "idle ports (USB and network open, no job) over %.1f s: process %.1f ms CPU (%.3f %%), %zu "
                  "threads; the two emulators %.1f ms\n",
                  wall, 1000 * process, 100 * process / wall, after.size(), 1000 * emulators);
    g_idleReport = line;
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [tid, figure] : after) {
      if (tid == self) continue;
      const auto old = before.find(tid);
      const double used = figure.cpu - (old != before.end() ? old->second.cpu : 0);
      std::snprintf(line, sizeof line, "  thread %d: %.2f ms CPU, now %s\n", tid, 1000 * used, figure.waitsIn.c_str());
      rows.emplace_back(used, line);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& row : rows) g_idleReport += row.second;
  }
}

BENCHMARK_CAPTURE(CardThroughput, Usb, true)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(CardThroughput, Network, false)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CardThroughputLibrary)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IdlePortsCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred) {
        const auto rate = run.counters.find("cards_per_second");
        if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchprogram::TakeOptions(argc, argv, {{"--cards=", &g_cardsPerJob}, {"--idle-seconds=", &g_idleSeconds}});
  const benchprogram::ScratchRoot root("monitor-print-bench");
  if (!root.Made()) return 1;
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, rate] : reporter.rates)
    std::printf("%s: %.2f cards/s (%ld cards a job)\n", name.c_str(), rate, g_cardsPerJob);
  // The monitor's rates over the print job object's alone.
  double library = 0;
  for (const auto& [name, rate] : reporter.rates)
    if (name.rfind("CardThroughputLibrary", 0) == 0) library = rate;
  if (library > 0)
    for (const auto& [name, rate] : reporter.rates)
      if (name.rfind("CardThroughput/", 0) == 0)
        std::printf("%s / the print job object alone: %.2f\n", name.c_str(), rate / library);
  std::fputs(g_idleReport.c_str(), stdout);
  benchmark::Shutdown();
  Rig::Instance().reset();
  return 0;
}
