// The device tree's walks, the instance id lists by enumerator, device properties, uninstalling
// nodes through the configuration manager and through the PnP utility.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "system/FakeDevices.h"
#include "system/Processes.h"
#include "system/cfgmgr32.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// Turns an instance id into the node handle the calls under test take. The id is copied into a
// local wide string because the call wants a writable buffer. A failed lookup is reported with the
// id, but the test goes on with whatever handle is left, since gtest's ASSERT macros cannot be
// used in a function that returns a value.
DEVINST Locate(const std::string& id, ULONG flags = CM_LOCATE_DEVNODE_NORMAL) {
  std::u16string wide = win32::Utf8ToUtf16(id);
  DEVINST node = 0;
  EXPECT_EQ(CM_Locate_DevNodeW(&node, wide.data(), flags), CR_SUCCESS) << id;
  return node;
}

// The reverse of Locate. A failure gives "?", which equals no instance id, so a comparison in a
// test fails visibly instead of matching by accident.
std::string IdOf(DEVINST node) {
  WCHAR buffer[200] = {};
  if (CM_Get_Device_IDW(node, buffer, 200, 0) != CR_SUCCESS) return "?";
  return win32::Utf16ToUtf8(buffer);
}

// Splits a list of null-terminated strings that ends with an empty string. For "A\0B\0\0" the
// first pass finds the null at 1 and moves to 2, the second finds the one at 3 and moves to 4,
// where the closing null stops the loop. An empty list stops at once and gives no ids.
std::vector<std::string> SplitIds(const std::u16string& multi) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < multi.size() && multi[i];) {
    const std::size_t end = multi.find(u'\0', i);
    out.push_back(win32::Utf16ToUtf8(multi.substr(i, end - i)));
    i = end + 1;
  }
  return out;
}

// A small tree: the host controller, its hub, the printer's USB node with two functions, and a
// phantom printing-class node of another printer.
void SeedTree() {
  // An empty parent id hangs the controller directly under the root node HTREE\ROOT\0, which the
  // parent walk below reaches.
  sys::AddFakeDevice(sys::FakeChildNode("PCI\\VEN_8086&DEV_A36D\\3&11583659&0&A0", ""));
  sys::AddFakeDevice(sys::FakeChildNode("USB\\ROOT_HUB30\\4&1", "PCI\\VEN_8086&DEV_A36D\\3&11583659&0&A0"));
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\SN1", "USB\\ROOT_HUB30\\4&1"));
  sys::AddFakeDevice(sys::FakeChildNode("USBPRINT\\ORVANTA\\5&1", "USB\\VID_2B4C&PID_0310\\SN1"));
  sys::AddFakeDevice(sys::FakeChildNode("SWD\\PRINTENUM\\{1}", "USBPRINT\\ORVANTA\\5&1"));
  // The false makes this node a phantom. It shares the hub with SN1, so the tests can tell calls
  // that follow the present tree from calls that see every known node.
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\SN2", "USB\\ROOT_HUB30\\4&1", false));
}

