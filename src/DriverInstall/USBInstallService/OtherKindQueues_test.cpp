/*
 * Checks the removal of other-kind queues by its effects: the tests plug fake printers or add
 * USB-LAN queues, call RemoveQueuesOfOtherKind and then look at what is left. Queues are read back
 * through the print API, keys through the registry API and devices through the fake machine state,
 * so each is verified apart from the return value. Waiting time is read from the manual clock that
 * the fixture installs, which lets tests pin exact tick counts. The two tests of a successful
 * removal also keep a printer with another serial, whose queue and devices must stay.
 */
#include "OtherKindQueues.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "PrintingClass_testhelper.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerFaults.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "win32/FakeClock.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace otherkindqueuestest {

constexpr char16_t kPrinters[] = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
constexpr char16_t kTcpPorts[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
constexpr char16_t kUsbPorts[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// RegSetKeyValueW creates the missing key on its way to the value, so one dummy value is enough to
// make it. ASSERT_EQ needs a function returning void, and a failure leaves this helper only, not
// the calling test.
void MakeKey(const std::u16string& path) {
  const DWORD one = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), u"Mark", REG_DWORD, &one, sizeof one), ERROR_SUCCESS);
}

// Tells three states apart in one number: 99 when the port's key is missing, 98 when the key is
// there without the value, otherwise the stored value. A test that expects 98 therefore also
// proves that the port key itself survived.
DWORD DisableProxy(const std::u16string& port) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUsbPorts + port).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 99;
  DWORD value = 99, size = sizeof value, type = 0;
  if (RegQueryValueExW(key, u"DisableProxy", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    value = 98;  // no value
  RegCloseKey(key);
  return value;
}

using printingclasstest::AddQueue;
using printingclasstest::AddUsbLanQueue;

// A queue whose deletion is still pending has to count as existing here: the "pending" case of the
// last test expects true after the routine gave up.
bool QueueExists(const std::u16string& name) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr)) return false;
  ClosePrinter(printer);
  return true;
}

bool QueueDevicePresent(const std::u16string& name) {
  // The fake device list holds UTF-8 text, hence the conversion of the queue name. A record that
  // is listed but not present does not count, and rfind with position 0 matches the prefix at the
  // start only.
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
    if (d.present && d.instanceId.rfind("SWD\\PRINTENUM\\", 0) == 0 && d.friendlyName == win32::Utf16ToUtf8(name))
      return true;
  return false;
}

class OtherKindQueues : public ::testing::Test {
 protected:
  // The clock must be declared before the scope object that refers to it: members are built in
  // this order and destroyed in reverse, so the clock outlives its use.
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock use_{clock_};
};

