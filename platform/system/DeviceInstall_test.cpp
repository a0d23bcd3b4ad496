// A USB printing-class printer as Windows shows it (its port made at arrival, its printing-class
// child), and the device installation calls that put a driver on that child.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/DeviceText.h"
#include "system/DriverPackage.h"
#include "system/FakeDevices.h"
#include "system/SetupAPI.h"
#include "testsupport/TestRoot.h"
#include "win32/FakeClock.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace deviceinstalltest {

const char kPrintClassId[] = "USBPRINT\\MakerCard1";
// Ends in a separator so that PortValue can append the bare port name: USB001 gives the key
// ...\Ports\USB001.
const char16_t kPorts[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";

// Reads one value of a port's registry key. A missing key and a missing value both come back as
// "(none)", so a failed comparison prints something readable but does not tell the two apart.
std::u16string PortValue(const std::u16string& port, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPorts + port).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"(none)";
  char16_t text[512] = {};
  // The size is in bytes and leaves out the last character, 1022 of 1024. That character stays
  // zero, so the text ends even if the value was stored without a terminator.
  DWORD size = sizeof text - sizeof(char16_t);
  const LSTATUS e = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return e == ERROR_SUCCESS ? std::u16string(text) : u"(none)";
}

// The device's printing-class child, as the tree has it.
sys::DeviceRecord ChildOf(const std::string& parent) {
  // The machine state is read afresh on each call, so callers see the effect of the latest plug or
  // unplug. Absent nodes match too: presence is left for the caller to check.
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
    if (sys::EqualNoCase(d.parentId, parent)) return d;
  // No child gives an empty record; callers recognise it by its empty instanceId.
  return {};
}

// A list holding the device of that instance id, and its entry.
struct Opened {
  HDEVINFO set = INVALID_HANDLE_VALUE;
  // cbSize has to be filled in before any SetupDi call takes the structure. This initializer runs
  // ahead of the constructor body that passes it on.
  SP_DEVINFO_DATA data{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  explicit Opened(const std::string& id) {
    set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    // A fatal assertion cannot be used in a constructor, so a failed open is only recorded, and
    // the test goes on with an element that was never opened.
    EXPECT_TRUE(SetupDiOpenDeviceInfoW(set, win32::Utf8ToUtf16(id).c_str(), nullptr, 0, &data)) << id;
  }
  // The object owns its list. Destroying it frees the install parameters and driver list attached
  // to the element, while properties written to the node stay in the machine state.
  ~Opened() { SetupDiDestroyDeviceInfoList(set); }
  // An empty result is ambiguous on its own, so error tells the cases apart: 0 means the property
  // was read, anything else is the code of the failed call. It is reset on each call, so check it
  // before the next one.
  std::u16string StringProperty(const DEVPROPKEY& key, DWORD& error) {
    DEVPROPTYPE type = 0;
    BYTE buffer[520] = {};
    error = 0;
    if (!SetupDiGetDevicePropertyW(set, &data, &key, &type, buffer, sizeof buffer, nullptr, 0)) {
      error = GetLastError();
      return u"";
    }
    EXPECT_EQ(type, DEVPROP_TYPE_STRING);
    return reinterpret_cast<const char16_t*>(buffer);
  }
  // Points the driver search at the INF alone, builds the class-driver list and selects its first.
  bool SelectFrom(const std::u16string& inf) {
    SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof params;
    // The current parameters are fetched first so that writing them back changes only the path and
    // the one flag.
    if (!SetupDiGetDeviceInstallParamsW(set, &data, &params)) return false;
    // The count is in bytes and includes the terminator: C:\Windows\inf\oem1.inf has 23
    // characters, so 48 bytes are copied. The path with its terminator must fit in the fixed
    // DriverPath array.
    std::memcpy(params.DriverPath, inf.c_str(), (inf.size() + 1) * sizeof(WCHAR));
    // With this flag DriverPath names one INF file instead of a folder to search. Path and flag
    // must both be stored before the list is built, because the build reads them.
    params.Flags |= DI_ENUMSINGLEINF;
    if (!SetupDiSetDeviceInstallParamsW(set, &data, &params)) return false;
    // A class-driver list is chosen by the node's setup class, so SetPrinterClass has to come
    // first. Without a class the build still succeeds but the list is empty, and the enumeration
    // below makes the function return false.
    if (!SetupDiBuildDriverInfoList(set, &data, SPDIT_CLASSDRIVER)) return false;
    SP_DRVINFO_DATA_W driver{};
    driver.cbSize = sizeof driver;
    // The entry filled in by the enumeration is passed on unchanged, since the selection looks it
    // up in the list by those fields.
    return SetupDiEnumDriverInfoW(set, &data, SPDIT_CLASSDRIVER, 0, &driver) &&
           SetupDiSetSelectedDriverW(set, &data, &driver);
  }
  void SetPrinterClass() {
    WCHAR text[64] = {};
    StringFromGUID2(GUID_DEVCLASS_PRINTER, text, 64);
    // StringFromGUID2 counts characters, but the property is sized in bytes: 38 characters plus
    // the terminator make 78. A failure here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(
        SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_CLASSGUID, reinterpret_cast<const BYTE*>(text),
                                          static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * 2)));
  }
};