TEST(ConfigManager, ParentChildAndSiblingWalkThePresentTree) {
  SeedTree();
  DEVINST node = 0;
  const DEVINST printer = Locate("USB\\VID_2B4C&PID_0310\\SN1");
  ASSERT_EQ(CM_Get_Parent(&node, printer, 0), CR_SUCCESS);
  EXPECT_EQ(IdOf(node), "USB\\ROOT_HUB30\\4&1");
  // The handle goes in by value, so the same variable can also take the result. This step goes
  // from the hub to the controller, the next from the controller to the root.
  ASSERT_EQ(CM_Get_Parent(&node, node, 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Parent(&node, node, 0), CR_SUCCESS);
  EXPECT_EQ(IdOf(node), "HTREE\\ROOT\\0");
  EXPECT_EQ(CM_Get_Parent(&node, node, 0), CR_NO_SUCH_DEVNODE) << "the root has no parent";
  // The failed call cleared the output, which still held the root's handle.
  EXPECT_EQ(node, 0u);

  const DEVINST hub = Locate("USB\\ROOT_HUB30\\4&1");
  ASSERT_EQ(CM_Get_Child(&node, hub, 0), CR_SUCCESS);
  EXPECT_EQ(IdOf(node), "USB\\VID_2B4C&PID_0310\\SN1");
  EXPECT_EQ(CM_Get_Sibling(&node, node, 0), CR_NO_SUCH_DEVNODE) << "the phantom SN2 is not in the tree";
  ASSERT_EQ(CM_Get_Child(&node, printer, 0), CR_SUCCESS);
  EXPECT_EQ(IdOf(node), "USBPRINT\\ORVANTA\\5&1");
  const DEVINST leaf = Locate("SWD\\PRINTENUM\\{1}");
  EXPECT_EQ(CM_Get_Child(&node, leaf, 0), CR_NO_SUCH_DEVNODE);

  // SN2 was added between SN1 and this node, so finding it as SN1's next sibling shows that the
  // walk steps over the phantom.
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_0BDA&PID_8153\\X", "USB\\ROOT_HUB30\\4&1"));
  ASSERT_EQ(CM_Get_Sibling(&node, printer, 0), CR_SUCCESS);
  EXPECT_EQ(IdOf(node), "USB\\VID_0BDA&PID_8153\\X");

  // A node that is not present needs the phantom flag to be located.
  const DEVINST phantom = Locate("USB\\VID_2B4C&PID_0310\\SN2", CM_LOCATE_DEVNODE_PHANTOM);
  ASSERT_EQ(CM_Get_Parent(&node, phantom, 0), CR_SUCCESS) << "a phantom keeps its parent";
  EXPECT_EQ(IdOf(node), "USB\\ROOT_HUB30\\4&1");
  // A number that was never a node's handle gets a different code from a real node that merely
  // lacks a parent.
  EXPECT_EQ(CM_Get_Parent(&node, 9999, 0), CR_INVALID_DEVNODE);
  EXPECT_EQ(CM_Get_Parent(nullptr, printer, 0), CR_INVALID_POINTER);
}

// The filter matches whole parts of the id and ignores case: "USB" takes in neither USBPRINT nor
// anything for its prefix "US", and the lower-case filter still returns the ids in their stored
// spelling. The vectors are compared whole, so the order in which the nodes were added counts too.
TEST(ConfigManager, IdListsByEnumeratorHoldPhantomsToo) {
  SeedTree();
  struct Case {
    const char16_t* filter;
    ULONG flags;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {u"USB",
       CM_GETIDLIST_FILTER_ENUMERATOR,
       {"USB\\ROOT_HUB30\\4&1", "USB\\VID_2B4C&PID_0310\\SN1", "USB\\VID_2B4C&PID_0310\\SN2"}},
      {u"usb\\vid_2b4c&pid_0310",
       CM_GETIDLIST_FILTER_ENUMERATOR,
       {"USB\\VID_2B4C&PID_0310\\SN1", "USB\\VID_2B4C&PID_0310\\SN2"}},
      {u"SWD\\PRINTENUM", CM_GETIDLIST_FILTER_ENUMERATOR, {"SWD\\PRINTENUM\\{1}"}},
      {u"US", CM_GETIDLIST_FILTER_ENUMERATOR, {}},
      {u"HID", CM_GETIDLIST_FILTER_ENUMERATOR, {}},
  };
  for (const Case& c : cases) {
    ULONG size = 0;
    // The size is in characters, not bytes, and covers the nulls, so it can size the buffer
    // directly. A filter that matches nothing still succeeds.
    ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&size, c.filter, c.flags), CR_SUCCESS);
    std::u16string buffer(size, u'\0');
    ASSERT_EQ(CM_Get_Device_ID_ListW(c.filter, buffer.data(), size, c.flags), CR_SUCCESS);
    EXPECT_EQ(SplitIds(buffer), c.ids) << win32::Utf16ToUtf8(c.filter);
  }
  ULONG size = 0;
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&size, nullptr, CM_GETIDLIST_FILTER_NONE), CR_SUCCESS);
  std::u16string all(size, u'\0');
  ASSERT_EQ(CM_Get_Device_ID_ListW(nullptr, all.data(), size, CM_GETIDLIST_FILTER_NONE), CR_SUCCESS);
  // The six nodes of SeedTree, the phantom among them. The root is not listed.
  EXPECT_EQ(SplitIds(all).size(), 6u);
  // Filtering by enumerator needs a filter string, while the unfiltered call above takes null.
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, nullptr, CM_GETIDLIST_FILTER_ENUMERATOR), CR_INVALID_POINTER);
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, u"USB", 0x8000), CR_INVALID_FLAG);
}

