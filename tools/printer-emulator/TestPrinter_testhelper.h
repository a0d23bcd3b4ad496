// The printer of a test: the emulator, embedded on the test's own loopback address
// (emulatortest::TestAddress()) with free dashboard and control ports, and its journal printed
// when the test fails, so the failure shows what the printer received.
//
//   emulatortest::TestPrinter printer;        // started with the default options
//   emulatortest::TestPrinter usb(options);   // started with these options
//   emulatortest::TestPrinter later(emulatortest::TestPrinter::NotStarted);
//   later.Start(options);                     // when the test has made its options
//
// It is the emulator itself (a PrinterEmulator), so every query of the embedding API applies.
#pragma once

#include "PrinterEmulator.h"

namespace emulatortest {

class TestPrinter : public emulator::PrinterEmulator {
 public:
  enum Deferred { NotStarted };

  TestPrinter();
  explicit TestPrinter(emulator::EmulatorOptions options);
  explicit TestPrinter(Deferred);
  ~TestPrinter();

  // Starts (again) on the test's address; a start that fails fails the test and throws, so the
  // test ends there (gtest reports the exception) instead of using a printer that is not running.
  void Start(emulator::EmulatorOptions options = {});
  using emulator::PrinterEmulator::Start;
};

}  // namespace emulatortest
