// The device tree through SetupAPI and the configuration manager: USB nodes plugged in and out
// (also from another process), their interfaces, ids and properties, and Windows' size answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/DeviceText.h"
#include "system/FakeDevices.h"
#include "system/SetupAPI.h"
#include "system/cfgmgr32.h"
#include "testsupport/ChildProcess.h"
#include "win32/WideText.h"

namespace {

constexpr char kTreePrinterId[] = "USB\\VID_2B4C&PID_0310\\SN42";

// The hardware ids run from the most specific to the more general, an order the tests check.
// Passing another id gives a second printer that differs only in its instance.
sys::DeviceRecord TreePrinter(const std::string& id = kTreePrinterId) {
  return sys::FakeUsbNode(id, {"USB\\VID_2B4C&PID_0310&REV_0100", "USB\\VID_2B4C&PID_0310"}, "Orvanta Card Printer",
                          {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid}, "/tmp/printer.sock");
}

GUID Guid(const char* text) { return sys::GuidOf(text); }

// Takes a multi-string apart and stops at the empty string that ends it. For A, NUL, B, C, NUL,
// NUL it cuts "A" at 0 and "BC" at 2, then finds the closing NUL at 5. Each string must have its
// own NUL, which the search for the end relies on.
std::vector<std::u16string> Split(const std::u16string& multi) {
  std::vector<std::u16string> out;
  for (std::size_t i = 0; i < multi.size() && multi[i];) {
    const std::size_t end = multi.find(u'\0', i);
    out.push_back(multi.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// Asks for the size, then for the list, with the same flags both times, since other flags could
// select more interfaces than the buffer was sized for. There is no retry: a list that grows
// between the two calls fails the second expectation.
std::vector<std::u16string> InterfaceList(const char* cls, ULONG flags = CM_GET_DEVICE_INTERFACE_LIST_PRESENT) {
  GUID guid = Guid(cls);
  ULONG size = 0;
  EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&size, &guid, nullptr, flags), CR_SUCCESS);
  // The size counts characters, closing NUL included, so it serves as the string's length without
  // conversion.
  std::u16string buffer(size, u'\0');
  EXPECT_EQ(CM_Get_Device_Interface_ListW(&guid, nullptr, buffer.data(), size, flags), CR_SUCCESS);
  return Split(buffer);
}

// The instance ids of SetupDiGetClassDevsW(no class, enumerator, flags).
std::vector<std::u16string> ClassDevs(const char16_t* enumerator, DWORD flags) {
  // With no class given, the flags must include DIGCF_ALLCLASSES.
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, enumerator, nullptr, flags);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> ids;
  SP_DEVINFO_DATA data{};
  // SetupAPI checks this size to know the structure's version, so it must be set before the first
  // call.
  data.cbSize = sizeof data;
  // The enumeration ends at the first index for which the call returns false.
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
    WCHAR id[260];
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(set, &data, id, 260, nullptr));
    ids.emplace_back(id);
  }
  SetupDiDestroyDeviceInfoList(set);
  return ids;
}

}  // namespace

// The instance id comes from the parent's argument list; at() throws if it is absent, so no
// default node is plugged by mistake.
VLQ07_CHILD_ROLE(plug_printer) { return sys::PlugFakeDevice(TreePrinter(args.at(0))) ? 0 : 1; }
VLQ07_CHILD_ROLE(unplug_printer) { return sys::UnplugFakeDevice(args.at(0)) ? 0 : 1; }