// Between asking for the size and fetching the list, another device may appear. The test plays
// this through: a size that has become too small, a retry with more room, then a call that fails
// outright.
TEST(ConfigManager, AnIdListThatGrowsAfterEachCallAndARefusedCall) {
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\A", ""));
  sys::GrowIdListAfterEachCall({sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\B", "")});
  ULONG size = 0;
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&size, u"USB", CM_GETIDLIST_FILTER_ENUMERATOR), CR_SUCCESS);
  // The id has 23 characters, plus its own null and the one that closes the list.
  EXPECT_EQ(size, 25u);
  // The four extra characters lie beyond the size passed to the call, so the comparison below also
  // catches a write past the end.
  std::u16string buffer(size + 4, u'#');
  EXPECT_EQ(CM_Get_Device_ID_ListW(u"USB", buffer.data(), size, CM_GETIDLIST_FILTER_ENUMERATOR), CR_BUFFER_SMALL);
  EXPECT_EQ(buffer, std::u16string(size + 4, u'#')) << "nothing written";
  // Two ids need 2 * 24 + 1 = 49 characters, so twice the old size, 50, is enough.
  std::u16string larger(2 * size, u'\0');
  ASSERT_EQ(CM_Get_Device_ID_ListW(u"USB", larger.data(), 2 * size, CM_GETIDLIST_FILTER_ENUMERATOR), CR_SUCCESS);
  EXPECT_EQ(SplitIds(larger), (std::vector<std::string>{"USB\\VID_2B4C&PID_0310\\A", "USB\\VID_2B4C&PID_0310\\B"}));

  sys::RefuseIdListCalls(1);
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, u"USB", CM_GETIDLIST_FILTER_ENUMERATOR), CR_FAILURE);
  // The size was 25 before the refused call, so zero shows that the failure resets it. Only one
  // refusal was asked for, and the next call works again.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, u"USB", CM_GETIDLIST_FILTER_ENUMERATOR), CR_SUCCESS);
}

// Checks that each property comes back with its text and its registry type, including a friendly
// name stored under a type that is not a string, and that an unset property is told apart from an
// empty one.
TEST(ConfigManager, RegistryPropertiesWithTheirTypes) {
  sys::DeviceRecord d = sys::FakeChildNode("SWD\\PRINTENUM\\{1}", "");
  d.friendlyName = "Orvanta";
  d.description = "Print queue";
  d.manufacturer = "Corvexa";
  sys::AddFakeDevice(d);
  sys::DeviceRecord odd = sys::FakeChildNode("SWD\\PRINTENUM\\{2}", "");
  odd.friendlyName = "Odd";
  odd.friendlyNameType = 3;  // REG_BINARY
  sys::AddFakeDevice(odd);
  sys::AddFakeDevice(sys::FakeChildNode("SWD\\PRINTENUM\\{3}", ""));
  struct Case {
    const char* id;
    ULONG property;
    CONFIGRET result;
    ULONG type;
    std::u16string text;
  };
  const Case cases[] = {
      {"SWD\\PRINTENUM\\{1}", CM_DRP_FRIENDLYNAME, CR_SUCCESS, 1, u"Orvanta"},
      {"SWD\\PRINTENUM\\{1}", CM_DRP_DEVICEDESC, CR_SUCCESS, 1, u"Print queue"},
      {"SWD\\PRINTENUM\\{1}", CM_DRP_MFG, CR_SUCCESS, 1, u"Corvexa"},
      {"SWD\\PRINTENUM\\{2}", CM_DRP_FRIENDLYNAME, CR_SUCCESS, 3, u"Odd"},
      {"SWD\\PRINTENUM\\{3}", CM_DRP_FRIENDLYNAME, CR_NO_SUCH_VALUE, 0, u""},
  };
  for (const Case& c : cases) {
    const DEVINST node = Locate(c.id);
    ULONG type = 0, length = 0;
    // With no buffer and a length of 0, this call only asks for type and size. A property that is
    // not set already shows here, so those cases end without a second call.
    CONFIGRET cr = CM_Get_DevNode_Registry_PropertyW(node, c.property, &type, nullptr, &length, 0);
    if (c.result != CR_SUCCESS) {
      EXPECT_EQ(cr, c.result) << c.id;
      continue;
    }
    ASSERT_EQ(cr, CR_BUFFER_SMALL) << c.id;
    // The length is in bytes and includes the null: "Orvanta" has 7 characters, so (7 + 1) * 2 =
    // 16, and the buffer below gets 16 / 2 = 8 characters.
    EXPECT_EQ(length, (c.text.size() + 1) * 2);
    std::u16string buffer(length / 2, u'\0');
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(node, c.property, &type, buffer.data(), &length, 0), CR_SUCCESS);
    EXPECT_EQ(type, c.type) << c.id;
    // Going through c_str() drops the terminator, which the buffer's own size counts.
    EXPECT_EQ(std::u16string(buffer.c_str()), c.text);
  }
}