// The fixture package, published as oem1.inf: its path in the Windows inf folder.
std::u16string PublishCardPackage() {
  sys::AddedPackage added;
  std::string message;
  const std::string inf = testsupport::SourceFolder() + "/platform/system/testdata/package/card.inf";
  EXPECT_EQ(sys::AddDriverPackage(win32::Utf8ToUtf16(inf), added, message), 0u) << message;
  // The published name is taken from the result, not assumed, but the install test does expect
  // oem1.inf, so this must be the first package on the machine.
  return u"C:\\Windows\\inf\\" + added.publishedName;
}

std::vector<spooler::PrinterRecord> Queues() {
  std::vector<spooler::PrinterRecord> all;
  DWORD needed = 0, count = 0;
  // Called with no buffer and its result ignored: only its effect on the spooler matters. It must
  // run before the store is read, or a queue that has just come due would be missing from the
  // list.
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);  // lets the spooler catch up
  spooler::SpoolerStore::ListPrinters(all);
  return all;
}

TEST(PrintingClassPrinter, ArrivalMakesItsChildAndItsUsbPortAndRemovalLeavesThem) {
  // The two printers share a hardware id and differ in serial number, so separate ports, children
  // and containers can only come from the device itself.
  const sys::DeviceRecord first = sys::FakePrintingClassPrinter("SN1", kPrintClassId, "one.sock");
  const sys::DeviceRecord second = sys::FakePrintingClassPrinter("SN2", kPrintClassId, "two.sock");
  std::u16string port;
  ASSERT_EQ(spooler::PlugUsbPrinter(first, port), 0u);
  EXPECT_EQ(port, u"USB001");
  EXPECT_EQ(PortValue(port, u"Device Id"), u"USB\\VID_2B4C&PID_0310\\SN1");
  // The port keeps the path of the printer's second interface, not its first.
  EXPECT_EQ(PortValue(port, u"Device Path"), win32::Utf8ToUtf16(first.interfaces[1].path));
  ASSERT_EQ(spooler::PlugUsbPrinter(second, port), 0u);
  EXPECT_EQ(port, u"USB002");

  const sys::DeviceRecord child = ChildOf(first.instanceId);
  EXPECT_EQ(child.instanceId.rfind("USBPRINT\\MakerCard1\\", 0), 0u) << child.instanceId;
  EXPECT_EQ(child.hardwareIds, std::vector<std::string>{kPrintClassId});
  EXPECT_TRUE(child.present);
  {
    // The inner block closes these device lists before the printer is unplugged below.
    Opened node(child.instanceId);
    DWORD error = 0;
    EXPECT_EQ(node.StringProperty(DEVPKEY_Device_Parent, error), u"USB\\VID_2B4C&PID_0310\\SN1");
    EXPECT_EQ(node.StringProperty(DEVPKEY_Device_DriverInfPath, error), u"");
    EXPECT_EQ(error, ERROR_NOT_FOUND) << "no driver yet";
    GUID own{}, parents{};
    DEVPROPTYPE type = 0;
    ASSERT_TRUE(SetupDiGetDevicePropertyW(node.set, &node.data, &DEVPKEY_Device_ContainerId, &type,
                                          reinterpret_cast<BYTE*>(&own), sizeof own, nullptr, 0));
    EXPECT_EQ(type, DEVPROP_TYPE_GUID);
    Opened usb(first.instanceId);
    ASSERT_TRUE(SetupDiGetDevicePropertyW(usb.set, &usb.data, &DEVPKEY_Device_ContainerId, &type,
                                          reinterpret_cast<BYTE*>(&parents), sizeof parents, nullptr, 0));
    EXPECT_TRUE(own == parents);
    // Two zeroed GUIDs would also compare equal, so this check gives the one above its meaning.
    EXPECT_FALSE(own == GUID{});
    Opened other(ChildOf(second.instanceId).instanceId);
    GUID others{};
    ASSERT_TRUE(SetupDiGetDevicePropertyW(other.set, &other.data, &DEVPKEY_Device_ContainerId, &type,
                                          reinterpret_cast<BYTE*>(&others), sizeof others, nullptr, 0));
    EXPECT_FALSE(own == others) << "each printer its own container";
  }

  // Unplugged: both nodes stay as phantoms, the port stays; plugged again, the same port.
  ASSERT_TRUE(sys::UnplugFakeDevice(first.instanceId));
  EXPECT_FALSE(ChildOf(first.instanceId).present);
  EXPECT_EQ(PortValue(u"USB001", u"Device Id"), u"USB\\VID_2B4C&PID_0310\\SN1");
  HDEVINFO present =
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  SP_DEVINFO_DATA data{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  std::vector<std::u16string> ids;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(present, i, &data); ++i) {
    WCHAR id[260] = {};
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(present, &data, id, 260, nullptr));
    ids.push_back(id);
  }
  SetupDiDestroyDeviceInfoList(present);
  // DIGCF_PRESENT leaves out the unplugged SN1. What is listed for SN2 is the USB node carrying
  // the interface, not its USBPRINT child.
  EXPECT_EQ(ids, std::vector<std::u16string>{u"USB\\VID_2B4C&PID_0310\\SN2"}) << "present USB printing devices";
  // Taken while the node is absent, to show that plugging in again revives the same child instead
  // of making a new one.
  const std::string childId = ChildOf(first.instanceId).instanceId;
  ASSERT_EQ(spooler::PlugUsbPrinter(first, port), 0u);
  EXPECT_EQ(port, u"USB001");
  EXPECT_EQ(ChildOf(first.instanceId).instanceId, childId);
  EXPECT_TRUE(ChildOf(first.instanceId).present);

  // A printer without a printing-class id gets no child.
  sys::DeviceRecord bare = sys::FakePrintingClassPrinter("SN3", "", "three.sock");
  ASSERT_EQ(spooler::PlugUsbPrinter(bare, port), 0u);
  EXPECT_EQ(port, u"USB003");
  EXPECT_TRUE(ChildOf(bare.instanceId).instanceId.empty());
}