// The backslashes inside the instance id become # in the path, and the class GUID follows in lower
// case.
TEST(DeviceTree, InterfacePathsFollowTheInstanceId) {
  EXPECT_EQ(sys::InterfacePath(kTreePrinterId, sys::kUsbDeviceInterfaceGuid),
            "\\\\?\\USB#VID_2B4C&PID_0310#SN42#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

// Plugging and unplugging happen in child processes while the checks run here, so each check also
// shows that the tree is shared between processes. An unplugged node is not forgotten: it stays as
// a phantom, which only some flags still reveal.
TEST(DeviceTree, APrinterPluggedInAnotherProcessIsListedUntilItIsUnplugged) {
  ASSERT_EQ(testsupport::RunChild("plug_printer", {kTreePrinterId}), 0);
  const std::u16string path = win32::Utf8ToUtf16(sys::InterfacePath(kTreePrinterId, sys::kUsbDeviceInterfaceGuid));
  EXPECT_EQ(InterfaceList(sys::kUsbDeviceInterfaceGuid), std::vector<std::u16string>{path});
  // A class without interfaces is still a success, with an empty list; InterfaceList checks the
  // success itself.
  EXPECT_EQ(InterfaceList(sys::kNetInterfaceGuid), std::vector<std::u16string>{});

  // The node of the interface, and its hardware ids.
  DEVINST node = 0;
  std::u16string id = win32::Utf8ToUtf16(kTreePrinterId);
  ASSERT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  ULONG type = 0, length = 0;
  // A null buffer of length 0 asks for the size. The answer is CR_BUFFER_SMALL, with the needed
  // length in bytes.
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, &type, nullptr, &length, 0), CR_BUFFER_SMALL);
  // Bytes to UTF-16 characters, two bytes each.
  std::u16string ids(length / 2, u'\0');
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, &type, ids.data(), &length, 0), CR_SUCCESS);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(Split(ids), (std::vector<std::u16string>{u"USB\\VID_2B4C&PID_0310&REV_0100", u"USB\\VID_2B4C&PID_0310"}));
  EXPECT_EQ(ClassDevs(u"USB", DIGCF_ALLCLASSES | DIGCF_PRESENT), std::vector<std::u16string>{id});

  ASSERT_EQ(testsupport::RunChild("unplug_printer", {kTreePrinterId}), 0);
  EXPECT_EQ(InterfaceList(sys::kUsbDeviceInterfaceGuid), std::vector<std::u16string>{});
  // The interface is gone from the present list above but still known when all devices are asked
  // for. The locate and class-device checks below draw the same line, with PHANTOM against NORMAL
  // and with DIGCF_PRESENT left out or given.
  EXPECT_EQ(InterfaceList(sys::kUsbDeviceInterfaceGuid, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES),
            std::vector<std::u16string>{path});
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_PHANTOM), CR_SUCCESS);
  EXPECT_EQ(ClassDevs(u"USB", DIGCF_ALLCLASSES | DIGCF_PRESENT), std::vector<std::u16string>{});
  EXPECT_EQ(ClassDevs(u"USB", DIGCF_ALLCLASSES), std::vector<std::u16string>{id});
  // The enumerator is the first part of the instance id, so a USB node does not show up under PCI,
  // phantom or not.
  EXPECT_EQ(ClassDevs(u"PCI", DIGCF_ALLCLASSES), std::vector<std::u16string>{});
}

TEST(DeviceTree, AListThatGrewBetweenTheCallsAnswersBufferSmall) {
  sys::PlugFakeDevice(TreePrinter());
  // Holds back a second printer until the size has been asked for, which reproduces a device
  // arriving between the two calls. The size then covers one path while the list needs room for
  // two.
  sys::GrowInterfaceListBetweenCalls(TreePrinter("USB\\VID_2B4C&PID_0310\\SN43"));
  GUID guid = Guid(sys::kUsbDeviceInterfaceGuid);
  ULONG size = 0;
  ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&size, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
            CR_SUCCESS);
  // Eight characters more than the call is told of, all filled with a marker, so that both a
  // partial list and a write past the end would show.
  std::u16string buffer(size + 8, u'#');
  EXPECT_EQ(CM_Get_Device_Interface_ListW(&guid, nullptr, buffer.data(), size, CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
            CR_BUFFER_SMALL);
  EXPECT_EQ(buffer, std::u16string(size + 8, u'#')) << "nothing written";
  // InterfaceList asks for the size afresh, and now size and list agree on two paths.
  EXPECT_EQ(InterfaceList(sys::kUsbDeviceInterfaceGuid).size(), 2u) << "the next round gets both";
}