TEST(ConfigManager, DevicePropertyKeysAndValues) {
  sys::DeviceRecord d = sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\SN1", "");
  d.friendlyName = "Orvanta";
  // The sixteen equal bytes let the check on the last byte below show that the whole value was
  // copied.
  d.properties.push_back(
      {"{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}", 2, DEVPROP_TYPE_GUID, std::vector<std::uint8_t>(16, 7)});
  sys::AddFakeDevice(d);
  const DEVINST node = Locate(d.instanceId);
  ULONG count = 0;
  ASSERT_EQ(CM_Get_DevNode_Property_Keys(node, nullptr, &count, 0), CR_BUFFER_SMALL);
  // Only one property was pushed. The friendly name, a field of the record, counts as the other
  // and comes first in the key list.
  ASSERT_EQ(count, 2u);
  std::vector<DEVPROPKEY> keys(count);
  ASSERT_EQ(CM_Get_DevNode_Property_Keys(node, keys.data(), &count, 0), CR_SUCCESS);
  EXPECT_TRUE(keys[0] == DEVPKEY_Device_FriendlyName);
  EXPECT_EQ(keys[1].pid, 2u);
  EXPECT_EQ(keys[1].fmtid.Data1, 0x8C7ED206u);

  DEVPROPTYPE type = 0;
  ULONG size = 0;
  ASSERT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_FriendlyName, &type, nullptr, &size, 0), CR_BUFFER_SMALL);
  EXPECT_EQ(type, DEVPROP_TYPE_STRING);
  std::u16string name(size / 2, u'\0');
  ASSERT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_FriendlyName, &type, reinterpret_cast<BYTE*>(name.data()),
                                     &size, 0),
            CR_SUCCESS);
  EXPECT_EQ(std::u16string(name.c_str()), u"Orvanta");
  BYTE guid[16] = {};
  size = sizeof guid;
  // The key found by listing is passed back as it is, so a property can be read without a constant
  // for it.
  ASSERT_EQ(CM_Get_DevNode_PropertyW(node, &keys[1], &type, guid, &size, 0), CR_SUCCESS);
  EXPECT_EQ(type, DEVPROP_TYPE_GUID);
  EXPECT_EQ(guid[15], 7);
  size = 4;
  EXPECT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_Manufacturer, &type, guid, &size, 0), CR_NO_SUCH_VALUE);
  // The type still held the GUID type from the read before, so this shows that a missing property
  // overwrites it.
  EXPECT_EQ(type, DEVPROP_TYPE_EMPTY);
}

