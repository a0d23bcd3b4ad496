#include "TestPrinter_testhelper.h"

#include <gtest/gtest.h>

#include <iostream>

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

void TestPrinter::Start(emulator::EmulatorOptions options) { StartEmulator(*this, std::move(options)); }

}  // namespace emulatortest
