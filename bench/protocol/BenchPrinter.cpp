#include "BenchPrinter.h"

#include <malloc.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "PrinterModel.h"
#include "tovlTovl2Proxy.h"

namespace bench {

namespace {

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

BenchMachineRoot::BenchMachineRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vlq07-bench-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return;
    path_ = folder;
    setenv("VLQ07_ROOT", path_.c_str(), 1);
}

BenchMachineRoot::~BenchMachineRoot() {
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

BenchPrinter::BenchPrinter(const std::string& address) : address_(address) {
    emulator::EmulatorOptions options;
    options.address = address;
    options.httpsPort = -1;
    options.scenario.identity.options = {"TOVL2"};
    options.scenario.actionMilliseconds = 0;
    if (!emulator_.Start(options, error_)) {
        if (error_.empty())
            error_ = "the printer emulator did not start on " + address;
        return;
    }
    emulator::ConditionRecord notice;
    notice.code = 10;
    notice.severity = 5;
    notice.module = "Printer";
    emulator_.Model().RaiseCondition(notice);
}

BenchPrinter::~BenchPrinter() { emulator_.Stop(); }

std::string BenchPrinter::Endpoint() const {
    return "http://" + address_ + ":" + std::to_string(emulator_.HttpPort());
}

bool BenchPrinter::WaitUntilIdle() {
    emulator::StatusQuery query;
    query.includeConditions = false;
    query.includeCounters = false;
    query.includeSupplies = false;
    query.includeSettings = false;
    query.jobHistory = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (emulator_.Model().WaitForStatus(query).jobs.empty())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

std::unique_ptr<Tovl2Proxy> MakeBareProxy(const std::string& endpoint) {
    return std::make_unique<Tovl2Proxy>(endpoint.c_str(), SOAP_ENC_MTOM | SOAP_IO_KEEPALIVE);
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }

double ThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }

double WallSeconds() { return Seconds(CLOCK_MONOTONIC); }

std::string ExampleCardFile(const std::string& name) {
    std::ifstream in(std::string(VLQ07_SOURCE_DIR) + "/examples/card/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bench
