#include "UsbPrinterArrival.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "WmiSession_testhelper.h"
#include "common/InstallMutex.h"
#include "spooler/PortMonitors.h"
#include "system/DriverPackage.h"
#include "system/FakeDevices.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/Event.h"
#include "win32/FakeClock.h"
#include "win32/Mutex.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace usbprinterarrivaltest {

constexpr char kPrintClassId[] = "USBPRINT\\CorvexaOrvanta5C17";

// Holds the named mutex until the event "<name>_release" is set; with "die", ends holding it.
VLQ07_CHILD_ROLE(hold_arrival_mutex) {
  const std::u16string name = win32::Utf8ToUtf16(args.at(0));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  WaitForSingleObject(mutex, INFINITE);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + u"_ready").c_str());
  SetEvent(ready);
  if (args.size() > 1 && args[1] == "die") return 0;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + u"_release").c_str());
  WaitForSingleObject(release, INFINITE);
  ReleaseMutex(mutex);
  return 0;
}

std::u16string PathOf(const std::string& instanceId) {
  return win32::Utf8ToUtf16(sys::InterfacePath(instanceId, sys::kUsbDeviceInterfaceGuid));
}

class UsbPrinterArrival : public WmiSessionTest {
 protected:
  void SetUp() override {
    WmiSessionTest::SetUp();
    sys::AddedPackage added;
    std::string message;
    const std::string inf =
        testsupport::SourceFolder() + "/src/DriverInstall/USBInstallService/testdata/usbprint/orvanta.inf";
    ASSERT_EQ(sys::AddDriverPackage(win32::Utf8ToUtf16(inf), added, message), 0u) << message;
    sys::SetPrintQueueDelay(2000);
  }

  // A printing-class printer plugged in with its port: the path of its arrival.
  std::u16string Plug(const std::string& serial) {
    std::u16string port;
    const sys::DeviceRecord printer = sys::FakePrintingClassPrinter(serial, kPrintClassId, serial + ".sock");
    EXPECT_EQ(spooler::PlugUsbPrinter(printer, port), 0u);
    ports_[serial] = port;
    return PathOf(printer.instanceId);
  }

  // A USB-LAN queue of the printer, as an earlier install made it.
  static void AddUsbLanQueue(const std::u16string& name, const std::u16string& port, const std::u16string& serial) {
    spooler::AddTcpPort(port, u"169.254.1.2", 9100, serial);
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(name.c_str());
    info.pPortName = const_cast<LPWSTR>(port.c_str());
    info.pDriverName = const_cast<LPWSTR>(u"Orvanta");
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr);
    ClosePrinter(h);
  }

  static std::vector<std::u16string> Queues() {
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<spooler::PrinterRecord> all;
    spooler::SpoolerStore::ListPrinters(all);
    std::vector<std::u16string> names;
    for (const auto& p : all) names.push_back(p.name + u" on " + p.ports);
    return names;
  }

  // Runs the arrival with a step that records the paths opened.
  void Arrive(const std::u16string& path) {
    HandleUsbPrinterArrival(path, [this](const std::u16string& p) {
      opened_.push_back(p);
      if (onOpen_) onOpen_();
      return DWORD{0};
    });
  }

  std::map<std::string, std::u16string> ports_;
  std::vector<std::u16string> opened_;
  std::function<void()> onOpen_;
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock useClock_{clock_};
};

void WaitReady(const std::u16string& name) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + u"_ready").c_str());
  while (WaitForSingleObject(ready, INFINITE) != WAIT_OBJECT_0) {}
  CloseHandle(ready);
}

void Release(const std::u16string& name, pid_t child) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + u"_release").c_str());
  SetEvent(release);
  EXPECT_EQ(testsupport::WaitChild(child), 0);
  CloseHandle(release);
}

