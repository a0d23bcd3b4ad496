// The uninstaller's removal of the product's print queues, their devices, ports and the language
// monitor's registration, over the machine root's spooler, registry and device tree.
#include "PrinterRemoval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ConfigManagerOps.h"
#include "spooler/FakeSpooler.h"
#include "spooler/PortMonitors.h"
#include "system/FakeDevices.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace printer_removal_test {

using namespace uninstall;

// RegSetKeyValueW creates the key if it is missing, so tests need no separate setup for it. The
// size counts the terminator: "h" is stored as 4 bytes. A failing ASSERT leaves only this helper;
// the calling test is marked failed but runs on.
void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, type, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

// Any failure to open counts as absent, not just a missing key.
bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Null type and data pointers make the query ask only whether the value exists. A missing key also
// gives false, so a check that a value is gone means more beside one showing that another value of
// the same key remains.
bool ValueExists(const std::u16string& path, const std::u16string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  const bool found = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

// Sorted, so that expectations do not depend on the order in which the spooler lists its printers.
std::vector<std::u16string> QueueNames() {
  std::vector<spooler::PrinterRecord> printers;
  spooler::SpoolerStore::ListPrinters(printers);
  std::vector<std::u16string> names;
  for (const auto& p : printers) names.push_back(p.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The phantom flag lets this find devices that are not present as well. The id is copied into a
// terminated, writable buffer because CM_Locate_DevNodeW takes a non-const pointer. A failed
// lookup is reported with the id, and the test carries on with whatever node value it has.
DEVINST Locate(const std::string& id) {
  DEVINST node = 0;
  const std::u16string wide = win32::Utf8ToUtf16(id);
  std::vector<WCHAR> buffer(wide.begin(), wide.end());
  buffer.push_back(0);
  EXPECT_EQ(CM_Locate_DevNodeW(&node, buffer.data(), CM_LOCATE_DEVNODE_PHANTOM), CR_SUCCESS) << id;
  return node;
}

// A property key is the fmtid together with the pid, so different pids give one device several
// properties. The data holds the raw UTF-16 bytes with the terminator: a 23-character id becomes
// 48 bytes.
sys::DeviceProperty StringProperty(std::uint32_t pid, const std::u16string& text) {
  sys::DeviceProperty p;
  p.fmtid = "{540B947E-8B40-45BC-A8A2-6A0B894CBDA2}";
  p.pid = pid;
  p.type = DEVPROP_TYPE_STRING;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
  p.data.assign(bytes, bytes + (text.size() + 1) * sizeof(char16_t));
  return p;
}

// Fills in the two fields that IsProductQueueDevice judges by; the tests vary them one at a time.
sys::DeviceRecord QueueDevice(const std::string& id, const std::string& manufacturer, const std::string& name) {
  sys::DeviceRecord d = sys::FakeChildNode(id, "");
  d.manufacturer = manufacturer;
  d.friendlyName = name;
  return d;
}

// The two ports separate a prefix match from a substring match: "USB Port" occurs in both names
// but begins neither, so it must not be found. The lower-case text checks that case counts.
TEST(PrinterRemoval, AnyPortStartsWithComparesThePortNamesFirstCharactersWithCase) {
  EXPECT_FALSE(AnyPortStartsWith(u"VLQ07 USB Port")) << "a machine without ports";
  ASSERT_EQ(spooler::AddUsbPort(u"My VLQ07 USB Port", u"", u""), ERROR_SUCCESS);
  ASSERT_EQ(spooler::AddUsbPort(u"VLQ07 USB Port (Copy 1)", u"", u""), ERROR_SUCCESS);
  const struct {
    const char16_t* text;
    bool found;
  } cases[] = {
      {u"VLQ07 USB Port", true},  {u"VLQ07 USB Port (Copy 1)", true},
      {u"vlq07 usb port", false}, {u"VLQ07 Network Port", false},
      {u"USB Port", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AnyPortStartsWith(c.text), c.found) << win32::Utf16ToUtf8(c.text);
}

// Two queues use the driver "Orvanta"; the other three are near misses. One has the product's name
// but another driver, one differs in case, and one has a longer driver name that merely begins the
// same. Only the driver name may decide, and only when it is equal as a whole.
TEST(PrinterRemoval, DeleteProductPrintersDeletesOnlyTheQueuesOfTheDriverExactly) {
  for (const auto& [name, driver] :
       std::vector<std::pair<std::u16string, std::u16string>>{{u"Orvanta", u"Orvanta"},
                                                              {u"Orvanta (Copy 1)", u"Orvanta"},
                                                              {u"Orvanta Office", u"Office Laser"},
                                                              {u"Lower", u"orvanta"},
                                                              {u"Longer", u"Orvanta XL"}}) {
    spooler::FakeQueue queue;
    queue.name = name;
    queue.driver = driver;
    // Gives each queue its own port from the number already installed: with none it is USB001,
    // with four it is USB005. The single digit limits this scheme to nine queues.
    queue.ports = u"USB00" + std::u16string(1, static_cast<char16_t>(u'1' + QueueNames().size()));
    ASSERT_EQ(spooler::InstallFakeQueue(queue), ERROR_SUCCESS);
  }
  DeleteProductPrinters();
  EXPECT_EQ(QueueNames(), (std::vector<std::u16string>{u"Longer", u"Lower", u"Orvanta Office"}));
  DeleteProductPrinters();  // nothing left of the driver: nothing happens
  EXPECT_EQ(QueueNames().size(), 3u);
}

// The accented letters are what tests the locale: U+00E9 must become U+00C9, which the classic
// locale would not do. The test therefore needs one of the two UTF-8 locales on the system, while
// the identifiers alone would pass without either.
TEST(PrinterRemoval, ToUpperTextUpperCasesEveryCharacterWhereTheUsLocaleIsMissing) {
  // This system has only C.UTF-8: the upper-casing still works, and the identifiers come out as
  // the maker writes them.
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"usb\\vid_2b4c&pid_0310\\sn1", u"USB\\VID_2B4C&PID_0310\\SN1"},
      {u"Caf\u00e9 \u00e0 la carte", u"CAF\u00c9 \u00c0 LA CARTE"},
      {u"", u""},
      {u"\xD83D\xDE00 x", u"\xD83D\xDE00 X"},  // a surrogate pair stays as it is
      {u"123-_", u"123-_"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUpperText(c.in), c.out) << win32::Utf16ToUtf8(c.in);
}

// Each rejected device fails on one point only, either the manufacturer or the friendly name, so
// neither check can be dropped unnoticed. "Corvexa Inc" and "Corvexa" both pass because the
// manufacturer is compared by its beginning, whereas the queue name must match in full.
TEST(PrinterRemoval, QueueDevicesOfTheProductNeedTheMakerAndAQueueOfTheDriver) {
  const std::set<std::u16string> queues = {u"Orvanta", u"Orvanta (Copy 1)"};
  const struct {
    const char* id;
    const char* manufacturer;
    const char* name;
    bool product;
  } cases[] = {
      {"SWD\\PRINTENUM\\{1}", "Corvexa Inc", "Orvanta", true},
      {"SWD\\PRINTENUM\\{2}", "Corvexa", "Orvanta (Copy 1)", true},
      {"SWD\\PRINTENUM\\{3}", "Corvexa Inc", "Office Laser", false},  // not a queue of the driver
      {"SWD\\PRINTENUM\\{4}", "corvexa", "Orvanta", false},           // the maker compares with case
      {"SWD\\PRINTENUM\\{5}", "", "Orvanta", false},
      {"SWD\\PRINTENUM\\{6}", "Corvexa Inc", "orvanta", false},
  };
  // All devices are in the tree before the first one is judged, so each verdict is reached with
  // the others present.
  for (const auto& c : cases) sys::AddFakeDevice(QueueDevice(c.id, c.manufacturer, c.name));
  for (const auto& c : cases) EXPECT_EQ(IsProductQueueDevice(Locate(c.id), queues), c.product) << c.id;
}

TEST(PrinterRemoval, UsbPrintDevicesOfTheMakerAreFoundInAnyStringProperty) {
  sys::DeviceRecord lower = sys::FakeChildNode("USBPRINT\\A\\1", "");
  // The id is in lower case, so it is recognised only because the property text is upper-cased
  // before the comparison.
  lower.properties.push_back(StringProperty(2, u"usb\\vid_2b4c&pid_0310\\sn1"));
  sys::DeviceRecord other = sys::FakeChildNode("USBPRINT\\B\\1", "");
  other.properties.push_back(StringProperty(2, u"USB\\VID_04F9&PID_0042\\X"));
  sys::DeviceRecord notText = sys::FakeChildNode("USBPRINT\\C\\1", "");
  sys::DeviceProperty number;
  number.fmtid = "{540B947E-8B40-45BC-A8A2-6A0B894CBDA2}";
  number.pid = 3;
  number.type = DEVPROP_TYPE_UINT32;
  const char16_t id[] = u"VID_2B4C&PID_0310";  // the bytes of an id, but not a text property
  number.data.assign(reinterpret_cast<const std::uint8_t*>(id), reinterpret_cast<const std::uint8_t*>(id) + sizeof id);
  notText.properties.push_back(number);
  for (const auto& d : {lower, other, notText}) sys::AddFakeDevice(d);
  EXPECT_TRUE(IsProductUsbPrintDevice(Locate("USBPRINT\\A\\1")));
  EXPECT_FALSE(IsProductUsbPrintDevice(Locate("USBPRINT\\B\\1")));
  EXPECT_FALSE(IsProductUsbPrintDevice(Locate("USBPRINT\\C\\1")));
  // No property keys can be listed for such a node, so the function gives up at its first check
  // instead of reading any properties.
  EXPECT_FALSE(IsProductUsbPrintDevice(0x7FFFFFFF)) << "a node that is not there";
}

// Each of the two device classes gets one device that must go and one that must stay, so a filter
// that accepts too much shows up as clearly as one that accepts too little.
TEST(PrinterRemoval, RemoveQueueDevicesUninstallsTheQueuesAndPrintersDevicesPresentAndPhantom) {
  sys::AddFakeDevice(QueueDevice("SWD\\PRINTENUM\\{1}", "Corvexa Inc", "Orvanta"));
  // The manufacturer fits but the name is not in the set passed below, so this device has to
  // survive.
  sys::AddFakeDevice(QueueDevice("SWD\\PRINTENUM\\{2}", "Corvexa Inc", "Not Ours"));
  sys::DeviceRecord phantom = sys::FakeChildNode("USBPRINT\\CORVEXAID\\7&1", "", false);
  phantom.properties.push_back(StringProperty(2, u"USB\\VID_2B4C&PID_0401\\SN9"));
  sys::AddFakeDevice(phantom);
  sys::AddFakeDevice(sys::FakeChildNode("USBPRINT\\OTHER\\7&2", ""));
  RemoveQueueDevices({u"Orvanta"});
  EXPECT_FALSE(sys::HasFakeDevice("SWD\\PRINTENUM\\{1}"));
  EXPECT_TRUE(sys::HasFakeDevice("SWD\\PRINTENUM\\{2}"));
  EXPECT_FALSE(sys::HasFakeDevice("USBPRINT\\CORVEXAID\\7&1")) << "a phantom printer of the maker goes too";
  EXPECT_TRUE(sys::HasFakeDevice("USBPRINT\\OTHER\\7&2"));
}

// Covers a present and an unplugged device of the maker, next to one with another vendor's id that
// must stay.
TEST(PrinterRemoval, RemoveEnumeratedUsbDevicesRemovesEveryListedNodeOfTheMaker) {
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0300\\SN1", ""));
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\SN2", "", false));  // unplugged
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_04F9&PID_0042\\X", ""));
  RemoveEnumeratedUsbDevices();
  EXPECT_FALSE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0300\\SN1"));
  EXPECT_FALSE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0310\\SN2"));
  EXPECT_TRUE(sys::HasFakeDevice("USB\\VID_04F9&PID_0042\\X"));
  const std::vector<std::string> journal = sys::JournalLines();
  // Exactly two removal commands: one for each of the maker's devices and none tried on the other
  // vendor's. The device checks above could not show a needless attempt that failed.
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const std::string& l) { return l.rfind("pnputil /remove-device", 0) == 0; }),
            2);
  RemoveEnumeratedUsbDevices();  // a listing without the maker's ids removes nothing more
  EXPECT_TRUE(sys::HasFakeDevice("USB\\VID_04F9&PID_0042\\X"));
}

