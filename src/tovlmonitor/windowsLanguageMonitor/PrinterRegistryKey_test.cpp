/*
 * Checks the key class through the registry layer: a write and its read back, the length limit of
 * string reads, and a key that never opened.
 */
#include "PrinterRegistryKey.h"

#include <gtest/gtest.h>

namespace {

TEST(PrinterRegistryKey, CreatesTheDriverDataKeyAndReadsBackWhatItWrites) {
  CPrinterRegistryKey key(u"Reg Queue", u"", KEY_ALL_ACCESS);
  ASSERT_TRUE(key.IsOpen());
  EXPECT_EQ(key.KeyPath(), u"System\\CurrentControlSet\\control\\Print\\Printers\\Reg Queue\\PrinterDriverData");
  const std::u16string text = u"TrueColor_ICC";
  // The size counts bytes and includes the terminating zero: 13 characters give (13 + 1) * 2 = 28.
  ASSERT_TRUE(key.SetStringValue(u"ColorMode", text.c_str(), static_cast<DWORD>((text.size() + 1) * 2)));
  std::u16string read;
  EXPECT_TRUE(key.QueryString(u"ColorMode", read));
  EXPECT_EQ(read, text);
  WCHAR raw[32] = {};
  DWORD size = sizeof raw;
  EXPECT_TRUE(key.QueryValue(u"ColorMode", raw, size));
  EXPECT_EQ(size, (text.size() + 1) * 2);
  EXPECT_FALSE(key.QueryString(u"Missing", read));
  // The earlier read changed size to the value's length, so the buffer's size is set again.
  size = sizeof raw;
  EXPECT_FALSE(key.QueryValue(u"Missing", raw, size));
}

TEST(PrinterRegistryKey, StringReadsAreBoundedByTheir520ByteBuffer) {
  CPrinterRegistryKey key(u"", u"SOFTWARE\\RegKeyTest", KEY_ALL_ACCESS);
  ASSERT_TRUE(key.IsOpen());
  // 259 characters fit with or without a terminator; 260 without one fill the buffer exactly and
  // are refused, and 300 exceed it.
  const struct {
    std::size_t length;
    bool withTerminator;
    bool ok;
  } cases[] = {{259, true, true}, {259, false, true}, {260, false, false}, {300, true, false}};
  for (const auto& c : cases) {
    std::u16string text(c.length, u'x');
    const DWORD bytes = static_cast<DWORD>((c.length + (c.withTerminator ? 1 : 0)) * 2);
    ASSERT_TRUE(key.SetStringValue(u"Value", text.c_str(), bytes));
    std::u16string read;
    EXPECT_EQ(key.QueryString(u"Value", read), c.ok) << c.length;
    if (c.ok) {
      EXPECT_EQ(read, text);
    }
  }
}

TEST(PrinterRegistryKey, WithoutPathOrPrinterNothingIsOpen) {
  CPrinterRegistryKey key(u"", u"", KEY_ALL_ACCESS);
  EXPECT_FALSE(key.IsOpen());
  std::u16string read;
  EXPECT_FALSE(key.QueryString(u"Any", read));
  EXPECT_FALSE(key.SetStringValue(u"Any", u"x", 4));
}

}  // namespace
