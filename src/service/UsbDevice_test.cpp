// The USB device record: the filter, the ids read from a device node of the machine's device
// tree, and the trace form.
#include "UsbDevice.h"

#include <gtest/gtest.h>

#include "common/PrinterUsbIds.h"
#include "common/text/StringRoutines.h"
#include "system/FakeDevices.h"

using usb_web_proxy::GetUsbDeviceInfo;
using usb_web_proxy::UsbDevice;
using usb_web_proxy::UsbDeviceEnumerator;
using usb_web_proxy::UsbIdFilter;

namespace {

// Only the filter of the base is used here.
class FilterOnly final : public UsbDeviceEnumerator {
 public:
  using UsbDeviceEnumerator::UsbDeviceEnumerator;
  // The base's pure virtual methods need bodies before an object can be made; the filter test
  // calls none of them.
  bool Start() override { return false; }
  void Stop() override {}
  std::vector<UsbDevice> Enumerate() override { return {}; }
  std::string FindPrinterName(const std::string&) override { return {}; }
};

// The other fields keep their defaults, since the filter looks at vid and pid alone.
UsbDevice Ids(std::uint16_t vid, std::uint16_t pid) {
  UsbDevice d;
  d.vid = vid;
  d.pid = pid;
  return d;
}

}  // namespace

TEST(UsbDeviceFilter, Matches) {
  // Product id 0 admits every product of this vendor, even a device whose own pid is 0.
  const UsbIdFilter maker{{kMakerVendorId, 0}};
  struct Case {
    UsbIdFilter filter;
    UsbDevice device;
    bool expected;
  } cases[] = {
      {maker, Ids(0x2B4C, 0x0310), true},
      {maker, Ids(0x2B4C, 0x0300), true},
      {maker, Ids(0x2B4C, 0), true},
      {maker, Ids(0x1234, 0x0310), false},
      {maker, Ids(0, 0), false},
      {{{0, 0}}, Ids(0x1234, 0x00AB), true},
      {{{0, 0}}, Ids(0, 0), true},
      {{}, Ids(0x1234, 0x00AB), true},
      {{}, Ids(0, 0), true},
      {{{0x1234, 0x00AB}}, Ids(0x1234, 0x00AB), true},
      {{{0x1234, 0x00AB}}, Ids(0x1234, 0x00AC), false},
      {{{0, 0x00AB}}, Ids(0x9999, 0x00AB), true},
      {{{0x1111, 1}, {0x2B4C, 0}}, Ids(0x2B4C, 7), true},
  };
  // The cases also show that an entry of two zeros acts like an empty filter, that a zero vid
  // leaves the pid decisive, and that one matching entry among several is enough.
  for (const Case& c : cases) {
    FilterOnly e(c.filter);
    EXPECT_EQ(e.MatchesFilter(c.device), c.expected) << std::hex << c.device.vid << ":" << c.device.pid;
  }
}

// Whether ids are found depends on the two marks and not on digits behind them: "VID_XYZ&PID_"
// counts as found with 0 and 0. "PID_1FFFF" keeps its last four digits, 0xffff. The lower-case
// "vid_1234" is passed over, so the following id supplies 1 and 2, and marks spread over two ids
// are not combined.
TEST(UsbDeviceIds, HardwareIdLists) {
  struct Case {
    std::vector<std::u16string> ids;
    bool found;
    std::uint16_t vid, pid;
  } cases[] = {
      {{u"USB\\VID_1234&PID_00AB&REV_0100", u"USB\\VID_9999&PID_0001"}, true, 0x1234, 0xab},
      {{u"USB\\VID_2b4c&PID_0310"}, true, 0x2b4c, 0x310},
      {{u"USB\\Class_07", u"USB\\VID_2B4C&PID_0310"}, true, 0x2b4c, 0x310},
      {{u"USB\\vid_1234&pid_00ab", u"USB\\VID_0001&PID_0002"}, true, 1, 2},
      {{u"USB\\VID_XYZ&PID_"}, true, 0, 0},
      {{u"USB\\VID_123456&PID_1FFFF"}, true, 0x3456, 0xffff},
      {{u"VID_", u"PID_"}, false, 0, 0},
      {{}, false, 0, 0},
      {{u"PID_0310&VID_2B4C"}, true, 0x2b4c, 0x310},
  };
  for (const Case& c : cases) {
    // Starting from zero lets the same comparisons check that a list without a match leaves both
    // values alone.
    std::uint16_t vid = 0, pid = 0;
    EXPECT_EQ(usb_web_proxy::ParseHardwareIds(c.ids, vid, pid), c.found);
    EXPECT_EQ(vid, c.vid);
    EXPECT_EQ(pid, c.pid);
  }
  EXPECT_EQ(usb_web_proxy::SerialFromDeviceId(u"USB\\VID_2B4C&PID_0310\\SN1"), u"SN1");
  EXPECT_EQ(usb_web_proxy::SerialFromDeviceId(u"ROOTDEVICE"), u"");
}