TEST(PrintingClassPrinter, DeviceInfoCallsReadAndWriteTheNode) {
  std::u16string port;
  ASSERT_EQ(spooler::PlugUsbPrinter(sys::FakePrintingClassPrinter("SN1", kPrintClassId), port), 0u);
  const std::string child = ChildOf("USB\\VID_2B4C&PID_0310\\SN1").instanceId;
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA data{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  EXPECT_FALSE(SetupDiOpenDeviceInfoW(set, u"USBPRINT\\NONE\\1", nullptr, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  EXPECT_FALSE(SetupDiOpenDeviceInfoW(set, u"", nullptr, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  // Letters compared without case.
  std::string lower = child;
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, win32::Utf8ToUtf16(lower).c_str(), nullptr, 0, &data));

  // No setup class yet; then the printer class, read back and kept in the tree.
  BYTE buffer[128] = {};
  DWORD type = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_CLASSGUID, &type, buffer, sizeof buffer, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  const char16_t printer[] = u"{4D36E979-E325-11CE-BFC1-08002BE10318}";
  ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_CLASSGUID, reinterpret_cast<const BYTE*>(printer),
                                                sizeof printer));
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_CLASSGUID, &type, buffer, sizeof buffer, nullptr));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), printer);
  EXPECT_EQ(ChildOf("USB\\VID_2B4C&PID_0310\\SN1").classGuid, win32::Utf16ToUtf8(printer));
  const char16_t bad[] = u"not a class";
  EXPECT_FALSE(
      SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_CLASSGUID, reinterpret_cast<const BYTE*>(bad), sizeof bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  // The text is the same as before but the error differs: here the property itself is refused,
  // whatever its value.
  EXPECT_FALSE(SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(bad),
                                                 sizeof bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_REG_PROPERTY);

  // Install parameters come back as set; without DI_ENUMSINGLEINF the driver list is empty.
  SP_DEVINSTALL_PARAMS_W params{};
  params.cbSize = sizeof params;
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, &data, &params));
  EXPECT_EQ(params.Flags, 0u);
  params.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
  ASSERT_TRUE(SetupDiSetDeviceInstallParamsW(set, &data, &params));
  // A fresh structure, so the flag checked below can only have come from the list.
  SP_DEVINSTALL_PARAMS_W again{};
  again.cbSize = sizeof again;
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, &data, &again));
  EXPECT_EQ(again.FlagsEx, DI_FLAGSEX_ALLOWEXCLUDEDDRVS);
  // The node already has the printer class here, so the empty list is due to the missing
  // single-INF flag alone. Building it still succeeds; the lack of entries shows only when
  // enumerating.
  ASSERT_TRUE(SetupDiBuildDriverInfoList(set, &data, SPDIT_CLASSDRIVER));
  SP_DRVINFO_DATA_W driver{};
  driver.cbSize = sizeof driver;
  EXPECT_FALSE(SetupDiEnumDriverInfoW(set, &data, SPDIT_CLASSDRIVER, 0, &driver));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // Starts as TRUE so that the check below proves the failing call wrote FALSE.
  BOOL reboot = TRUE;
  EXPECT_FALSE(DiInstallDevice(nullptr, set, &data, nullptr, 0, &reboot));
  EXPECT_EQ(GetLastError(), ERROR_NO_DRIVER_SELECTED);
  EXPECT_FALSE(reboot);
  SetupDiDestroyDeviceInfoList(set);
}

