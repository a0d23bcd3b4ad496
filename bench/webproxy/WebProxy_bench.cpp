// Requests per second for GETs of the printer's dashboard page and of its 256 KiB image, through
// the printer's proxy (1 and 8 client threads, each on one kept-alive connection) and, for the
// same request bytes, straight to the monitor's relay with one relay connection per request (the
// same USB road without the proxy). The run ends with the ratio of the two at 1 thread and the
// p50 and p99 of the latency the proxy adds, measured in the same run.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "ForwardingTimeouts.h"
#include "HttpReverseProxy.h"
#include "MonitorUsbPort.h"
#include "SimpleCommProxy.h"
#include "SimpleCommServer.h"
#include "common/SimpleCommHeader.h"

namespace {

constexpr char kAddress[] = "127.0.41.9";
const char* const kPaths[] = {"/index.html", "/images/printer.png"};

struct Setup {
  bench::EmulatorProcess emulator;
  std::shared_ptr<CUsbTransactionExecutor> executor;
  std::unique_ptr<CSimpleCommServer> relay;
  std::unique_ptr<usb_web_proxy::HttpReverseProxy> proxy;
  int proxyPort = 0;
  std::string error;

  Setup() {
    char folder[] = "/tmp/vlq07-webproxy-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
      error = "no temporary folder";
      return;
    }
    ::setenv("VLQ07_ROOT", folder, 1);
    const std::string socket = std::string(folder) + "/usb.sock";
    const std::string scenario = std::string(folder) + "/printer.json";
    std::ofstream(scenario) << R"({"actionMilliseconds": 0})" << '\n';
    if (!emulator.Start(bench::EmulatorProgramPath(), kAddress, 9100, scenario, error, {"--usb-socket", socket}))
      return;
    executor = bench::OpenMonitorUsbPort(u"USB001", socket, u"USB\\VID_0F3E&PID_0100\\BENCHWEB", error);
    if (!executor) return;
    relay = std::make_unique<CSimpleCommServer>(u"USB001", executor);
    if (!relay->Start()) {
      error = "the relay does not start";
      return;
    }
    proxy = std::make_unique<usb_web_proxy::HttpReverseProxy>(
        kAddress, 8631, usb_web_proxy::BackendTarget{"BENCHWEB", "localhost", relay->GetPort(), 80, "bench"},
        usb_web_proxy::HttpReverseProxy::PortRange{8631, 8730}, usb_web_proxy::SelectBackendPort);
    const auto started = proxy->Start();
    if (!started.ok) error = "the proxy does not start";
    proxyPort = started.port;
  }

  static Setup& Get() {
    static Setup setup;
    return setup;
  }
};

// What the proxy sends on for a GET of the path, sent straight to the relay.
std::string RelayRequest(const char* path) {
  return std::string("GET ") + path +
         " HTTP/1.1\r\nAccept: */*\r\nHost: localhost:80\r\nUser-Agent: cpp-httplib/0.11.4\r\n\r\n";
}

// A GET through the proxy whose body is received into one buffer of the announced length, as the
// relay's reply is read on the straight road (the library's own body grows by doubling, and in
// the trimmed main heap every request then pays its page faults again); the status, or 0.
int ProxyGet(httplib::Client& client, const char* path, std::string& body) {
  body.clear();
  const auto result = client.Get(
      path,
      [&body](const httplib::Response& response) {
        const std::string length = response.get_header_value("Content-Length");
        if (!length.empty()) body.reserve(std::min<std::size_t>(std::strtoull(length.c_str(), nullptr, 10), MAX_FRAME));
        return true;
      },
      [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
  return result ? result->status : 0;
}

bool Direct(const std::string& request) {
  SimpleCommProxy relay("127.0.0.1", Setup::Get().relay->GetPort());
  relay.connect();
  const std::string reply = relay.exchange(80, request, 10000);
  relay.close();
  return reply.rfind("HTTP/1.1 200", 0) == 0;
}

void BM_ThroughProxy(benchmark::State& state) {
  Setup& s = Setup::Get();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const char* path = kPaths[state.range(0)];
  httplib::Client client(kAddress, s.proxyPort);
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  std::size_t bytes = 0;
  std::string body;
  for (auto _ : state) {
    if (ProxyGet(client, path, body) != 200) {
      state.SkipWithError("a request through the proxy failed");
      break;
    }
    bytes += body.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(path);
}

void BM_StraightToRelay(benchmark::State& state) {
  Setup& s = Setup::Get();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const char* path = kPaths[state.range(0)];
  const std::string request = RelayRequest(path);
  for (auto _ : state) {
    if (!Direct(request)) {
      state.SkipWithError("a request to the relay failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(path);
}

BENCHMARK(BM_ThroughProxy)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_StraightToRelay)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// Requests at 1 thread, one after the other, each way in turn: the ratio of the rates and the
// latency the proxy adds.
void CompareAtOneThread() {
  Setup& s = Setup::Get();
  if (!s.error.empty()) return;
  constexpr int kRounds = 300;
  for (const char* path : kPaths) {
    httplib::Client client(kAddress, s.proxyPort);
    client.set_keep_alive(true);
    const std::string request = RelayRequest(path);
    std::vector<double> proxied, direct;
    std::string body;
    for (int i = 0; i < kRounds; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      const int status = ProxyGet(client, path, body);
      auto t1 = std::chrono::steady_clock::now();
      Direct(request);
      auto t2 = std::chrono::steady_clock::now();
      if (status != 200) return;
      proxied.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      direct.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    double sumP = 0, sumD = 0;
    for (double v : proxied) sumP += v;
    for (double v : direct) sumD += v;
    std::printf("%-20s proxy/relay rate ratio %.2f (need >= 0.80); added latency p50 %.0f us, p99 %.0f us\n", path,
                sumD / sumP, Percentile(proxied, 0.5) - Percentile(direct, 0.5),
                Percentile(proxied, 0.99) - Percentile(direct, 0.99));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  CompareAtOneThread();
  benchmark::Shutdown();
  Setup& s = Setup::Get();
  if (s.proxy) s.proxy->Stop();
  if (s.relay) s.relay->Stop();
  return 0;
}