TEST(DeviceTree, BadIdsAndSmallBuffers) {
  sys::PlugFakeDevice(TreePrinter());
  DEVINST node = 0;
  // An id that was never plugged is not even a phantom, so the widest lookup fails too.
  std::u16string unknown = u"USB\\VID_0000&PID_0000\\NONE";
  EXPECT_EQ(CM_Locate_DevNodeW(&node, unknown.data(), CM_LOCATE_DEVNODE_PHANTOM), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Locate_DevNodeW(&node, nullptr, 0), CR_NO_SUCH_DEVNODE);
  WCHAR id[64];
  // Not a number that a locate call gave out, so no node answers to it.
  EXPECT_EQ(CM_Get_Device_IDW(12345, id, 64, 0), CR_INVALID_DEVNODE);

  std::u16string known = win32::Utf8ToUtf16(kTreePrinterId);
  ASSERT_EQ(CM_Locate_DevNodeW(&node, known.data(), 0), CR_SUCCESS);
  WCHAR small[8];
  // Markers again: the refused call must leave the buffer as it was, not cut the id short.
  std::fill(std::begin(small), std::end(small), u'#');
  EXPECT_EQ(CM_Get_Device_IDW(node, small, 8, 0), CR_BUFFER_SMALL);
  EXPECT_EQ(small[0], u'#');
  // The exact fit must be accepted: the id has 26 characters, so 27 with its null.
  ASSERT_EQ(CM_Get_Device_IDW(node, id, static_cast<ULONG>(known.size() + 1), 0), CR_SUCCESS);
  EXPECT_EQ(std::u16string(id), known);
  // The length goes in as the room available and comes back as the room needed, while the four
  // bytes keep their 9s.
  ULONG length = 4;
  BYTE four[4] = {9, 9, 9, 9};
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, nullptr, four, &length, 0), CR_BUFFER_SMALL);
  EXPECT_GT(length, 4u);
  EXPECT_EQ(four[0], 9);

  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  // In turn: a well-formed path of an unknown device, an instance id where a path belongs, and
  // empty text. All three must give the same error.
  for (const char16_t* bad : {u"\\\\?\\USB#VID_0000&PID_0000#X#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                              u"USB\\VID_2B4C&PID_0310\\SN42", u""}) {
    EXPECT_FALSE(SetupDiOpenDeviceInterfaceW(set, bad, 0, &iface));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVICE_INTERFACE);
  }
  SetupDiDestroyDeviceInfoList(set);
}

// Follows the chain from an interface path to its device: open the path in a set, get the detail
// and device, then read the id and properties through that device.
TEST(DeviceTree, TheDeviceOfAnInterfacePath) {
  sys::PlugFakeDevice(TreePrinter());
  const std::u16string path = win32::Utf8ToUtf16(sys::InterfacePath(kTreePrinterId, sys::kUsbPrintInterfaceGuid));
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  // The path in another letter case names the same interface.
  std::u16string upper = path;
  // ASCII letters only: 'a' is 97 and becomes 65, 'A'. Digits, # and braces stay as they are.
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  ASSERT_TRUE(SetupDiOpenDeviceInterfaceW(set, upper.c_str(), 0, &iface));
  EXPECT_TRUE(iface.InterfaceClassGuid == Guid(sys::kUsbPrintInterfaceGuid));
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  DWORD required = 0;
  // Although it fails for want of a buffer, this call fills in both the required size and the
  // device, and the calls further down depend on that device.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, &device));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A byte buffer, because the path runs on past the structure's declared one-character array.
  std::vector<BYTE> detailBytes(required);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detailBytes.data());
  // The size of the fixed structure, not of the buffer; SetupAPI refuses other values.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr));
  // The answer is the path as the tree spells it, not the upper-case text it was opened with.
  EXPECT_EQ(std::u16string(detail->DevicePath), path);

  WCHAR id[200];
  DWORD idSize = 0;
  // Room for 4 characters is too little, but the needed size is still reported: 27 characters,
  // null included.
  EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &device, id, 4, &idSize));
  EXPECT_EQ(idSize, std::string(kTreePrinterId).size() + 1);
  ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(set, &device, id, 200, nullptr));
  EXPECT_EQ(std::u16string(id), win32::Utf8ToUtf16(kTreePrinterId));

  // The expected values carry their terminating nulls, because the reported sizes count them.
  struct Case {
    DWORD property;
    DWORD type;
    std::u16string value;
  } cases[] = {
      {SPDRP_FRIENDLYNAME, 1, std::u16string(u"Orvanta Card Printer") + u'\0'},
      {SPDRP_DEVICEDESC, 1, std::u16string(u"Orvanta Card Printer") + u'\0'},
      {SPDRP_HARDWAREID, 7, sys::MultiString({"USB\\VID_2B4C&PID_0310&REV_0100", "USB\\VID_2B4C&PID_0310"})},
  };
  for (const Case& c : cases) {
    DWORD type = 0, size = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, c.property, &type, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Sizes here are in bytes: "Orvanta Card Printer" is 20 characters, 21 with the null, so 42.
    ASSERT_EQ(size, c.value.size() * 2);
    std::u16string value(size / 2, u'\0');
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, c.property, &type,
                                                  reinterpret_cast<BYTE*>(value.data()), size, nullptr));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(value, c.value);
  }
  SetupDiDestroyDeviceInfoList(set);
}

