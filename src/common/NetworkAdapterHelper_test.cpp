/*
 * Drives the helper against a fake USB-LAN driver and checks the record reader on hand-built
 * bytes. The first test registers adapters, collects their addresses into one map and repeats the
 * collection after each change to the fake's script. The second varies the length byte and the
 * text of the third string descriptor. The fixture puts the earlier clock back after its test.
 */
#include "NetworkAdapterHelper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "system/FakeDevices.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"

namespace {

// The adapter reset waits 10 seconds: on a clock that moves on by itself.
class UsbLanHelper : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = win32::InstallClock(&clock_); }
  void TearDown() override { win32::InstallClock(previous_); }
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::Clock* previous_ = nullptr;
};

}  // namespace

TEST_F(UsbLanHelper, AddressesBySerialNumber) {
  auto info = [](std::uint32_t number, std::array<std::uint8_t, 4> ip, std::u16string serial) {
    sys::UsbLanDeviceInfo i;
    i.adapterNumber = number;
    i.vendorId = 0x2B4C;
    i.productId = 0x0300;
    i.deviceIp = ip;
    i.strings[2] = serial;
    return i;
  };
  sys::AddFakeUsbLanAdapter(0, info(10, {127, 0, 0, 7}, u"SN1"));
  sys::AddFakeUsbLanAdapter(1, info(11, {0, 0, 0, 0}, u"SN2"));
  sys::AddFakeUsbLanAdapter(3, info(13, {127, 0, 0, 8}, u"SN3"));
  sys::AddFakeUsbLanAdapter(5, info(15, {127, 0, 0, 9}, u"SN3"));
  // A record whose serial fills its descriptor without a terminating zero.
  std::vector<std::uint8_t> raw = sys::PackUsbLanRecord(info(16, {127, 0, 0, 10}, u""));
  // The third string descriptor starts at byte 1048: length, type 3, then text from 1050. Length
  // 255 allows (255 - 2) / 2 = 126 units, although the 'A' bytes run on to the record's end.
  raw[1048] = 255;
  raw[1049] = 3;
  for (std::size_t i = 1050; i < 1578; ++i) raw[i] = 'A';
  sys::AddRawUsbLanAdapter(6, raw);
  NetworkAdapterHelper helper;
  std::map<std::u16string, std::u16string> addresses;
  EXPECT_EQ(helper.GetUSBIPAddress(addresses), 1);
  EXPECT_EQ(addresses.at(u"SN1"), u"127.0.0.7");
  EXPECT_EQ(addresses.count(u"SN2"), 0u);
  EXPECT_EQ(addresses.at(u"SN3"), u"127.0.0.8") << "the lower adapter index wins";
  EXPECT_EQ(addresses.size(), 3u);
  for (const auto& [serial, ip] : addresses) EXPECT_LE(serial.size(), 126u);
  const auto journal = sys::JournalLines();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "usblan reset 11"), 1);

  // A failing request keeps what was found before it; bits above 15 are not looked at.
  sys::ScriptUsbLan(true, 0xFFFF0009u, {3});
  EXPECT_EQ(helper.GetUSBIPAddress(addresses), 1);
  // Down from three entries to one: a call does not keep the entries of the call before it.
  EXPECT_EQ(addresses.size(), 1u);
  sys::ScriptUsbLan(false);
  EXPECT_EQ(helper.GetUSBIPAddress(addresses), 0);
  EXPECT_TRUE(addresses.empty());
}

TEST(UsbLanRecord, DescriptorsStayInsideTheirBounds) {
  std::vector<std::uint8_t> record(1578, 0);
  UsbLanDeviceRecord out;
  EXPECT_FALSE(ReadUsbLanDeviceRecord(record.data(), 1577, out));
  struct Case {
    std::uint8_t length;
    std::size_t units;  // of 'Z' written after the descriptor header
    std::size_t expected;
  } cases[] = {{0, 10, 0}, {1, 10, 0}, {2, 10, 0}, {8, 10, 3}, {255, 256, 126}, {22, 4, 4}};
  // Lengths 0 and 1 are below the two header bytes and must give no text. Length 8 gives (8 - 2) /
  // 2 = 3 of the ten units; length 22 has room for ten, but the zero after four ends the text.
  for (const Case& c : cases) {
    std::fill(record.begin(), record.end(), 0xFF);
    record[1048] = c.length;
    record[1049] = 3;
    for (std::size_t i = 0; i < 256; ++i) {
      const bool text = i < c.units;
      record[1050 + 2 * i] = text ? 'Z' : 0;
      record[1051 + 2 * i] = 0;
    }
    ASSERT_TRUE(ReadUsbLanDeviceRecord(record.data(), record.size(), out));
    EXPECT_EQ(out.strings[2].size(), c.expected) << int(c.length);
    EXPECT_EQ(out.adapterNumber, 0xFFFFFFFFu);
  }
}