TEST_F(OtherKindQueues, NoQueueOfTheOtherKindChangesNothing) {
  std::u16string port;
  ASSERT_EQ(spooler::PlugUsbPrinter(sys::FakePrintingClassPrinter("SAME1", "USBPRINT\\CorvexaOrvanta5C17"), port), 0u);
  AddQueue(u"Orvanta", port);
  // A queue of the other kind has to exist for the second case to mean something: it is found when
  // USB-LAN queues are searched, but its serial OTHER1 does not match.
  AddUsbLanQueue(u"Other", u"VLQ07 USB Port", u"OTHER1");
  MakeKey(std::u16string(kPrinters) + u"Orvanta,x");
  struct Case {
    const char* name;
    std::u16string serial;
    int deviceClass;
    bool result;
  };
  // True means that no queue of the other kind is left, so it is also the answer when there was
  // none. An empty serial or class 2 gives false instead, because there is nothing to compare.
  const Case cases[] = {
      {"its queue is of the same kind", u"SAME1", 0, true},
      {"another printer's queue of the other kind", u"SAME", 0, true},
      {"empty serial", u"", 0, false},
      {"not a device of the driver", u"SAME1", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with text, so that the check below proves the routine empties it in the failing cases
    // too.
    std::u16string oldName = u"stale";
    EXPECT_EQ(RemoveQueuesOfOtherKind(c.serial, c.deviceClass, 1, oldName), c.result);
    EXPECT_EQ(oldName, u"");
  }
  EXPECT_TRUE(QueueExists(u"Orvanta"));
  EXPECT_TRUE(QueueExists(u"Other"));
  EXPECT_TRUE(KeyExists(std::u16string(kPrinters) + u"Orvanta,x"));
  EXPECT_EQ(DisableProxy(port), 98u);
  // Without a queue to remove the routine must return at once: a single pause would have moved the
  // clock.
  EXPECT_EQ(clock_.TickCount64(), 0u);
}

// A printer known as USB-LAN arrives in the printing class: both of its USB-LAN queues go, the
// smaller name is the old one, their spooler keys (also "A,..."), the recorded product port keys
// under both monitors and the queues' software devices go.
TEST_F(OtherKindQueues, ThePrintingClassArrivalRemovesTheUsbLanQueues) {
  AddUsbLanQueue(u"B", u"VLQ07 USB Port", u"SER1");
  // Added after "B" so that "A" as the old name shows an ordering by name, not by creation. The
  // lower-case "ser1" must still match the serial SER1.
  AddUsbLanQueue(u"A", u"VLQ07 USB Port (Copy 1)", u"ser1");
  AddUsbLanQueue(u"Stays", u"VLQ07 USB Port (Copy 2)", u"SER2");
  MakeKey(std::u16string(kPrinters) + u"A,x");
  // The near miss for the key clean-up: "A,x" belongs to queue "A" because a comma follows the
  // name, while "Ax" merely starts with the same letter and must stay.
  MakeKey(std::u16string(kPrinters) + u"Ax");
  MakeKey(std::u16string(kUsbPorts) + u"VLQ07 USB Port");
  EXPECT_EQ(GetPrintersOfOtherKind(u"SER1", 0), (std::set<std::u16string>{u"A", u"B"}));
  // With class 1 the search is for printing-class queues, and both queues of this serial are
  // USB-LAN ones, so the set is empty.
  EXPECT_TRUE(GetPrintersOfOtherKind(u"SER1", 1).empty());

  std::u16string oldName;
  EXPECT_TRUE(RemoveQueuesOfOtherKind(u"SER1", 0, 1, oldName));
  EXPECT_EQ(oldName, u"A");
  EXPECT_FALSE(QueueExists(u"A"));
  EXPECT_FALSE(QueueExists(u"B"));
  EXPECT_TRUE(QueueExists(u"Stays"));
  EXPECT_FALSE(KeyExists(std::u16string(kPrinters) + u"A"));
  EXPECT_FALSE(KeyExists(std::u16string(kPrinters) + u"A,x"));
  EXPECT_TRUE(KeyExists(std::u16string(kPrinters) + u"Ax"));
  EXPECT_FALSE(KeyExists(std::u16string(kTcpPorts) + u"VLQ07 USB Port"));
  EXPECT_FALSE(KeyExists(std::u16string(kTcpPorts) + u"VLQ07 USB Port (Copy 1)"));
  EXPECT_FALSE(KeyExists(std::u16string(kUsbPorts) + u"VLQ07 USB Port"));
  EXPECT_TRUE(KeyExists(std::u16string(kTcpPorts) + u"VLQ07 USB Port (Copy 2)"));
  EXPECT_FALSE(QueueDevicePresent(u"A"));
  EXPECT_FALSE(QueueDevicePresent(u"B"));
  EXPECT_TRUE(QueueDevicePresent(u"Stays"));
  EXPECT_EQ(clock_.TickCount64(), 3000u) << "1000 ms after the queues vanished, then two between the device passes";
}

// The reverse: a printing-class printer arrives as USB-LAN. Its USB queue goes, its USB port keeps
// its key with "DisableProxy" = 1 (another printer's port is not touched), and its printing-class
// devices are removed.
TEST_F(OtherKindQueues, TheUsbLanArrivalRemovesThePrintingClassQueueAndDevices) {
  std::u16string port, otherPort;
  ASSERT_EQ(spooler::PlugUsbPrinter(sys::FakePrintingClassPrinter("SER3", "USBPRINT\\CorvexaOrvanta5C17"), port), 0u);
  // The same model with another serial, so only the serial can tell the two printers apart.
  ASSERT_EQ(spooler::PlugUsbPrinter(sys::FakePrintingClassPrinter("SER4", "USBPRINT\\CorvexaOrvanta5C17", "b.sock"),
                                    otherPort),
            0u);
  AddQueue(u"Orvanta", port);
  AddQueue(u"Orvanta (Copy 1)", otherPort);
  std::u16string oldName;
  EXPECT_TRUE(RemoveQueuesOfOtherKind(u"SER3", 1, 5, oldName));
  EXPECT_EQ(oldName, u"Orvanta");
  EXPECT_FALSE(QueueExists(u"Orvanta"));
  EXPECT_TRUE(QueueExists(u"Orvanta (Copy 1)"));
  EXPECT_EQ(DisableProxy(port), 1u);
  // 98 means that the other port still has its key and got no value.
  EXPECT_EQ(DisableProxy(otherPort), 98u);
  bool usbPrintLeft = false, otherUsbPrintLeft = false;
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    // The conditional picks which flag to set by the parent USB device: a node under SER3 is one
    // that should have gone, and one under another parent is the neighbour's. Both start as false,
    // so a missing node leaves its flag unset.
    if (d.instanceId.rfind("USBPRINT\\", 0) != 0) continue;
    (d.parentId == "USB\\VID_2B4C&PID_0310\\SER3" ? usbPrintLeft : otherUsbPrintLeft) = true;
  }
  EXPECT_FALSE(usbPrintLeft) << "the printing-class node is uninstalled";
  EXPECT_TRUE(otherUsbPrintLeft);
  EXPECT_FALSE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0310\\SER3")) << "its USB device removed with pnputil";
  EXPECT_TRUE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0310\\SER4"));
}