// One row of the driver list test. The error is compared only when built is FALSE, and models
// gives the expected descriptions in list order.
struct DriverListCase {
  const char* name;
  bool printerClass;  // the node has the printer setup class
  std::u16string inf;
  BOOL built;
  DWORD error;
  std::vector<std::u16string> models;
};

TEST(PrintingClassPrinter, TheDriverListHoldsTheModelsOfTheSingleInfOfTheNodesClass) {
  std::u16string port;
  ASSERT_EQ(spooler::PlugUsbPrinter(sys::FakePrintingClassPrinter("SN1", kPrintClassId), port), 0u);
  const std::u16string published = PublishCardPackage();
  const DriverListCase cases[] = {
      {"printer class, published INF", true, published, TRUE, 0, {u"Card Printer"}},
      {"no setup class", false, published, TRUE, 0, {}},
      {"missing INF", true, u"C:\\Windows\\inf\\oem9.inf", FALSE, ERROR_FILE_NOT_FOUND, {}},
  };
  for (const DriverListCase& c : cases) {
    SCOPED_TRACE(c.name);
    Opened node(ChildOf("USB\\VID_2B4C&PID_0310\\SN1").instanceId);
    if (c.printerClass) node.SetPrinterClass();
    SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof params;
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(node.set, &node.data, &params));
    std::memcpy(params.DriverPath, c.inf.c_str(), (c.inf.size() + 1) * sizeof(WCHAR));
    params.Flags |= DI_ENUMSINGLEINF;
    ASSERT_TRUE(SetupDiSetDeviceInstallParamsW(node.set, &node.data, &params));
    EXPECT_EQ(SetupDiBuildDriverInfoList(node.set, &node.data, SPDIT_CLASSDRIVER), c.built);
    if (!c.built) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    std::vector<std::u16string> models;
    SP_DRVINFO_DATA_W driver{};
    driver.cbSize = sizeof driver;
    // The index runs until the enumeration fails. For the missing INF it fails at 0, which leaves
    // models empty as that row expects.
    for (DWORD i = 0; SetupDiEnumDriverInfoW(node.set, &node.data, SPDIT_CLASSDRIVER, i, &driver); ++i) {
      models.push_back(driver.Description);
      EXPECT_EQ(std::u16string(driver.MfgName), u"Maker");
    }
    EXPECT_EQ(models, c.models);
    // Expected to succeed even after a failed build, when there is no list to drop.
    EXPECT_TRUE(SetupDiDestroyDriverInfoList(node.set, &node.data, SPDIT_CLASSDRIVER));
    EXPECT_FALSE(SetupDiEnumDriverInfoW(node.set, &node.data, SPDIT_CLASSDRIVER, 0, &driver));
    // Back to no class for the next case.
    sys::UpdateMachineState([](sys::MachineState& s) {
      // The class was written to the machine state and outlives the Opened object, so the "no
      // setup class" row would otherwise inherit it from the row before.
      for (sys::DeviceRecord& d : s.devices)
        if (d.instanceId.rfind("USBPRINT\\", 0) == 0) d.classGuid.clear();
    });
  }
}

