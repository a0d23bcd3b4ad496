#include "UsbPrintInstall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PrintingClass_testhelper.h"
#include "WmiSession_testhelper.h"
#include "spooler/PortMonitors.h"
#include "system/DeviceText.h"
#include "system/DriverPackage.h"
#include "system/FakeDevices.h"
#include "system/cfgmgr32.h"
#include "testsupport/TestRoot.h"
#include "win32/FakeClock.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace usbprintinstalltest {

using printingclasstest::kPrintClassId;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

class UsbPrintInstall : public WmiSessionTest {
 protected:
  void SetUp() override {
    WmiSessionTest::SetUp();
    printingclasstest::PublishTestPackage();  // the published INF the flow forces onto the print node
  }

  // A printing-class printer plugged in with its USB port: its USB device's instance id.
  static std::u16string Plug(const std::string& serial, std::u16string* port = nullptr) {
    return win32::Utf8ToUtf16(printingclasstest::PlugPrinter(serial, port));
  }

  // Runs the flow with a session of its own, as the USB install service does.
  static bool Install(const std::u16string& id) {
    auto* session = new CWmiSession;
    const bool installed = InstallUsbPrintDevice(session, id, 0);
    EXPECT_EQ(session->services, nullptr) << "released";
    delete session;
    return installed;
  }

  // The queues on the port, by name.
  static std::vector<spooler::PrinterRecord> QueuesOn(const std::u16string& port) {
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);  // the spooler catches up
    std::vector<spooler::PrinterRecord> all, on;
    spooler::SpoolerStore::ListPrinters(all);
    for (const auto& p : all)
      if (p.ports == port) on.push_back(p);
    return on;
  }

  static std::size_t DriverInstalls() {
    std::size_t n = 0;
    for (const std::string& line : sys::JournalLines()) n += line.rfind("setupapi install ", 0) == 0 ? 1 : 0;
    return n;
  }

  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock useClock_{clock_};
};

// Windows makes the queue 4.5 s after the driver install: the flow finds it on its fifth look,
// takes it online, and makes no second one.
TEST_F(UsbPrintInstall, TheQueueWindowsMakesWithinTheWaitIsReused) {
  sys::SetPrintQueueDelay(4500);
  std::u16string port;
  const std::u16string id = Plug("WAIT1", &port);
  EXPECT_TRUE(Install(id));
  EXPECT_EQ(clock_.TickCount64(), 5000u) << "five pauses of 1000 ms";
  const auto queues = QueuesOn(port);
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_EQ(queues[0].name, u"Orvanta");
  EXPECT_FALSE(queues[0].attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
  EXPECT_EQ(DriverInstalls(), 1u);

  // Again: the port has its queue, nothing is installed or made.
  EXPECT_TRUE(Install(id));
  EXPECT_EQ(DriverInstalls(), 1u);
  EXPECT_EQ(QueuesOn(port).size(), 1u);
  EXPECT_EQ(clock_.TickCount64(), 5000u);
}

// The driver already on the node: the port is looked at once and the queue made at once; a second
// printer gets the next free name. Windows never makes one here (its delay is longer than the wait).
TEST_F(UsbPrintInstall, ADriverAlreadyOnTheNodeGetsAQueueAtOnce) {
  sys::SetPrintQueueDelay(60000);
  std::u16string first, second;
  const std::u16string one = Plug("ON1", &first), two = Plug("ON2", &second);
  sys::UpdateMachineState([](sys::MachineState& s) {
    for (sys::DeviceRecord& d : s.devices)
      if (d.instanceId.rfind("USBPRINT\\", 0) == 0)
        d.properties.push_back(
            sys::StringProperty(DEVPKEY_Device_DriverInfPath.fmtid, DEVPKEY_Device_DriverInfPath.pid, "oem1.inf"));
  });
  EXPECT_TRUE(Install(one));
  EXPECT_TRUE(Install(two));
  EXPECT_EQ(clock_.TickCount64(), 0u) << "no pause";
  EXPECT_EQ(DriverInstalls(), 0u);
  ASSERT_EQ(QueuesOn(first).size(), 1u);
  EXPECT_EQ(QueuesOn(first)[0].name, u"Orvanta");
  ASSERT_EQ(QueuesOn(second).size(), 1u);
  EXPECT_EQ(QueuesOn(second)[0].name, u"Orvanta (Copy 1)");
}

// Windows never makes the queue: after 30 pauses (31 looks) the flow makes it; it belongs to
// another container than the device, which is only traced.
TEST_F(UsbPrintInstall, NoQueueWithinTheWaitAndAQueueNodeOfAnotherContainer) {
  sys::SetPrintQueueDelay(600000);
  std::u16string port;
  const std::u16string id = Plug("LATE1", &port);
  EXPECT_TRUE(Install(id));
  EXPECT_EQ(clock_.TickCount64(), 30000u);
  const auto queues = QueuesOn(port);
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_EQ(queues[0].name, u"Orvanta");
  EXPECT_EQ(QueueMatchesDeviceContainer(id, u"orvanta"), S_OK) << "its node is in the device's container";
  sys::UpdateMachineState([](sys::MachineState& s) {
    for (sys::DeviceRecord& d : s.devices)
      if (d.instanceId.rfind("SWD\\PRINTENUM\\", 0) == 0) d.containerId = "{11111111-2222-3333-4444-555555555555}";
  });
  EXPECT_EQ(QueueMatchesDeviceContainer(id, u"Orvanta"), S_FALSE);
}

struct FlowCase {
  const char* name;
  std::function<std::u16string()> prepare;
  bool result;
};

TEST_F(UsbPrintInstall, FlowsThatInstallNothing) {
  const FlowCase cases[] = {
      {"empty id", [] { return std::u16string(); }, false},
      {"no port yet",
       [] {
         sys::PlugFakeDevice(sys::FakePrintingClassPrinter("NOPORT1", kPrintClassId));
         return std::u16string(u"USB\\VID_2B4C&PID_0310\\NOPORT1");
       },
       false},
      {"not present", [] { return std::u16string(u"USB\\VID_2B4C&PID_0310\\GONE1"); }, false},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Install(c.prepare()), c.result);
  }
  EXPECT_EQ(DriverInstalls(), 0u);
}

