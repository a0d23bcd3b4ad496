// What the tests of the printing-class install share: the small driver package of the driver's
// model (testdata/usbprint) published as the Windows inf folder's oem1.inf, printing-class
// printers plugged in with their USB ports, arrival paths, USB-LAN queues as an earlier install
// made them, and the spooler's queues as "name on ports".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/DriverPackage.h"
#include "system/FakeDevices.h"
#include "testsupport/TestRoot.h"
#include "win32/WideText.h"

namespace printingclasstest {

inline constexpr char kPrintClassId[] = "USBPRINT\\CorvexaOrvanta5C17";

inline std::u16string PublishTestPackage() {
  sys::AddedPackage added;
  std::string message;
  const std::string inf =
      testsupport::SourceFolder() + "/src/DriverInstall/USBInstallService/testdata/usbprint/orvanta.inf";
  EXPECT_EQ(sys::AddDriverPackage(win32::Utf8ToUtf16(inf), added, message), 0u) << message;
  return added.publishedName;
}

// Plugs a printing-class printer in with its USB port: its USB device's instance id.
inline std::string PlugPrinter(const std::string& serial, std::u16string* port = nullptr,
                               const std::string& printClassId = kPrintClassId) {
  std::u16string made;
  const sys::DeviceRecord printer = sys::FakePrintingClassPrinter(serial, printClassId, serial + ".sock");
  EXPECT_EQ(spooler::PlugUsbPrinter(printer, made), 0u);
  if (port) *port = made;
  return printer.instanceId;
}

// The arrival path of a node's USB device interface.
inline std::u16string PathOf(const std::string& instanceId) {
  return win32::Utf8ToUtf16(sys::InterfacePath(instanceId, sys::kUsbDeviceInterfaceGuid));
}

// A queue of the driver made as the print system makes one (with its software device).
inline void AddQueue(const std::u16string& name, const std::u16string& port) {
  spooler::DriverRecord driver;
  if (spooler::SpoolerStore::GetDriver(u"Orvanta", spooler::kDefaultEnvironment, driver) != 0) {
    driver.name = u"Orvanta";
    ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), 0u);
  }
  PRINTER_INFO_2W info{};
  info.pPrinterName = const_cast<LPWSTR>(name.c_str());
  info.pPortName = const_cast<LPWSTR>(port.c_str());
  info.pDriverName = const_cast<LPWSTR>(u"Orvanta");
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(h, nullptr);
  ClosePrinter(h);
}

// A USB-LAN queue of the printer on a Standard TCP/IP port whose instance name is its serial.
inline void AddUsbLanQueue(const std::u16string& name, const std::u16string& port, const std::u16string& serial) {
  spooler::AddTcpPort(port, u"169.254.1.2", 9100, serial);
  AddQueue(name, port);
}

// The spooler's queues (after it made the ones that are due), as "name on ports".
inline std::vector<std::u16string> QueueNames() {
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<spooler::PrinterRecord> all;
  spooler::SpoolerStore::ListPrinters(all);
  std::vector<std::u16string> names;
  for (const auto& p : all) names.push_back(p.name + u" on " + p.ports);
  return names;
}

}  // namespace printingclasstest