// One row of the install test. The fields result and installed are separate because a call can
// fail with the driver already in place, as in the service section row. The error is compared only
// when result is FALSE.
struct InstallCase {
  const char* name;
  std::vector<std::string> script;
  BOOL result;
  DWORD error;
  BOOL reboot;
  bool installed;  // the driver and the node's DriverInfPath are in place
};

// DiInstallDevice on the printing-class child: the driver of the selected model, the node's
// DriverInfPath, and after the machine's delay the spooler's own queue on the printer's port,
// named by the model; scripted outcomes first.
TEST(PrintingClassPrinter, DriverInstallOnTheChildAndTheSpoolersOwnQueueAfterTheDelay) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const std::u16string published = PublishCardPackage();
  sys::SetPrintQueueDelay(4000);
  // The order of the rows matters: the refused one runs first, while no driver is in the store
  // yet, and the queue names of later rows depend on how many installs came before.
  const InstallCase cases[] = {
      {"refused", {"0x5"}, FALSE, ERROR_ACCESS_DENIED, FALSE, false},
      {"installed", {}, TRUE, 0, FALSE, true},
      {"a restart requested", {"reboot"}, TRUE, 0, TRUE, true},
      {"its service section refused", {"0xE0000217"}, FALSE, ERROR_BAD_SERVICE_INSTALLSECT, FALSE, true},
  };
  int n = 0;
  std::vector<std::u16string> expectedQueues;
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts from 1, so each row gets its own printer, SN1 to SN4, with its own port and child.
    // That port later identifies the row's queue.
    const std::string serial = "SN" + std::to_string(++n);
    std::u16string port;
    ASSERT_EQ(spooler::PlugUsbPrinter(sys::FakePrintingClassPrinter(serial, kPrintClassId, serial + ".sock"), port),
              0u);
    const std::string child = ChildOf("USB\\VID_2B4C&PID_0310\\" + serial).instanceId;
    Opened node(child);
    node.SetPrinterClass();
    ASSERT_TRUE(node.SelectFrom(published));
    // Set just before the install, so the scripted outcome applies to this row's call. An empty
    // script lets the install run normally.
    sys::ScriptDeviceInstalls(c.script);
    BOOL reboot = FALSE;
    // Clears any code left by earlier calls, so the error compared below must come from the
    // install.
    SetLastError(0);
    EXPECT_EQ(DiInstallDevice(nullptr, node.set, &node.data, nullptr, 0, &reboot), c.result);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(reboot, c.reboot);
    DWORD error = 0;
    EXPECT_EQ(node.StringProperty(DEVPKEY_Device_DriverInfPath, error), c.installed ? u"oem1.inf" : u"");
    spooler::DriverRecord driver;
    // The driver store is shared by all rows: once the second row has installed the driver it
    // stays, so only the first row may find none.
    EXPECT_EQ(spooler::SpoolerStore::GetDriver(u"Card Printer", spooler::kDefaultEnvironment, driver) == 0,
              c.installed || n > 1);

    // Not at once: the spooler makes the queue once the delay has passed.
    const std::size_t before = Queues().size();
    // The two sleeps sit on either side of the 4000 ms delay: after 3999 ms nothing may have
    // changed, and 1 ms later the queue is due.
    Sleep(3999);
    EXPECT_EQ(Queues().size(), before);
    Sleep(1);
    // Queue names follow the number already made: the first is "Card Printer", the second finds
    // one and becomes "Card Printer (Copy 1)", the third "Card Printer (Copy 2)". A refused row
    // adds none.
    if (c.installed)
      expectedQueues.push_back(expectedQueues.empty()
                                   ? u"Card Printer"
                                   : u"Card Printer (Copy " +
                                         win32::Utf8ToUtf16(std::to_string(expectedQueues.size())) + u")");
    const std::vector<spooler::PrinterRecord> queues = Queues();
    ASSERT_EQ(queues.size(), expectedQueues.size());
    if (c.installed) {
      const spooler::PrinterRecord* made = nullptr;
      // Found by port, since all the queues use the same driver. The refused printer took a port
      // too, so queue and port numbers do not run in step.
      for (const auto& q : queues)
        if (q.ports == port) made = &q;
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->name, expectedQueues.back());
      EXPECT_EQ(made->driver, u"Card Printer");
      // The queue is expected to be marked offline although its printer is still plugged in.
      EXPECT_TRUE(made->attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
    }
  }
}

}  // namespace deviceinstalltest