// One way for a deletion to fail. The old name differs by case: a refused deletion leaves it
// empty, while a pending one was accepted by the spooler and so reports the queue's name.
struct StuckCase {
  const char* name;
  spooler::DeletePrinterFault fault;
  ULONGLONG ticks;  // the clock's time the routine took
  std::u16string oldName;
};

// A queue that cannot be deleted: five attempts, four pauses of 1000 ms between them, then the
// clean-up, and false. A queue whose deletion stays pending: 30000 ms of waiting for it, false.
TEST_F(OtherKindQueues, AQueueThatDoesNotGoGivesFalse) {
  const StuckCase cases[] = {
      {"refused", spooler::DeletePrinterFault::kRefuse, 4000, u""},
      {"pending", spooler::DeletePrinterFault::kLinger, 30000, u"Stuck"},
  };
  // Made once for both cases; the second relies on the queue having survived the first.
  AddUsbLanQueue(u"Stuck", u"VLQ07 USB Port", u"STUCK1");
  for (const StuckCase& c : cases) {
    SCOPED_TRACE(c.name);
    spooler::SetDeletePrinterFault(u"stuck", c.fault);
    // The clock runs on between the cases, so the time is taken as a difference: the second case
    // starts at 4000 and ends at 34000.
    const ULONGLONG start = clock_.TickCount64();
    std::u16string oldName;
    EXPECT_FALSE(RemoveQueuesOfOtherKind(u"STUCK1", 0, 5, oldName));
    EXPECT_EQ(clock_.TickCount64() - start, c.ticks);
    EXPECT_EQ(oldName, c.oldName);
    EXPECT_TRUE(QueueExists(u"Stuck"));
  }
  // Clears the fault, so that it does not reach tests that run later in the same process.
  spooler::SetDeletePrinterFault(u"", spooler::DeletePrinterFault::kNone);
}

}  // namespace otherkindqueuestest
