// The USB device identity of the driver's printers: classes, VID/PID parts and serial numbers of
// device paths and instance ids, and the printing-class ancestor in the device tree.
#include "common/PrinterUsbIds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "system/FakeDevices.h"
#include "win32/WideText.h"

namespace {

// "(none)" marks an absent value, so the tables can hold plain text and an empty but present part
// would still show up as a difference.
std::string Show(const std::optional<std::u16string>& text) { return text ? win32::Utf16ToUtf8(*text) : "(none)"; }

// The expected class is 0 or 1 for this vendor's known product ids and 2 otherwise, and
// IsMakerDeviceId must hold exactly where the class is not 2. Neighbouring ids can differ:
// PID_0304 gives 1, PID_0305 gives 2.
TEST(UsbDeviceIdentity, ClassesOfPathsAndIds) {
  struct Case {
    const char16_t* text;
    int deviceClass;
    bool maker;
  };
  const Case cases[] = {
      {u"\\\\?\\USB#VID_2B4C&PID_0300#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 1, true},
      {u"USB\\VID_2B4C&PID_0304\\SN1", 1, true},
      {u"VID_2B4C&PID_0310", 0, true},
      {u"USBPRINT\\VID_2B4C&PID_0403\\7&1", 0, true},
      {u"VID_2B4C&PID_0401 and VID_2B4C&PID_0302", 1, true},  // a USB-LAN pattern anywhere wins
      {u"USB\\VID_2B4D&PID_0310\\SN1", 2, false},             // another vendor
      {u"usb\\vid_2b4c&pid_0310\\sn1", 2, false},             // lower case
      {u"USB\\VID_2B4C&PID_0305\\SN1", 2, false},
      {u"VID_2B4C&PID_031", 2, false},
      {u"", 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyDeviceId(std::u16string(c.text)), c.deviceClass) << win32::Utf16ToUtf8(c.text);
    EXPECT_EQ(IsMakerDeviceId(c.text), c.maker) << win32::Utf16ToUtf8(c.text);
  }
}

// A device path is cut at its "#" signs: the id lies between the first and second, the serial
// number between the second and third. A part counts when it is not empty and its closing "#" is
// there, so a path that ends in "#ABC123" has no serial number.
TEST(UsbDeviceIdentity, PartsOfDevicePathsAndSerialsOfInstanceIds) {
  struct Case {
    const char16_t* path;
    const char* segment;
    const char* serial;
  };
  const Case cases[] = {
      {u"\\\\?\\USB#VID_2B4C&PID_0310#ABC123#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", "VID_2B4C&PID_0310", "ABC123"},
      {u"\\\\?\\USB#VID_2B4C&PID_0310##{a5dcbf10-6530-11d2-901f-00c04fb951ed}", "VID_2B4C&PID_0310", "(none)"},
      {u"\\\\?\\USB#VID_2B4C&PID_0310#ABC123", "VID_2B4C&PID_0310", "(none)"},
      {u"\\\\?\\USB##ABC123#{guid}", "(none)", "ABC123"},
      {u"\\\\?\\USB#VID_2B4C&PID_0310", "(none)", "(none)"},
      {u"no separators", "(none)", "(none)"},
      {u"# a b #  c #", " a b ", "  c "},  // nothing trimmed
      {u"", "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(GetDeviceIdSegment(c.path)), c.segment) << win32::Utf16ToUtf8(c.path);
    EXPECT_EQ(Show(GetSerialSegment(c.path)), c.serial) << win32::Utf16ToUtf8(c.path);
  }
  struct IdCase {
    const char16_t* id;
    const char* serial;
  };
  // An instance id yields the text after its last backslash, so "5&2&0\SN9" gives SN9. A trailing
  // backslash, no backslash or another vendor gives nothing.
  const IdCase ids[] = {
      {u"USB\\VID_2B4C&PID_0310\\ABC123", "ABC123"}, {u"USB\\VID_2B4C&PID_0300\\5&2&0\\SN9", "SN9"},
      {u"USB\\VID_2B4C&PID_0310\\", "(none)"},       {u"VID_2B4C&PID_0310", "(none)"},
      {u"USB\\VID_0BDA&PID_8153\\ABC123", "(none)"},  // another vendor
  };
  for (const IdCase& c : ids) EXPECT_EQ(Show(GetSerialFromDeviceId(c.id)), c.serial) << win32::Utf16ToUtf8(c.id);
}

// Works on a copy because CM_Locate_DevNodeW takes a writable string. A failed lookup is recorded
// and returns node 0; ASSERT cannot be used in a function that returns a value.
DEVINST Locate(const char16_t* id) {
  std::u16string text(id);
  DEVINST node = 0;
  EXPECT_EQ(CM_Locate_DevNodeW(&node, text.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  return node;
}

// The search starts at the node's parent and climbs until it meets a class-0 device with the
// wanted serial number. Case is ignored in that comparison: "sn7" finds the device that ends in
// "SN7".
TEST(UsbDeviceIdentity, ThePrintingClassAncestorOfADeviceNode) {
  // root > hub > printing-class device SN7 > composite USB-LAN function with SN7 > USBPRINT node,
  // and a second printer's USBPRINT node straight under the hub.
  sys::AddFakeDevice(sys::FakeChildNode("USB\\ROOT_HUB30\\4&1", ""));
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\SN7", "USB\\ROOT_HUB30\\4&1"));
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0300\\sn7", "USB\\VID_2B4C&PID_0310\\SN7"));
  sys::AddFakeDevice(sys::FakeChildNode("USBPRINT\\ORVANTA\\7&1", "USB\\VID_2B4C&PID_0300\\sn7"));
  // The parent here is the hub, which makes the SN7 printer a sibling and not an ancestor, so a
  // search from this node must not find it.
  sys::AddFakeDevice(sys::FakeChildNode("USBPRINT\\ORVANTA\\7&2", "USB\\ROOT_HUB30\\4&1"));
  struct Case {
    const char16_t* node;
    const char16_t* serial;
    const char* ancestor;
  };
  const Case cases[] = {
      {u"USBPRINT\\ORVANTA\\7&1", u"sn7", "USB\\VID_2B4C&PID_0310\\SN7"},  // a grandparent, past a class-1 one
      {u"USBPRINT\\ORVANTA\\7&1", u"SN8", "(none)"},
      {u"USBPRINT\\ORVANTA\\7&2", u"SN7", "(none)"},
      {u"USB\\VID_2B4C&PID_0310\\SN7", u"SN7", "(none)"},  // the node itself does not count
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(FindPrintingClassAncestor(Locate(c.node), c.serial)), c.ancestor) << win32::Utf16ToUtf8(c.node);
  // The hub was added with an empty parent, so the node above it is the root of the tree. ASSERT
  // stops here on failure, as a root of 0 would merely repeat the invalid-node check below.
  DEVINST root = 0;
  ASSERT_EQ(CM_Get_Parent(&root, Locate(u"USB\\ROOT_HUB30\\4&1"), 0), CR_SUCCESS);
  EXPECT_EQ(Show(FindPrintingClassAncestor(root, u"SN7")), "(none)") << "nothing above the root";
  EXPECT_EQ(Show(FindPrintingClassAncestor(0, u"SN7")), "(none)") << "an invalid node";
}

}  // namespace
