// What the WMI tests of the installer library share: COM on the test's thread, WMI's script
// reset, the driver "Orvanta" in the spooler, and the two namespaces connected as the installers
// connect them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WmiOperations.h"
#include "com/ComPtr.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeWmi.h"
#include "system/MachineState.h"
#include "win32/Registry.h"

class WmiSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    sys::ResetWmiScript();
    spooler::DriverRecord driver;
    driver.name = u"Orvanta";
    ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    CComPtr<IWbemLocator> locator;
    ASSERT_EQ(CreateWmiLocator(&locator), S_OK);
    ASSERT_EQ(ConnectWmiNamespace(u"root\\cimv2", locator, &cimv2), S_OK);
    ASSERT_EQ(ConnectWmiNamespace(u"root\\default", locator, &rootDefault), S_OK);
  }
  void TearDown() override {
    sys::ResetWmiScript();
    cimv2 = nullptr;
    rootDefault = nullptr;
    CoUninitialize();
  }

  // A queue of the spooler on the ports (the port text as the queue lists it); a port the spooler
  // does not have yet becomes a local one.
  static void AddQueue(const std::u16string& name, const std::u16string& ports,
                       const std::u16string& driver = u"Orvanta") {
    for (std::size_t start = 0; start <= ports.size();) {
      std::size_t comma = ports.find(u',', start);
      if (comma == std::u16string::npos) comma = ports.size();
      spooler::AddLocalPort(ports.substr(start, comma - start));  // an existing port stays as it is
      start = comma + 1;
    }
    spooler::PrinterRecord printer;
    printer.name = name;
    printer.ports = ports;
    printer.driver = driver;
    ASSERT_EQ(spooler::SpoolerStore::AddPrinter(printer), ERROR_SUCCESS);
  }

  static bool QueueOpens(const std::u16string& name) {
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.c_str(), &printer, nullptr)) return false;
    ClosePrinter(printer);
    return true;
  }

  // The journal's lines that begin with the text.
  static std::vector<std::string> JournalLinesStarting(const std::string& start) {
    std::vector<std::string> lines;
    for (const std::string& line : sys::ReadJournal())
      if (line.rfind(start, 0) == 0) lines.push_back(line);
    return lines;
  }

  CComPtr<IWbemServices> cimv2;
  CComPtr<IWbemServices> rootDefault;
};