namespace device_removal_test {

// The instance ids and descriptions of the USB devices present, all classes, as the uninstaller
// lists them.
std::vector<std::pair<std::string, std::string>> PresentUsbDevices() {
  std::vector<std::pair<std::string, std::string>> found;
  HDEVINFO set =
      SetupDiGetClassDevsExW(nullptr, u"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, nullptr, nullptr, nullptr);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  // A failed EXPECT does not leave the function, so this return keeps the loop off an invalid set.
  if (set == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
    WCHAR id[256] = {};
    SetupDiGetDeviceInstanceIdW(set, &data, id, 256, nullptr);
    WCHAR text[256] = {};
    DWORD type = 0;
    // A device without a readable description stays in the list, with empty text. The buffer size
    // is given in bytes here, but in characters for the instance id above.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text, nullptr))
      text[0] = 0;
    found.emplace_back(win32::Utf16ToUtf8(id), win32::Utf16ToUtf8(text));
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

}  // namespace device_removal_test

// The tree gets a printer with a child, an unrelated keyboard, an absent printer and a PCI device,
// so that removing the first printer shows both what must go and what must stay.
TEST(DeviceTree, DeviceRemovalTakesTheNodeAndItsChildrenOutOfTheTree) {
  sys::AddFakeDevice(sys::FakeUsbNode("USB\\VID_2B4C&PID_0301\\SN1", {"USB\\VID_2B4C&PID_0301"},
                                      "Orvanta High Speed USB Connection", {}));
  // Its enumerator only begins with USB. The list below leaves it out, so the filter has to match
  // the whole enumerator.
  sys::AddFakeDevice(sys::FakeChildNode("USBPRINT\\ORVANTA\\1", "USB\\VID_2B4C&PID_0301\\SN1"));
  sys::AddFakeDevice(sys::FakeUsbNode("USB\\VID_1234&PID_0001\\K1", {}, "Keyboard", {}));
  sys::DeviceRecord phantom = sys::FakeUsbNode("USB\\VID_2B4C&PID_0301\\OLD", {}, "Gone printer", {});
  // Absent but still in the tree, so only DIGCF_PRESENT keeps it out of the list.
  phantom.present = false;
  sys::AddFakeDevice(phantom);
  sys::AddFakeDevice(sys::FakeDevice("PCI\\VEN_8086\\1", "Not USB"));
  using Listed = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(device_removal_test::PresentUsbDevices(),
            (Listed{{"USB\\VID_2B4C&PID_0301\\SN1", "Orvanta High Speed USB Connection"},
                    {"USB\\VID_1234&PID_0001\\K1", "Keyboard"}}));

  HDEVINFO set =
      SetupDiGetClassDevsExW(nullptr, u"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, nullptr, nullptr, nullptr);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  // Index 0 is the printer, since the list checked above has it first.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
  EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
  // The set still holds the element, but the node behind it is gone, so a repeated removal must
  // fail.
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data)) << "it has left the tree";
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_FALSE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0301\\SN1"));
  EXPECT_FALSE(sys::HasFakeDevice("USBPRINT\\ORVANTA\\1")) << "its child goes with it";
  EXPECT_TRUE(sys::HasFakeDevice("USB\\VID_1234&PID_0001\\K1"));
  // Sharing vendor and product numbers with the removed printer is not enough: removal goes by
  // instance.
  EXPECT_TRUE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0301\\OLD"));
  // The removal also leaves a line in the journal, which is matched as a whole.
  const std::vector<std::string> journal = sys::JournalLines();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "setupapi remove USB\\VID_2B4C&PID_0301\\SN1"), journal.end());

  // Another machine, or adding to a set, is not served.
  EXPECT_EQ(SetupDiGetClassDevsExW(nullptr, u"USB", nullptr, DIGCF_ALLCLASSES, nullptr, u"\\\\other", nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