// A printer known as USB-LAN arrives in the printing class: its USB-LAN queue goes, the queue
// on its USB port takes the old name; plugged again, nothing new.
TEST_F(UsbPrinterArrival, AKindChangeKeepsTheOldQueueName) {
  AddUsbLanQueue(u"Card Desk", u"VLQ07 USB Port", u"KIND1");
  const std::u16string path = Plug("KIND1");
  Arrive(path);
  EXPECT_EQ(Queues(), std::vector<std::u16string>{u"Card Desk on " + ports_["KIND1"]});
  EXPECT_EQ(opened_, std::vector<std::u16string>{path});
  Arrive(path);
  EXPECT_EQ(Queues(), std::vector<std::u16string>{u"Card Desk on " + ports_["KIND1"]});
}

// The old name is taken again before the rename: the new queue keeps its own name.
TEST_F(UsbPrinterArrival, AnOldNameTakenMeanwhileIsNotTaken) {
  AddUsbLanQueue(u"Card Desk", u"VLQ07 USB Port", u"TAKEN1");
  onOpen_ = [] { AddUsbLanQueue(u"Card Desk", u"VLQ07 USB Port (Copy 1)", u"SOMEONE"); };
  const std::u16string path = Plug("TAKEN1");
  Arrive(path);
  EXPECT_EQ(Queues(),
            (std::vector<std::u16string>{u"Card Desk on VLQ07 USB Port (Copy 1)", u"Orvanta on " + ports_["TAKEN1"]}));
}

// Paths of no printer of the driver, or without a serial number, do nothing at all.
TEST_F(UsbPrinterArrival, OtherDevicesAreDropped) {
  const std::u16string paths[] = {
      u"\\\\?\\USB#VID_2B4C&PID_0310##{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
      u"\\\\?\\USB#VID_2B4C&PID_0310",
      PathOf("USB\\VID_1234&PID_0310\\OTHER1"),
      PathOf("USB\\vid_2b4c&pid_0310\\OTHER1"),
      u"",
  };
  for (const std::u16string& path : paths) Arrive(path);
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(Queues().empty());
}

struct HolderCase {
  const char* name;
  std::u16string mutexName;  // the mutex another process holds
};

// Another process holds the printer's mutex (the serial's, or the one the monitor takes when it
// opens the USB port): the arrival waits 30000 ms and is dropped with 1460 traced; once the holder
// lets go, a later arrival installs. A holder that died is taken over at once.
TEST_F(UsbPrinterArrival, AHolderOfEitherMutexInAnotherProcessHoldsTheArrivalBack) {
  const HolderCase cases[] = {
      {"the serial's mutex", MakeInstallMutexName(u"HELD1")},
      {"the USB port address's mutex", MakeInstallMutexName(u"VID_2B4C&PID_0310\\HELD1")},
  };
  const std::u16string path = Plug("HELD1");
  EXPECT_EQ(MakeInstallMutexName(u"VID_2B4C&PID_0310\\HELD1"), u"Local\\PrinterInstall_VID_2B4C_PID_0310_HELD1");
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = testsupport::StartChild("hold_arrival_mutex", {win32::Utf16ToUtf8(c.mutexName)});
    WaitReady(c.mutexName);
    const ULONGLONG start = clock_.TickCount64();
    {
      trace::TraceCapture capture;
      Arrive(path);
      bool traced1460 = false;
      for (const auto& e : capture.Errors()) traced1460 |= e.message.find("1460") != std::string::npos;
      EXPECT_TRUE(traced1460);
    }
    EXPECT_EQ(clock_.TickCount64() - start, 30000u);
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(Queues().empty());
    Release(c.mutexName, child);
  }
  Arrive(path);
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(Queues(), std::vector<std::u16string>{u"Orvanta on " + ports_["HELD1"]});
}

TEST_F(UsbPrinterArrival, AMutexWhoseHolderDiedIsTakenOver) {
  const std::u16string path = Plug("DEAD1");
  const std::u16string name = MakeInstallMutexName(u"DEAD1");
  HANDLE mine = CreateMutexW(nullptr, FALSE, name.c_str());  // keeps the name alive
  EXPECT_EQ(testsupport::RunChild("hold_arrival_mutex", {win32::Utf16ToUtf8(name), "die"}), 0);
  Arrive(path);
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(Queues(), std::vector<std::u16string>{u"Orvanta on " + ports_["DEAD1"]});
  CloseHandle(mine);
}

}  // namespace usbprinterarrivaltest
