#include "TestPrinter_testhelper.h"

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>

#include "EmulatorTestSupport.h"
#include "Journal.h"

namespace emulatortest {

TestPrinter::TestPrinter() { Start(); }

TestPrinter::TestPrinter(emulator::EmulatorOptions options) { Start(std::move(options)); }

TestPrinter::TestPrinter(Deferred) {}

TestPrinter::~TestPrinter() { Stop(); }

void TestPrinter::Start(emulator::EmulatorOptions options) {
  if (options.dashboardPort == -1) options.dashboardPort = 0;
  if (options.controlPort == -1) options.controlPort = 0;
  std::string error;
  const bool started = emulator::PrinterEmulator::Start(TestAddress(), std::move(options), error);
  EXPECT_TRUE(started) << error;
  // The test must not go on with a printer that is not there: its queries would reach parts
  // that do not exist. gtest reports the exception and ends the test.
  if (!started) throw std::runtime_error("the test printer did not start: " + error);
}

void TestPrinter::Restart(const std::function<void(emulator::EmulatorOptions&)>& change) {
  if (!IsRunning()) {
    ADD_FAILURE() << "a restart of a printer that is not running";
    throw std::runtime_error("the test printer is not running");
  }
  emulator::EmulatorOptions options = Options();
  if (change) change(options);
  Stop();
  Start(std::move(options));
}

void TestPrinter::Stop() {
  if (IsRunning() && ::testing::Test::HasFailure())
    std::cout << "the printer " << Options().address << " received:\n" << Log().Dump();
  emulator::PrinterEmulator::Stop();
}

emulator::EmulatorOptions UsbOnlyOptions(const std::string& usbSocket) {
  emulator::EmulatorOptions options;
  options.httpPort = -1;
  options.httpsPort = -1;
  options.usbSocket = usbSocket;
  return options;
}

}  // namespace emulatortest
