/*
 * Runs InstallDriverOnUsbPrintDevices on fake devices and checks the returned code together with
 * what is left on the print node, its class and its driver INF. The test first calls it with no
 * package published, then publishes one and walks through a table of cases. A case prepares its
 * device, scripts the outcome of the driver install, makes the call and reads the node back. The
 * cases share one machine state, so those that plug in a printer each use a serial number of their
 * own.
 */
#include "UsbPrintDriverInstall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PrintingClass_testhelper.h"
#include "spooler/PortMonitors.h"
#include "system/DeviceText.h"
#include "system/DriverPackage.h"
#include "system/FakeDevices.h"
#include "system/SetupAPI.h"
#include "testsupport/TestRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace usbprintdriverinstalltest {

using printingclasstest::kPrintClassId;
constexpr char kPrinterClass[] = "{4D36E979-E325-11CE-BFC1-08002BE10318}";
constexpr char kOtherClass[] = "{36FC9E60-C465-11CF-8056-444553540000}";

// Gives a copy of the first device under the parent, or an empty record, which is why cases
// without a child expect an empty class and INF. The check for an empty parent keeps the empty id
// from matching devices that have no parent.
sys::DeviceRecord ChildOf(const std::string& parent) {
  if (parent.empty()) return {};
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
    if (sys::EqualNoCase(d.parentId, parent)) return d;
  return {};
}

// ChildOf returns a copy, so a change has to go through here to reach the stored record.
void ChangeNode(const std::string& id, const std::function<void(sys::DeviceRecord&)>& change) {
  sys::UpdateMachineState([&](sys::MachineState& s) {
    for (sys::DeviceRecord& d : s.devices)
      if (sys::EqualNoCase(d.instanceId, id)) change(d);
  });
}

// Reads the property as null-terminated UTF-16 text; an empty result means that the node has no
// driver INF recorded.
std::string DriverInfPath(const sys::DeviceRecord& d) {
  for (const sys::DeviceProperty& p : d.properties)
    if (p.pid == DEVPKEY_Device_DriverInfPath.pid)
      return win32::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(p.data.data())));
  return "";
}

// Returns the instance id of the USB device, not of its print node. An empty printClassId plugs in
// a printer without a USBPRINT child.
std::string Plug(const std::string& serial, const std::string& printClassId = kPrintClassId) {
  return printingclasstest::PlugPrinter(serial, nullptr, printClassId);
}

// The preparation is a function so that the device is made when its case runs, not when the table
// is built.
struct Case {
  const char* name;
  std::function<std::string()> prepare;  // the device instance id to pass
  std::vector<std::string> script;       // the driver install's scripted outcomes
  HRESULT result;
  std::string classAfter;  // of the printing-class node
  std::string infAfter;    // its DriverInfPath
};

TEST(InstallDriverOnUsbPrintDevices, ForcesThePublishedInfOntoThePrintNode) {
  // Before the package is published: nothing is changed.
  const std::string early = Plug("EARLY1");
  // A class other than the printer class makes a change visible: had the call touched the node
  // before finding the INF missing, the next checks would fail.
  ChangeNode(ChildOf(early).instanceId, [](sys::DeviceRecord& d) { d.classGuid = kOtherClass; });
  EXPECT_EQ(InstallDriverOnUsbPrintDevices(win32::Utf8ToUtf16(early)), E_FAIL);
  EXPECT_EQ(ChildOf(early).classGuid, kOtherClass);
  EXPECT_EQ(DriverInfPath(ChildOf(early)), "");

  // This must come after the early call, and the name it yields is the one the table expects on
  // installed nodes.
  ASSERT_EQ(printingclasstest::PublishTestPackage(), u"oem1.inf");

  const Case cases[] = {
      {"empty id", [] { return std::string(); }, {}, E_INVALIDARG, "", ""},
      {"no such device", [] { return std::string("USB\\VID_2B4C&PID_0310\\NONE"); }, {}, E_FAIL, "", ""},
      {"no USBPRINT child yet", [] { return Plug("BARE1", ""); }, {}, E_FAIL, "", ""},
      {"installed", [] { return Plug("NEW1"); }, {}, S_OK, kPrinterClass, "oem1.inf"},
      {"a child in lower case",
       [] {
         const std::string usb = Plug("LOWER1", "");
         sys::AddFakeDevice(sys::FakeChildNode("usbprint\\corvexaorvanta5c17\\7&1&0", usb));
         return usb;
       },
       {},
       S_OK,
       kPrinterClass,
       "oem1.inf"},
      {"already on the INF (other letter case)",
       [] {
         const std::string usb = Plug("SAME1");
         // The other class and the capital letters both have to survive, which shows that S_FALSE
         // comes back without anything being written to the node.
         ChangeNode(ChildOf(usb).instanceId, [](sys::DeviceRecord& d) {
           d.classGuid = kOtherClass;
           d.properties.push_back(
               sys::StringProperty(DEVPKEY_Device_DriverInfPath.fmtid, DEVPKEY_Device_DriverInfPath.pid, "OEM1.INF"));
         });
         return usb;
       },
       {},
       S_FALSE,
       kOtherClass,
       "OEM1.INF"},
      {"a restart requested", [] { return Plug("BOOT1"); }, {"reboot"}, S_OK, kPrinterClass, "oem1.inf"},
      {"its service section refused", [] { return Plug("SECT1"); }, {"0xE0000217"}, S_OK, kPrinterClass, "oem1.inf"},
      {"install refused: the earlier class back",
       [] {
         const std::string usb = Plug("FAIL1");
         // Gives the node an earlier class to return to; FAIL2 below has none and so ends with the
         // printer class.
         ChangeNode(ChildOf(usb).instanceId, [](sys::DeviceRecord& d) { d.classGuid = kOtherClass; });
         return usb;
       },
       {"0x5"},
       E_FAIL,
       kOtherClass,
       ""},
      {"install refused without an earlier class", [] { return Plug("FAIL2"); }, {"0x5"}, E_FAIL, kPrinterClass, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.prepare();
    sys::ScriptDeviceInstalls(c.script);
    EXPECT_EQ(InstallDriverOnUsbPrintDevices(win32::Utf8ToUtf16(id)), c.result);
    const sys::DeviceRecord child = ChildOf(id);
    EXPECT_EQ(child.classGuid, c.classAfter);
    EXPECT_EQ(DriverInfPath(child), c.infAfter);
  }
}

}  // namespace usbprintdriverinstalltest
