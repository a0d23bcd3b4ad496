#pragma once

// What the protocol client's tests share: a printer emulator on the running test's own loopback
// address (fixed ports 9100 and 9111), the driver text log of the test's machine root, and a USB
// transaction executor that carries each request to the emulator's HTTP port over a real socket.
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "Journal.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "TestPrinter_testhelper.h"
#include "TestUsbExecutor_testhelper.h"
#include "win32/MachineRoot.h"

namespace tovlclienttest {
// An emulator scenario whose printer lists these options.
inline emulator::EmulatorOptions PrinterWithOptions(std::vector<std::string> options) {
  emulator::EmulatorOptions settings;
  settings.scenario.identity.options = std::move(options);
  return settings;
}

// The journal's operations, in order.
inline std::vector<std::string> Operations(emulator::PrinterEmulator& printer) {
  std::vector<std::string> operations;
  for (const emulator::JournalEntry& entry : printer.Log().Entries()) operations.push_back(entry.operation);
  return operations;
}

// The journal entries of one operation.
inline std::vector<emulator::JournalEntry> EntriesOf(emulator::PrinterEmulator& printer, const std::string& operation) {
  std::vector<emulator::JournalEntry> entries;
  for (const emulator::JournalEntry& entry : printer.Log().Entries())
    if (entry.operation == operation) entries.push_back(entry);
  return entries;
}

// Switches the driver text log on (its folder exists) and reads it.
inline void EnableDriverLog() { win32::CreateFolders(win32::MapPath("c:\\XPSDriverLog")); }

inline std::string DriverLog() {
  std::ifstream file(win32::MapPath("c:\\XPSDriverLog\\log.txt"), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A USB executor that carries each request to the emulator's plain port on address.
inline std::shared_ptr<tovltest::TestUsbExecutor> UsbExecutorTo(const std::string& address) {
  auto executor = std::make_shared<tovltest::TestUsbExecutor>();
  executor->RouteToTcp(address);
  return executor;
}
}  // namespace tovlclienttest
