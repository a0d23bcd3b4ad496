// The USB install service on one road: installed from the built medium as the USB install runs it
// (the real program, started by the service control manager), then the print system and the
// printer emulator as a printing-class USB printer. The printer's arrival gets the queue Windows
// made on its USB Monitor port, set online, and a card printed through it reaches the printer over
// USB; plugged again, nothing new. With the service stopped, a printer's arrival starts it through
// its trigger, and the printer's next arrival gets its queue. A USB-LAN printer gets its queue on
// the USB-LAN port; arriving later in the printing class, its new queue takes that queue's name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriverPackages.h"
#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "FileDeployer.h"
#include "InstallRuns.h"
#include "PrintRoad.h"
#include "UsbInstallServiceSetup.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "system/MachineServices.h"
#include "system/MachineState.h"
#include "system/winsvc.h"
#include "testsupport/TestRoot.h"
#include "win32/FakeClock.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace usbinstallserviceroad {

namespace fs = std::filesystem;

const std::string kMedium = VLQ07_MEDIUM_DIR;
constexpr char kSerial[] = "E65P1";

// The service runs in a process of its own on the real clock: waited for in real time, bounded.
template <class Condition>
bool EventuallyInRealTime(Condition condition) {
  for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

std::string TraceFile() { return win32::MachineRoot() + "/usb-install-service-trace.txt"; }

std::vector<std::string> TraceLines() {
  std::vector<std::string> lines;
  std::ifstream in(TraceFile());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t TraceCount(const std::string& text) {
  std::size_t n = 0;
  for (const std::string& line : TraceLines()) n += line.find(text) != std::string::npos;
  return n;
}

// The arrivals whose sequence came to its end: the install step's last line.
std::size_t SequencesEnded() {
  std::size_t n = 0;
  for (const std::string& line : TraceLines())
    n += line.find("ConfigureUsbPrinter:") != std::string::npos &&
         (line.find(" SUCCESS") != std::string::npos || line.find(" FAILURE") != std::string::npos);
  return n;
}

std::string Traced() {
  std::string text;
  for (const std::string& line : TraceLines()) text += line + "\n";
  return text;
}

// The service's state in the manager's records (0 when it is not there).
DWORD ServiceState() {
  for (const sys::ServiceSummary& service : sys::ListServices())
    if (service.name == kUsbInstallServiceName) return service.state;
  return 0;
}

bool StopService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, kUsbInstallServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  const bool sent = service && ControlService(service, SERVICE_CONTROL_STOP, &status);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return sent;
}

// The spooler's queues as "name on ports".
std::vector<std::u16string> Queues() {
  std::vector<spooler::PrinterRecord> printers;
  EXPECT_EQ(spooler::SpoolerStore::ListPrinters(printers), 0u);
  std::vector<std::u16string> names;
  for (const spooler::PrinterRecord& p : printers) names.push_back(p.name + u" on " + p.ports);
  return names;
}

// A DWORD of a USB Monitor port's key; -1 when it is not there.
long long UsbPortValue(const std::u16string& port, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(spooler::kUsbMonitor, port).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return -1;
  DWORD value = 0, size = sizeof value, type = 0;
  const bool read =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD;
  RegCloseKey(key);
  return read ? static_cast<long long>(value) : -1;
}

// Whether a process other than this one holds a handle on the device's interface (the service's
// open-device table).
bool ServiceHoldsDevice(const std::string& instanceId) {
  const std::string me = "pid:" + std::to_string(::getpid());
  const std::string path = sys::InterfacePath(instanceId, sys::kUsbDeviceInterfaceGuid);
  for (const sys::DeviceHandleEntry& e : sys::ReadMachineState().openDevices)
    if (e.owner != me && sys::EqualNoCase(e.path, path)) return true;
  return false;
}

TEST(UsbInstallServiceRoad, APrintingClassPrinterGetsItsQueueAndPrintsOverUsb) {
  ASSERT_EQ(win32::MachineRoot(), testsupport::TestMachineRoot());
  // The spooler adds its own queue as soon as the driver is on the printer's node.
  sys::SetPrintQueueDelay(0);
  ::setenv("VLQ07_TRACE", "USBInstallSvc:verbose", 1);
  ::setenv("VLQ07_TRACE_FILE", TraceFile().c_str(), 1);
  {
    SCOPED_TRACE("the USB install from the medium installs and starts the service");
    WCHAR cwd[MAX_PATH] = {};
    const std::u16string previous = _wgetcwd(cwd, MAX_PATH) ? cwd : u"";
    ASSERT_TRUE(SetCurrentDirectoryW(win32::Utf8ToUtf16(kMedium).c_str()));
    CFileDeployer deployer;
    fs::create_directories(win32::MapPath(deployer.m_commonAppDataFolder + u"\\Mirelda\\Orvanta"));
    const bool installed = EnsureUsbDriverInstalled(deployer);
    SetCurrentDirectoryW(previous.c_str());
    ASSERT_TRUE(installed);
    ASSERT_TRUE(EventuallyInRealTime([] { return ServiceState() == SERVICE_RUNNING; })) << ServiceState();
  }

  // The road runs on the real clock: the language monitor's USB exchange waits for each reply
  // with a time limit, which a clock that moves on by itself would end at once.
  printroad::RoadOptions options;
  options.address = emulatortest::TestAddress();
  options.root = win32::MachineRoot();
  options.binFolder = testsupport::BinaryFolder();
  options.sourceFolder = testsupport::SourceFolder();
  options.scenario.actionMilliseconds = 0;
  options.installedQueue = u"Orvanta";
  options.usbPrintClassSerial = kSerial;
  std::mutex progressLock;
  std::string progress;
  options.progress = [&](const std::string& line) {
    std::lock_guard guard(progressLock);
    progress += line + "\n";
  };
  printroad::PrintRoad road;
  std::string error;
  ASSERT_TRUE(road.Start(options, error)) << error;
  {
    SCOPED_TRACE("plugged in: the queue Windows made on USB001, online, its web proxy switched on");
    ASSERT_TRUE(EventuallyInRealTime([] { return SequencesEnded() == 1; })) << Traced();
    EXPECT_EQ(TraceCount(" on USB001 SUCCESS"), 1u) << Traced();
    EXPECT_EQ(Queues(), std::vector<std::u16string>{u"Orvanta on USB001"});
    spooler::PrinterRecord queue;
    ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Orvanta", queue), 0u);
    EXPECT_EQ(queue.driver, u"Orvanta");
    EXPECT_EQ(queue.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE, 0u);
    EXPECT_EQ(TraceCount("the queue Orvanta is on USB001"), 1u) << "the spooler's own queue, reused";
    EXPECT_EQ(UsbPortValue(u"USB001", u"DisableProxy"), 0);
  }
  {
    SCOPED_TRACE("a card printed through it reaches the printer over USB");
    const printroad::DocumentResult card = road.RunInstallStep("sample card", [](std::string& failure) {
      if (PrintSampleCardOnQueue(u"Orvanta") == 0) return true;
      failure = "PrintSampleCardOnQueue failed";
      return false;
    });
    EXPECT_TRUE(card.ok) << card.failedStage << ": " << card.message << "\n" << progress;
    EXPECT_EQ(card.cards.size(), 1u);
    EXPECT_EQ(road.Printer().HttpPort(), -1) << "the printer has no network front end";
  }
  {
    SCOPED_TRACE("unplugged and plugged in again: the same queue, nothing new");
    emulator::FaultMode unplug;
    ASSERT_TRUE(road.Printer().Faults().Set("usbUnplug", unplug, error)) << error;
    road.Printer().Faults().Clear("usbUnplug");
    ASSERT_TRUE(EventuallyInRealTime([] { return SequencesEnded() == 2; })) << Traced();
    EXPECT_EQ(TraceCount("USB001 already has a queue"), 1u) << Traced();
    EXPECT_EQ(Queues(), std::vector<std::u16string>{u"Orvanta on USB001"});
    EXPECT_TRUE(
        EventuallyInRealTime([] { return ServiceHoldsDevice(std::string("USB\\VID_2B4C&PID_0310\\") + kSerial); }));
  }
  {
    SCOPED_TRACE("the service stopped: a printer's arrival starts it through its trigger");
    ASSERT_TRUE(StopService());
    ASSERT_TRUE(EventuallyInRealTime([] { return ServiceState() == SERVICE_STOPPED; }));
    std::u16string port;
    const sys::DeviceRecord second =
        sys::FakePrintingClassPrinter("E65P2", "USBPRINT\\CorvexaOrvanta5C17", win32::MachineRoot() + "/e65p2.sock");
    ASSERT_EQ(spooler::PlugUsbPrinter(second, port), 0u);
    EXPECT_EQ(port, u"USB002");
    ASSERT_TRUE(EventuallyInRealTime([] { return ServiceState() == SERVICE_RUNNING; })) << ServiceState();
    // Opened at the service's start; its queue comes with its next arrival.
    ASSERT_TRUE(EventuallyInRealTime([&] { return ServiceHoldsDevice(second.instanceId); }));
    EXPECT_EQ(Queues(), std::vector<std::u16string>{u"Orvanta on USB001"});
    sys::UnplugDevice(second.instanceId);
    ASSERT_EQ(spooler::PlugUsbPrinter(second, port), 0u);
    ASSERT_TRUE(EventuallyInRealTime([] { return SequencesEnded() == 3; })) << Traced();
    EXPECT_EQ(TraceCount(" on USB002 SUCCESS"), 1u) << Traced();
    EXPECT_EQ(Queues(), (std::vector<std::u16string>{u"Orvanta on USB001", u"Orvanta (Copy 1) on USB002"}));
    EXPECT_EQ(UsbPortValue(u"USB001", u"DisableProxy"), 0);
    EXPECT_EQ(UsbPortValue(u"USB002", u"DisableProxy"), 0);
  }
  {
    SCOPED_TRACE("a USB-LAN printer: its queue on the USB-LAN port");
    emulator::EmulatorOptions lan;
    lan.httpsPort = -1;
    lan.usbLanSerial = "E65L1";
    lan.outputFolder = win32::MachineRoot() + "/lan-cards";
    emulator::PrinterEmulator lanPrinter;
    ASSERT_TRUE(lanPrinter.Start(emulatortest::TestAddress(), lan, error)) << error;
    ASSERT_TRUE(EventuallyInRealTime([] { return SequencesEnded() == 4; })) << Traced();
    EXPECT_EQ(TraceCount("USB-LAN printer E65L1 SUCCESS"), 1u) << Traced();
    EXPECT_EQ(Queues(), (std::vector<std::u16string>{u"Orvanta on USB001", u"Orvanta (Copy 1) on USB002",
                                                     u"Orvanta (Copy 2) on VLQ07 USB Port"}));
    lanPrinter.Stop();

    SCOPED_TRACE("the USB-LAN printer arrives in the printing class: the new queue takes the old name");
    std::u16string port;
    const sys::DeviceRecord asPrintClass =
        sys::FakePrintingClassPrinter("E65L1", "USBPRINT\\CorvexaOrvanta5C17", win32::MachineRoot() + "/e65l1.sock");
    ASSERT_EQ(spooler::PlugUsbPrinter(asPrintClass, port), 0u);
    EXPECT_EQ(port, u"USB003");
    ASSERT_TRUE(EventuallyInRealTime([] { return SequencesEnded() == 5; })) << Traced();
    EXPECT_EQ(Queues(), (std::vector<std::u16string>{u"Orvanta on USB001", u"Orvanta (Copy 1) on USB002",
                                                     u"Orvanta (Copy 2) on USB003"}))
        << Traced();
    // The USB-LAN port's keys under both monitors went with its queue.
    for (const char16_t* monitor : {u"Standard TCP/IP Port", u"USB Monitor"}) {
      HKEY key = nullptr;
      EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(monitor, u"VLQ07 USB Port").c_str(), 0, KEY_READ,
                              &key),
                ERROR_FILE_NOT_FOUND)
          << win32::Utf16ToUtf8(monitor);
      if (key) RegCloseKey(key);
    }
    EXPECT_EQ(UsbPortValue(u"USB003", u"DisableProxy"), 0);
  }
  {
    SCOPED_TRACE("the first printer arrives as a USB-LAN printer: its old USB port's proxy is switched off");
    emulator::EmulatorOptions lan;
    lan.httpsPort = -1;
    lan.usbLanSerial = kSerial;
    lan.outputFolder = win32::MachineRoot() + "/lan-cards-2";
    emulator::PrinterEmulator lanPrinter;
    ASSERT_TRUE(lanPrinter.Start(emulatortest::TestAddress(), lan, error)) << error;
    ASSERT_TRUE(EventuallyInRealTime([] { return SequencesEnded() == 6; })) << Traced();
    lanPrinter.Stop();
    // The queue on USB001 went and the USB-LAN queue took its name, on the next free USB-LAN port
    // (the spooler keeps the earlier USB-LAN port, whose monitor keys went, until it restarts).
    EXPECT_EQ(Queues(), (std::vector<std::u16string>{u"Orvanta on VLQ07 USB Port (Copy 1)",
                                                     u"Orvanta (Copy 1) on USB002", u"Orvanta (Copy 2) on USB003"}))
        << Traced();
    EXPECT_EQ(UsbPortValue(u"USB001", u"DisableProxy"), 1);
    EXPECT_EQ(UsbPortValue(u"USB002", u"DisableProxy"), 0);
    bool removed = false;
    for (const std::string& line : sys::ReadJournal())
      removed = removed || (line.find("pnputil") != std::string::npos &&
                            line.find(std::string("VID_2B4C&PID_0310\\") + kSerial) != std::string::npos);
    EXPECT_TRUE(removed) << "the printing-class USB device removed with pnputil";
  }
  road.Stop();
  sys::StopRunningServices();
  ::unsetenv("VLQ07_TRACE");
  ::unsetenv("VLQ07_TRACE_FILE");
}

}  // namespace usbinstallserviceroad
