// The printer of a test: the emulator, embedded on the test's own loopback address
// (emulatortest::TestAddress()) with free dashboard and control ports, and its journal printed
// when the test fails, so the failure shows what the printer received.
//
//   emulatortest::TestPrinter printer;        // started with the default options
//   emulatortest::TestPrinter usb(options);   // started with these options
//   emulatortest::TestPrinter later(emulatortest::TestPrinter::NotStarted);
//   later.Start(options);                     // when the test has made its options
//   usb.Restart();                            // off and on again, as it was
//   usb.Restart([](emulator::EmulatorOptions& o) { o.scenario.actionMilliseconds = 1000; });
//
// It is the emulator itself (a PrinterEmulator), so every query of the embedding API applies.
#pragma once

#include <functional>
#include <string>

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

  // Stops the printer and starts it again as Start does, with the options it ran with: the same
  // address, protocol and dashboard ports, USB socket and output folder. `change`, where given,
  // changes them first (a scenario of its own, another output folder). The journal starts empty.
  void Restart(const std::function<void(emulator::EmulatorOptions&)>& change = {});

  // Stops the printer; when the test has failed so far, prints what it received first (a
  // restart or the test's tear-down would lose it).
  void Stop();
};

// The options of a printer that the test reaches over USB alone: its USB front end on the Unix
// socket `usbSocket`, no HTTP or HTTPS front end.
emulator::EmulatorOptions UsbOnlyOptions(const std::string& usbSocket);

}  // namespace emulatortest
