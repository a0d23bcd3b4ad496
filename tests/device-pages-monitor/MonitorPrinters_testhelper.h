// The printers of the device pages' monitor tests: the real language monitor registered for the
// driver "Orvanta" (its version check's user-interface module and the message library beside it),
// printer emulators started from the pages' scenario files on a Standard TCP/IP port or as the USB
// printer on "USB001", and a queue with bidirectional support for each.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "EmulatorTestSupport.h"
#include "PrinterModel.h"
#include "ScenarioLoader.h"
#include "TestPrinter_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace monitorpages {

inline constexpr char16_t kMonitorName[] = u"VLQ Language Monitor";
inline constexpr char16_t kOptionsPath[] = u"\\Printer.PrinterOptionsUI:Read";
inline const std::initializer_list<int> kStatusIcons = {172, 175, 160, 171, 170, 185};

// The monitor and its driver, with the modules it looks for in the driver directory and the
// folder of the printer settings file it writes.
inline void InstallMonitorDriver() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  const std::string drivers = win32::MapPath(std::u16string_view(folder)) + "/3";
  std::filesystem::create_directories(drivers);
  const auto copy = [&](const char* from, const char* to) {
    std::filesystem::copy_file(testsupport::BinaryFolder() + "/" + from, drivers + "/" + to,
                               std::filesystem::copy_options::overwrite_existing);
  };
  copy("libvlq07UiStandIn.so", "libvlq07ui.so");
  copy("libvlq07enu.so", "libvlq07enu.so");
  std::filesystem::create_directories(win32::MapPath(std::string_view("C:\\ProgramData\\Mirelda\\Orvanta")));
  ASSERT_EQ(spooler::RegisterLanguageMonitor(kMonitorName, u"vlq07mon.dll"), ERROR_SUCCESS);
  spooler::DriverRecord driver;
  driver.name = u"Orvanta";
  driver.monitor = kMonitorName;
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
}

// A queue of the driver on the port, with bidirectional support.
inline void AddMonitorQueue(const std::u16string& name, const std::u16string& port) {
  spooler::PrinterRecord record;
  record.name = name;
  record.ports = port;
  record.driver = u"Orvanta";
  record.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  ASSERT_EQ(spooler::SpoolerStore::AddPrinter(record), ERROR_SUCCESS);
}

// A loopback address of this process for its n-th printer: the protocol port 9100 is fixed.
inline std::string OwnAddress(int n) {
  const long pid = static_cast<long>(::getpid());
  return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
         std::to_string(100 + n);
}

// One emulated printer with its queue.
struct MonitorPrinter {
  std::u16string queue;
  std::string address;
  std::unique_ptr<emulatortest::TestPrinter> printer =
      std::make_unique<emulatortest::TestPrinter>(emulatortest::TestPrinter::NotStarted);

  // Starts the printer of the scenario file (under src/ui/testdata), its port and its queue.
  void Start(const std::u16string& name, const std::string& scenario, int n, bool usb) {
    queue = name;
    address = OwnAddress(n);
    emulator::EmulatorOptions o;
    std::string error;
    ASSERT_TRUE(
        emulator::LoadScenarioFile(testsupport::SourceFolder() + "/src/ui/testdata/" + scenario, o.scenario, error))
        << error;
    o.httpsPort = -1;
    o.dashboardPort = 0;
    o.controlPort = 0;
    o.outputFolder = testsupport::MakeTempFolder("cards");
    std::u16string port;
    if (usb) {
      o.httpPort = -1;
      o.usbSocket = testsupport::MakeTempFolder("usb") + "/printer.sock";
      port = u"USB001";
      ASSERT_EQ(spooler::AddUsbPort(port, win32::Utf8ToUtf16(o.usbSocket), u"USB\\VID_2B4C&PID_0310\\CX7-000001"),
                ERROR_SUCCESS);
    } else {
      port = u"IP_" + win32::Utf8ToUtf16(address);
      ASSERT_EQ(spooler::AddTcpPort(port, win32::Utf8ToUtf16(address), 9100, u""), ERROR_SUCCESS);
    }
    ASSERT_TRUE(printer->Start(address, o, error)) << error;
    // A status request is answered at once, so that the monitor sees a change made through the
    // control interface at its next status cycle.
    printer->Model().SetHoldCap(0);
    ASSERT_NO_FATAL_FAILURE(AddMonitorQueue(queue, port));
  }

  // A request of the emulator's control interface; its answer.
  std::string Control(const std::string& route, const std::string& body) const {
    const std::string request =
        "POST " + route + " HTTP/1.1\r\nHost: " + address +
        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    return emulatortest::RawExchange(address, printer->ControlPort(), request);
  }
};

}  // namespace monitorpages
