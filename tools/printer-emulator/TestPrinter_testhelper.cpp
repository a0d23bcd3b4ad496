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

TestPrinter::~TestPrinter() {
  if (IsRunning() && ::testing::Test::HasFailure())
    std::cout << "the printer " << Options().address << " received:\n" << Log().Dump();
}

void TestPrinter::Start(emulator::EmulatorOptions options) {
  StartEmulator(*this, std::move(options));
  // The failure is recorded; the test must not go on with a printer that is not there (its
  // queries would reach a model that does not exist).
  if (!IsRunning()) throw std::runtime_error("the test printer did not start");
}

}  // namespace emulatortest