TEST(ConfigManager, UninstallTakesTheNodeAndItsDescendants) {
  SeedTree();
  const DEVINST printer = Locate("USB\\VID_2B4C&PID_0310\\SN1");
  ASSERT_EQ(CM_Uninstall_DevNode(printer, 0), CR_SUCCESS);
  // The removal goes down the whole chain, not just to the direct child: the last id is a
  // grandchild of the uninstalled node.
  for (const char* gone : {"USB\\VID_2B4C&PID_0310\\SN1", "USBPRINT\\ORVANTA\\5&1", "SWD\\PRINTENUM\\{1}"})
    EXPECT_FALSE(sys::HasFakeDevice(gone)) << gone;
  EXPECT_TRUE(sys::HasFakeDevice("USB\\ROOT_HUB30\\4&1"));
  EXPECT_TRUE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0310\\SN2"));
  // The handle of a removed node is still recognised as one that was given out, so the code
  // differs from the one for 9999 below.
  EXPECT_EQ(CM_Uninstall_DevNode(printer, 0), CR_NO_SUCH_DEVNODE) << "already gone";
  const DEVINST phantom = Locate("USB\\VID_2B4C&PID_0310\\SN2", CM_LOCATE_DEVNODE_PHANTOM);
  EXPECT_EQ(CM_Uninstall_DevNode(phantom, 0), CR_SUCCESS);
  EXPECT_FALSE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0310\\SN2"));
  DEVINST root = 0;
  // Two steps up from the hub, past the controller, lead to the root, which refuses to be
  // uninstalled.
  ASSERT_EQ(CM_Get_Parent(&root, Locate("USB\\ROOT_HUB30\\4&1"), 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Parent(&root, root, 0), CR_SUCCESS);
  EXPECT_EQ(CM_Uninstall_DevNode(root, 0), CR_REMOVE_VETOED);
  EXPECT_EQ(CM_Uninstall_DevNode(9999, 0), CR_INVALID_DEVNODE);

  // A damaged state whose nodes are each other's parents: both go, once.
  sys::AddFakeDevice(sys::FakeChildNode("ROOT\\A\\0", "ROOT\\B\\0", false));
  // This closes the loop: A names B as its parent and B names A. Going down from A reaches B and
  // then A again, so the removal has to end although the descendants never run out.
  sys::AddFakeDevice(sys::FakeChildNode("ROOT\\B\\0", "ROOT\\A\\0", false));
  EXPECT_EQ(CM_Uninstall_DevNode(Locate("ROOT\\A\\0", CM_LOCATE_DEVNODE_PHANTOM), 0), CR_SUCCESS);
  EXPECT_FALSE(sys::HasFakeDevice("ROOT\\B\\0"));
}

TEST(ConfigManager, ResultsMapToWin32Errors) {
  struct Case {
    CONFIGRET cr;
    DWORD error;
  };
  const Case cases[] = {{CR_SUCCESS, ERROR_SUCCESS},
                        {CR_NO_SUCH_DEVNODE, ERROR_FILE_NOT_FOUND},
                        {CR_INVALID_DEVNODE, ERROR_FILE_NOT_FOUND},
                        {CR_BUFFER_SMALL, ERROR_INSUFFICIENT_BUFFER},
                        {CR_INVALID_FLAG, ERROR_INVALID_FLAGS},
                        {CR_INVALID_POINTER, ERROR_INVALID_USER_BUFFER},
                        {CR_NO_SUCH_VALUE, ERROR_NOT_FOUND},
                        {CR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                        {CR_FAILURE, 1234}};
  // 1234 is the caller's default. It comes back only for CR_FAILURE, the one code in the table
  // without a mapping of its own.
  for (const Case& c : cases) EXPECT_EQ(CM_MapCrToWin32Err(c.cr, 1234), c.error) << c.cr;
}

// Runs the system's PnP utility with the arguments; its output and exit code.
std::string RunPnpUtil(const std::string& arguments, int& exitCode) {
  FILE* pipe = _popen(("\"C:\\Windows\\system32\\pnputil.exe\" " + arguments).c_str(), "r");
  // The exit code is left alone here, so the caller's starting value of -1 remains and matches no
  // expected code.
  if (!pipe) return "";
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // Closing waits for the program and yields its exit code. The output is read to its end first,
  // so the program can finish writing.
  exitCode = _pclose(pipe);
  return output;
}

// The first id is typed in lower case: the node is found all the same, and the output repeats the
// id as it was typed. SN3 never existed, which covers the failure text and exit code 1.
TEST(ConfigManager, PnpUtilRemovesPresentAndPhantomNodesWithTheirChildren) {
  SeedTree();
  struct Case {
    const char* id;
    const char* text;
    int exitCode;
  };
  const Case cases[] = {
      {"usb\\vid_2b4c&pid_0310\\sn1", "Device removed successfully.", 0},
      {"USB\\VID_2B4C&PID_0310\\SN2", "Device removed successfully.", 0},
      {"USB\\VID_2B4C&PID_0310\\SN3", "Failed to remove device: The device instance does not exist", 1},
  };
  for (const Case& c : cases) {
    int exitCode = -1;
    const std::string output = RunPnpUtil(std::string("/remove-device \"") + c.id + "\"", exitCode);
    EXPECT_NE(output.find(std::string("Removing device:            ") + c.id), std::string::npos) << output;
    EXPECT_NE(output.find(c.text), std::string::npos) << output;
    EXPECT_EQ(exitCode, c.exitCode) << c.id;
    EXPECT_FALSE(sys::HasFakeDevice(c.id));
  }
  // No command named this node. It went as a descendant of SN1.
  EXPECT_FALSE(sys::HasFakeDevice("SWD\\PRINTENUM\\{1}"));
  EXPECT_TRUE(sys::HasFakeDevice("USB\\ROOT_HUB30\\4&1"));
  const std::vector<std::string> journal = sys::JournalLines();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "pnputil /remove-device USB\\VID_2B4C&PID_0310\\SN2"),
            journal.end());
}

}  // namespace