TEST(UsbDeviceIds, RecordsOfDeviceNodes) {
  // The last part of this instance id, RECSN1, is what the record must show as its serial and at
  // the end of its registry key.
  const std::string maker = "USB\\VID_2B4C&PID_0310\\RECSN1";
  ASSERT_TRUE(sys::PlugFakeDevice(sys::FakeUsbNode(maker, {"USB\\VID_2B4C&PID_0310&REV_0100", "USB\\VID_2B4C&PID_0310"},
                                                   "Orvanta Card Printer", {sys::kUsbDeviceInterfaceGuid})));
  const std::string other = "USB\\VID_1234&PID_00AB\\OTHER2";
  ASSERT_TRUE(sys::PlugFakeDevice(
      sys::FakeUsbNode(other, {"USB\\VID_1234&PID_00AB&REV_0100"}, "Other", {sys::kUsbDeviceInterfaceGuid})));
  // Unplugged, the node stays as a phantom one and still gives its ids.
  const std::string gone = "USB\\VID_2B4C&PID_0300\\GONE3";
  ASSERT_TRUE(
      sys::PlugFakeDevice(sys::FakeUsbNode(gone, {"USB\\VID_2B4C&PID_0300"}, "Gone", {sys::kUsbDeviceInterfaceGuid})));
  // Unplugging comes after plugging because only a node that has existed can remain as a phantom.
  ASSERT_TRUE(sys::UnplugFakeDevice(gone));

  // The expected path is left empty here and filled in by the loop. The online flag merely repeats
  // the argument: the second device is plugged in, yet its record says false because false was
  // passed. A path that was never plugged in, like an empty one, gives a record holding only path
  // and flag.
  struct Case {
    std::string path;
    bool online;
    UsbDevice expected;
  } cases[] = {
      {sys::InterfacePath(maker, sys::kUsbDeviceInterfaceGuid),
       true,
       {"", "SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\RECSN1", 0x2b4c, 0x310, "RECSN1", true, 0, false}},
      {sys::InterfacePath(other, sys::kUsbDeviceInterfaceGuid),
       false,
       {"", "SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\OTHER2", 0x1234, 0xab, "OTHER2", false, 0, false}},
      {"\\\\?\\USB#VID_2B4C&PID_0310#NOPE#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
       true,
       {"", "", 0, 0, "", true, 0, false}},
      {"", false, {"", "", 0, 0, "", false, 0, false}},
  };
  for (Case& c : cases) {
    UsbDevice got = GetUsbDeviceInfo(Utf8ToWide(c.path), c.online);
    c.expected.devicePath = c.path;
    EXPECT_EQ(usb_web_proxy::UsbDeviceToString(got), usb_web_proxy::UsbDeviceToString(c.expected));
    // Compared separately because the trace text above does not contain the key.
    EXPECT_EQ(got.registryKey, c.expected.registryKey) << c.path;
  }
  // This record depends on the phantom search, since the normal one does not find an unplugged
  // node.
  UsbDevice phantom = GetUsbDeviceInfo(Utf8ToWide(sys::InterfacePath(gone, sys::kUsbDeviceInterfaceGuid)), false);
  EXPECT_EQ(phantom.serial, "GONE3");
  EXPECT_EQ(phantom.vid, 0x2b4c);
  EXPECT_EQ(phantom.pid, 0x300);
}

TEST(UsbDeviceText, TraceForm) {
  // The port is set by hand, as GetUsbDeviceInfo does not fill it. The pid 0x00AB must appear as
  // 0xab, without leading zeros, and the path's backslashes must appear unchanged, not doubled.
  UsbDevice d{"\\\\?\\USB#VID_1234&PID_00AB#C1A234#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
              "",
              0x1234,
              0xab,
              "C1A234",
              true,
              5000,
              false};
  EXPECT_EQ(usb_web_proxy::UsbDeviceToString(d),
            "UsbDevice{devicePath=\"\\\\?\\USB#VID_1234&PID_00AB#C1A234#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\", "
            "vid=0x1234, pid=0xab, serial=\"C1A234\", online=true, port=5000}");
  // An empty record still prints every field, so the trace form does not vary with missing values.
  EXPECT_EQ(usb_web_proxy::UsbDeviceToString(UsbDevice{}),
            "UsbDevice{devicePath=\"\", vid=0x0, pid=0x0, serial=\"\", online=false, port=0}");
}
