// The configuration manager's operations of the device clean-up, over the machine's device tree
// and over a substitute table.
#include "ConfigManagerOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "system/FakeDevices.h"
#include "trace/Trace.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

// The installer library's tests trace under a provider of their own.
VLQ07_TRACE_PROVIDER("vlq07instTests", {0x5E0C4A61, 0x7B2D, 0x4C1F, {0x9A, 0x33, 0x18, 0x6D, 0x2E, 0x71, 0x0B, 0xC4}})

namespace {

// Puts the table back as it was when the test began.
class OpsGuard {
 public:
  OpsGuard() : saved_(GetConfigManagerOps()) {}
  // Runs also when an ASSERT leaves the test early. The substitutes capture locals of the test by
  // reference, so none of them may stay in the table once the test has ended.
  ~OpsGuard() { GetConfigManagerOps() = saved_; }

 private:
  // A copy and not a reference, because the tests assign to the members of the shared table
  // itself.
  ConfigManagerOps saved_;
};

// A node without an id gives "?", which equals no expected id, so the comparison fails visibly.
std::string IdOf(DEVINST node) {
  WCHAR buffer[200] = {};
  if (CM_Get_Device_IDW(node, buffer, 200, 0) != CR_SUCCESS) return "?";
  return win32::Utf16ToUtf8(buffer);
}

TEST(ConfigManagerOps, UninstallsTheMatchingNodesOfTheTree) {
  sys::AddFakeDevice(sys::FakeChildNode("SWD\\PRINTENUM", ""));  // the prefix itself: skipped
  sys::AddFakeDevice(sys::FakeChildNode("SWD\\PRINTENUM\\{1}", ""));
  sys::AddFakeDevice(sys::FakeChildNode("SWD\\PRINTENUM\\{2}", "", false));  // a phantom
  sys::AddFakeDevice(sys::FakeChildNode("SWD\\PRINTENUM\\{3}", ""));
  sys::AddFakeDevice(sys::FakeChildNode("SWD\\printenum\\{4}", ""));  // the prefix compares with case
  sys::AddFakeDevice(sys::FakeChildNode("SWD\\MMDEVAPI\\{5}", ""));
  std::vector<std::string> asked;
  // The id is recorded while the node still exists, since an accepted node is uninstalled right
  // after the predicate returns. Refusing {3} shows that the predicate has the last word on a node
  // whose prefix matches.
  UninstallMatchingDevices(u"SWD", u"SWD\\PRINTENUM", [&](DEVINST node) {
    asked.push_back(IdOf(node));
    return asked.back() != "SWD\\PRINTENUM\\{3}";
  });
  // {2} is in the list although it is a phantom, which shows that the second lookup ran. The bare
  // prefix, the lower-case id and the other branch never reach the predicate.
  EXPECT_EQ(asked, (std::vector<std::string>{"SWD\\PRINTENUM\\{1}", "SWD\\PRINTENUM\\{2}", "SWD\\PRINTENUM\\{3}"}));
  EXPECT_FALSE(sys::HasFakeDevice("SWD\\PRINTENUM\\{1}"));
  EXPECT_FALSE(sys::HasFakeDevice("SWD\\PRINTENUM\\{2}"));
  for (const char* kept : {"SWD\\PRINTENUM", "SWD\\PRINTENUM\\{3}", "SWD\\printenum\\{4}", "SWD\\MMDEVAPI\\{5}"})
    EXPECT_TRUE(sys::HasFakeDevice(kept)) << kept;
}

TEST(ConfigManagerOps, AListThatGrowsTwiceIsReadOnTheThirdTry) {
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\A", ""));
  // Long ids, so that each call's growth outruns one doubling.
  const std::string longId(10, 'x');
  // The first id has 23 characters, so with its terminator and the closing zero the list starts at
  // 25. Each long id adds 33 + 1, so all three need 24 + 34 + 34 + 1 = 93 characters: too many for
  // 50, but 100 holds them.
  sys::GrowIdListAfterEachCall({sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\B" + longId, ""),
                                sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\C" + longId, "")});
  OpsGuard guard;
  std::vector<ULONG> lengths;
  // Notes the room offered on each read and passes the call on to the real function, so the retry
  // runs against the growing tree.
  GetConfigManagerOps().GetDeviceIdList = [&](const WCHAR* filter, PZZWSTR buffer, ULONG length, ULONG flags) {
    lengths.push_back(length);
    return CM_Get_Device_ID_ListW(filter, buffer, length, flags);
  };
  std::vector<std::string> asked;
  UninstallMatchingDevices(u"USB", u"USB\\VID_2B4C&PID_0310\\", [&](DEVINST node) {
    asked.push_back(IdOf(node));
    // Refusing each node leaves the tree alone; only the number of nodes asked about matters here.
    return false;
  });
  EXPECT_EQ(lengths, (std::vector<ULONG>{25, 50, 100}));
  EXPECT_EQ(asked.size(), 3u);
}

TEST(ConfigManagerOps, SubstituteTables) {
  OpsGuard guard;
  ConfigManagerOps& ops = GetConfigManagerOps();
  // The zeros are added one by one because a string built from a literal ends at its first zero.
  // The result is 7 + 1 + 7 + 1 + 1 = 17 characters, the size the substitute reports.
  const std::u16string list = std::u16string(u"USB\\P\\1") + u'\0' + u"USB\\P\\2" + u'\0' + u'\0';
  int sizeCalls = 0, listCalls = 0;
  std::vector<ULONG> locateFlags;
  std::vector<DEVINST> uninstalled;
  ops.GetDeviceIdListSize = [&](PULONG length, const WCHAR*, ULONG flags) {
    ++sizeCalls;
    EXPECT_EQ(flags, CM_GETIDLIST_FILTER_ENUMERATOR);
    *length = static_cast<ULONG>(list.size());
    return CR_SUCCESS;
  };
  ops.GetDeviceIdList = [&](const WCHAR*, PZZWSTR buffer, ULONG, ULONG) {
    ++listCalls;
    // Copies all 17 characters without looking at the length passed, which works because the
    // buffer was sized from the same list.
    std::copy(list.begin(), list.end(), buffer);
    return CR_SUCCESS;
  };
  // Present devices cannot be located; the phantoms can.
  ops.LocateDevNode = [&](PDEVINST node, DEVINSTID_W id, ULONG flags) {
    locateFlags.push_back(flags);
    if (flags != CM_LOCATE_DEVNODE_PHANTOM) return CR_NO_SUCH_DEVNODE;
    *node = std::u16string(id) == u"USB\\P\\1" ? 11 : 12;
    return CR_SUCCESS;
  };
  ops.UninstallDevNode = [&](DEVINST node, ULONG) {
    uninstalled.push_back(node);
    return CR_SUCCESS;
  };
  UninstallMatchingDevices(u"USB", u"USB\\P", [](DEVINST node) { return node == 12; });
  // Each id is tried as present (0) and then as phantom (1), so two ids give four lookups.
  EXPECT_EQ(locateFlags, (std::vector<ULONG>{0, 1, 0, 1}));
  EXPECT_EQ(uninstalled, (std::vector<DEVINST>{12}));

  // A list that never fits: five reads, then nothing is walked.
  listCalls = 0;
  // The room doubles from 17 to 34, 68, 136 and 272 characters, and the function gives up after
  // the fifth refusal.
  ops.GetDeviceIdList = [&](const WCHAR*, PZZWSTR, ULONG, ULONG) {
    ++listCalls;
    return CR_BUFFER_SMALL;
  };
  bool asked = false;
  // The assignment both marks that the predicate was reached and accepts the node.
  UninstallMatchingDevices(u"USB", u"USB\\P", [&](DEVINST) { return asked = true; });
  EXPECT_EQ(listCalls, 5);
  EXPECT_FALSE(asked);

  // A refused read, a refused or empty size query: nothing more.
  listCalls = 0;
  // An error other than CR_BUFFER_SMALL is not retried, so one read is counted.
  ops.GetDeviceIdList = [&](const WCHAR*, PZZWSTR, ULONG, ULONG) {
    ++listCalls;
    return CR_FAILURE;
  };
  UninstallMatchingDevices(u"USB", u"USB\\P", [&](DEVINST) { return asked = true; });
  EXPECT_EQ(listCalls, 1);
  ops.GetDeviceIdListSize = [](PULONG length, const WCHAR*, ULONG) {
    *length = 0;
    return CR_SUCCESS;
  };
  UninstallMatchingDevices(u"USB", u"USB\\P", [&](DEVINST) { return asked = true; });
  ops.GetDeviceIdListSize = [](PULONG, const WCHAR*, ULONG) { return CR_FAILURE; };
  UninstallMatchingDevices(u"USB", u"USB\\P", [&](DEVINST) { return asked = true; });
  // The count is still 1 from the refused read: neither a zero length nor a failed size query
  // leads to a read.
  EXPECT_EQ(listCalls, 1);
  EXPECT_FALSE(asked);

  ops.UninstallDevNode = nullptr;
  EXPECT_THROW(ops.UninstallDevNode(1, 0), std::bad_function_call) << "an emptied member";
}

TEST(ConfigManagerOps, FriendlyNames) {
  sys::DeviceRecord named = sys::FakeChildNode("SWD\\PRINTENUM\\{1}", "");
  named.friendlyName = "Orvanta (Copy 1)";
  sys::AddFakeDevice(named);
  sys::DeviceRecord binary = sys::FakeChildNode("SWD\\PRINTENUM\\{2}", "");
  binary.friendlyName = "Orvanta";
  // The text is there but its type is not REG_SZ, so the name must come back empty.
  binary.friendlyNameType = REG_BINARY;
  sys::AddFakeDevice(binary);
  sys::AddFakeDevice(sys::FakeChildNode("SWD\\PRINTENUM\\{3}", ""));
  struct Case {
    const char16_t* id;
    const char16_t* name;
  };
  const Case cases[] = {
      {u"SWD\\PRINTENUM\\{1}", u"Orvanta (Copy 1)"}, {u"SWD\\PRINTENUM\\{2}", u""}, {u"SWD\\PRINTENUM\\{3}", u""}};
  for (const Case& c : cases) {
    // CM_Locate_DevNodeW takes a writable string, hence the copy of the constant id.
    std::u16string id(c.id);
    DEVINST node = 0;
    ASSERT_EQ(CM_Locate_DevNodeW(&node, id.data(), 0), CR_SUCCESS);
    EXPECT_EQ(GetDevNodeFriendlyName(node), c.name) << win32::Utf16ToUtf8(id);
  }
  EXPECT_EQ(GetDevNodeFriendlyName(9999), u"");

  // A substitute whose value has no terminator and an odd size: the text ends within it.
  OpsGuard guard;
  GetConfigManagerOps().GetDevNodeRegistryProperty = [](DEVINST, ULONG, PULONG type, PVOID buffer, PULONG length,
                                                        ULONG) {
    *type = REG_SZ;
    // The call without a buffer is the size query; 7 bytes are three characters and half of a
    // fourth.
    if (!buffer) {
      *length = 7;
      return CR_BUFFER_SMALL;
    }
    const char16_t text[] = u"abc";
    std::memcpy(buffer, text, 6);
    // The seventh byte is the low half of the fourth character. The reader's buffer has 7 / 2 + 2
    // = 5 zeroed characters, so the high half is zero and the fourth reads as x, with a zero after
    // it to end the text.
    static_cast<BYTE*>(buffer)[6] = 'x';
    return CR_SUCCESS;
  };
  EXPECT_EQ(GetDevNodeFriendlyName(1), u"abcx");
}

}  // namespace