struct PortCase {
  const char* name;
  std::u16string id;
  HRESULT result;
  std::u16string port;
};

TEST_F(UsbPrintInstall, FindUsbPortForDeviceMatchesWithoutCaseAndByPrefix) {
  std::u16string first;
  Plug("PORT1", &first);
  sys::PlugFakeDevice(sys::FakePrintingClassPrinter("NOPORT2", kPrintClassId));
  // A port whose "Device Id" differs only in letter case.
  std::u16string second;
  Plug("port2", &second);
  const PortCase cases[] = {
      {"exact", u"USB\\VID_2B4C&PID_0310\\PORT1", S_OK, first},
      {"other letter case", u"usb\\vid_2b4c&pid_0310\\port1", S_OK, first},
      {"the port's id in other case", u"USB\\VID_2B4C&PID_0310\\PORT2", S_OK, second},
      {"a longer id: the device counts as present, no port names it", u"USB\\VID_2B4C&PID_0310\\PORT1\\X", kNotFound,
       u""},
      {"present without a port", u"USB\\VID_2B4C&PID_0310\\NOPORT2", kNotFound, u""},
      {"absent", u"USB\\VID_2B4C&PID_0310\\NONE", kNotFound, u""},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string port = u"stale";
    EXPECT_EQ(FindUsbPortForDevice(c.id, port), c.result);
    EXPECT_EQ(port, c.port);
  }
}

TEST_F(UsbPrintInstall, SetQueueOnlineAndContainerEdgeCases) {
  AddQueue(u"Offline", u"LPT1:");
  spooler::PrinterRecord record;
  spooler::SpoolerStore::GetPrinter(u"Offline", record);
  record.attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
  spooler::SpoolerStore::UpdatePrinter(u"Offline", record);
  EXPECT_TRUE(SetQueueOnline(u"Offline"));
  spooler::SpoolerStore::GetPrinter(u"Offline", record);
  EXPECT_FALSE(record.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
  EXPECT_FALSE(SetQueueOnline(u"No such queue"));

  const std::u16string id = Plug("BOX1");
  EXPECT_EQ(QueueMatchesDeviceContainer(u"", u"Offline"), E_INVALIDARG);
  EXPECT_EQ(QueueMatchesDeviceContainer(id, u""), E_INVALIDARG);
  EXPECT_EQ(QueueMatchesDeviceContainer(u"USB\\VID_2B4C&PID_0310\\NONE", u"Offline"), E_FAIL);
  EXPECT_EQ(QueueMatchesDeviceContainer(id, u"No such queue"), S_FALSE);
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\NOBOX1", ""));
  EXPECT_EQ(QueueMatchesDeviceContainer(u"USB\\VID_2B4C&PID_0310\\NOBOX1", u"Offline"), E_FAIL) << "no container";
}

}  // namespace usbprintinstalltest