// One call has to apply all the rules together, so the keys are chosen to make each rule visible
// on its own: name prefix, device path, a name shared with a deleted USB port, and the caller's
// list.
TEST(PrinterRemoval, PortsAndTheLanguageMonitorGoByPrefixDevicePathAndTheQueuesPorts) {
  const std::u16string tcp = kTcpIpPortsKey;
  const std::u16string usb = kUsbMonitorPortsKey;
  // The values only bring the keys into being. "My VLQ07 USB Port" holds a prefix in the middle
  // and must stay; USB007 is neither prefixed nor listed by the caller and goes only because the
  // USB Monitor port of that name is deleted.
  for (const char16_t* name : {u"VLQ07 Network Port", u"VLQ07 Network Port (Copy 2)", u"My VLQ07 USB Port",
                               u"IP_10.0.0.9", u"IP_10.0.0.10", u"USB007"})
    SetText(tcp + name, u"HostName", u"h");
  const struct {
    const char16_t* name;
    const char16_t* devicePath;
  } usbPorts[] = {
      {u"VLQ07 USB Port", u"x"},
      {u"USB001", u"\\\\?\\usb#vid_2b4c&pid_0310#sn1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"},  // lower case
      {u"USB007", u"\\\\?\\USB#VID_2B4C&PID_0401#SN7#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"},
      {u"USB002", u"\\\\?\\USB#VID_04F9&PID_0042#X#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"},
  };
  // "VLQ07 USB Port" has a path without any id, so only its name can remove it. USB001 needs the
  // upper-casing to match, and USB002 belongs to another vendor and stays.
  for (const auto& p : usbPorts) SetText(usb + p.name, u"Device Path", p.devicePath);
  // A value of the wrong type or without its terminator is no device path.
  const DWORD number = 5;
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, (usb + u"USB003").c_str(), u"Device Path", REG_DWORD, &number, sizeof number),
      ERROR_SUCCESS);
  const char16_t unterminated[] = u"USB#VID_2B4C&PID_0310#S";
  // Leaves out the terminator: 46 bytes are stored for 23 characters instead of 48. The text does
  // contain a maker's id, so USB004 survives only because the malformed value is refused.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, (usb + u"USB004").c_str(), u"Device Path", REG_SZ, unterminated,
                            sizeof unterminated - sizeof(char16_t)),
            ERROR_SUCCESS);
  for (const char16_t* value : {u"USB001", u"USB007", u"USB002"}) SetText(kUsbPortListKey, value, u"x");
  // The value sits one level further down, so the monitor's key has a subkey and can only be
  // removed together with its whole tree.
  SetText(std::u16string(kMonitorsKey) + u"\\VLQ Language Monitor\\Deeper", u"Driver", u"vlq07mon.dll");
  SetText(std::u16string(kMonitorsKey) + u"\\Other Monitor", u"Driver", u"other.dll");

  // Only one of the two address-named TCP/IP ports is passed, so the other shows that such ports
  // are not removed in general.
  RemovePortsAndMonitor({u"IP_10.0.0.9"});

  for (const char16_t* gone : {u"VLQ07 Network Port", u"VLQ07 Network Port (Copy 2)", u"IP_10.0.0.9", u"USB007"})
    EXPECT_FALSE(KeyExists(tcp + gone)) << win32::Utf16ToUtf8(gone);
  for (const char16_t* kept : {u"My VLQ07 USB Port", u"IP_10.0.0.10"})
    EXPECT_TRUE(KeyExists(tcp + kept)) << win32::Utf16ToUtf8(kept);
  for (const char16_t* gone : {u"VLQ07 USB Port", u"USB001", u"USB007"})
    EXPECT_FALSE(KeyExists(usb + gone)) << win32::Utf16ToUtf8(gone);
  for (const char16_t* kept : {u"USB002", u"USB003", u"USB004"})
    EXPECT_TRUE(KeyExists(usb + kept)) << win32::Utf16ToUtf8(kept);
  // The USB002 check that follows proves that the list key itself is still there, so these two
  // values were deleted one by one.
  EXPECT_FALSE(ValueExists(kUsbPortListKey, u"USB001"));
  EXPECT_FALSE(ValueExists(kUsbPortListKey, u"USB007"));
  EXPECT_TRUE(ValueExists(kUsbPortListKey, u"USB002"));
  EXPECT_FALSE(KeyExists(std::u16string(kMonitorsKey) + u"\\VLQ Language Monitor"));
  EXPECT_TRUE(KeyExists(std::u16string(kMonitorsKey) + u"\\Other Monitor"));

  RemovePortsAndMonitor({});  // nothing of the product left: nothing more goes
  EXPECT_TRUE(KeyExists(usb + u"USB002"));
}

}  // namespace printer_removal_test
