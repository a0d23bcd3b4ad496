/*
 * Exercises CComBSTR through its operators and its raw m_str pointer. Content checks go through a
 * helper that keeps the stored length, while pointer checks tell a deep copy from a handover and a
 * null BSTR from an allocated empty one. Steps inside a test build on each other, so their order
 * matters; the tests share no objects.
 */
#include "com/ComBSTR.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passing the length keeps inner nulls, which a pointer-only constructor would stop at.
std::u16string Text(const CComBSTR& b) { return std::u16string(b.m_str ? b.m_str : u"", b.Length()); }

TEST(CComBSTR, OwnsACopyOfItsText) {
  CComBSTR empty;
  EXPECT_EQ(empty.m_str, nullptr);
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_TRUE(!empty);

  CComBSTR name(u"PrinterInfo2");
  EXPECT_EQ(name.Length(), 12u);
  EXPECT_EQ(name.ByteLength(), 24u);
  EXPECT_EQ(Text(name), u"PrinterInfo2");

  CComBSTR copy(name);
  EXPECT_NE(copy.m_str, name.m_str);
  EXPECT_TRUE(copy == name);
  copy = u"PrinterSupplies2";
  EXPECT_EQ(Text(copy), u"PrinterSupplies2");
  EXPECT_EQ(Text(name), u"PrinterInfo2");
  copy = name;
  EXPECT_TRUE(copy == u"PrinterInfo2");
  copy = copy;  // self-assignment keeps the text
  EXPECT_TRUE(copy == u"PrinterInfo2");

  CComBSTR moved(std::move(copy));
  EXPECT_EQ(copy.m_str, nullptr);
  EXPECT_TRUE(moved == u"PrinterInfo2");

  // The last two bytes encode one character, so five bytes become four UTF-16 units.
  CComBSTR narrow("Caf\xC3\xA9");  // ANSI text is UTF-8
  EXPECT_EQ(Text(narrow), u"Caf\u00E9");
}

TEST(CComBSTR, KeepsInnerNullsAndTreatsNullAsEmpty) {
  const char16_t raw[] = {u'a', 0, u'b'};
  CComBSTR withNull(3, raw);
  EXPECT_EQ(withNull.Length(), 3u);
  CComBSTR fromView(std::u16string_view(raw, 3));
  EXPECT_TRUE(withNull == fromView);
  // A comparison that stopped at the first null would see "a" on both sides; the lengths 3 and 1
  // must decide.
  EXPECT_FALSE(withNull == u"a");

  CComBSTR null;
  CComBSTR empty(u"");
  EXPECT_NE(empty.m_str, nullptr);
  EXPECT_TRUE(null == empty);
  EXPECT_TRUE(null == u"");
  EXPECT_TRUE(null == static_cast<LPCOLESTR>(nullptr));
}

TEST(CComBSTR, AppendsAttachesAndDetaches) {
  CComBSTR text(u"%s/");
  EXPECT_EQ(text.Append(u"Status"), S_OK);
  text += CComBSTR(u"/Ready");
  EXPECT_EQ(Text(text), u"%s/Status/Ready");
  EXPECT_EQ(text.Append(u"xyz", 1), S_OK);
  EXPECT_EQ(Text(text), u"%s/Status/Readyx");
  // The source is the very buffer being extended, so its 16 characters must still be readable
  // while the 32-character result is built.
  EXPECT_EQ(text.AppendBSTR(text), S_OK);  // appending itself
  EXPECT_EQ(Text(text), u"%s/Status/Readyx%s/Status/Readyx");
  CComBSTR fromNull;
  EXPECT_EQ(fromNull.Append(u""), S_OK);
  EXPECT_NE(fromNull.m_str, nullptr);

  BSTR detached = text.Detach();
  EXPECT_EQ(text.m_str, nullptr);
  CComBSTR owner;
  owner.Attach(detached);
  EXPECT_EQ(owner.m_str, detached);

  BSTR copy = nullptr;
  EXPECT_EQ(owner.CopyTo(&copy), S_OK);
  EXPECT_NE(copy, owner.m_str);
  EXPECT_EQ(SysStringLen(copy), owner.Length());
  SysFreeString(copy);
  EXPECT_EQ(owner.CopyTo(nullptr), E_POINTER);

  // Taking the address below does not free held text, so without this call the old BSTR would
  // leak.
  owner.Empty();
  EXPECT_EQ(owner.m_str, nullptr);
  BSTR* out = &owner;  // an out parameter fills the object
  *out = SysAllocString(u"filled");
  EXPECT_TRUE(owner == u"filled");
}

TEST(CComBSTR, ThrowsTheComErrorWhenItCannotAllocate) {
  try {
    CComBSTR huge(0x7FFFFFFF, nullptr);
    FAIL() << "no exception";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_OUTOFMEMORY);
  }
  CComBSTR text(u"x");
  // A negative length must be refused before the held text changes.
  EXPECT_EQ(text.Append(u"y", -1), E_INVALIDARG);
  EXPECT_EQ(Text(text), u"x");
}

}  // namespace
