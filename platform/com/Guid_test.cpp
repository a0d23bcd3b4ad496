/*
 * Checks GUID formatting, parsing and generation, and the task memory allocator, through their
 * public functions. Most GUID checks compare text made by the Text helper, which itself expects
 * StringFromGUID2 to succeed. Generated GUIDs are also sent through formatting and parsing and
 * must come back equal. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "com/ComBase.h"
#include "com/Stream.h"

namespace {

// The buffer holds exactly the 38 characters and the terminator, the smallest size StringFromGUID2
// accepts.
std::u16string Text(REFGUID guid) {
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(guid, text, 39), 39);
  return text;
}

TEST(GuidText, IsTheBracedUpperCaseForm) {
  EXPECT_EQ(Text(IID_IStream), u"{0000000C-0000-0000-C000-000000000046}");
  // Each byte of this value is non-zero and the fields differ, so a swapped byte or field would
  // show in the text.
  const GUID renderer = {0xD5360AB8, 0xB6B9, 0x40FB, {0x93, 0x20, 0x73, 0xF1, 0xED, 0xBD, 0xC4, 0x1D}};
  EXPECT_EQ(Text(renderer), u"{D5360AB8-B6B9-40FB-9320-73F1EDBDC41D}");

  OLECHAR small[38];
  EXPECT_EQ(StringFromGUID2(renderer, small, 38), 0);  // no room for the terminator

  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(renderer, &allocated), S_OK);
  EXPECT_EQ(std::u16string(allocated), u"{D5360AB8-B6B9-40FB-9320-73F1EDBDC41D}");
  CoTaskMemFree(allocated);
}

// Lower case input must give the same value as upper case. The fresh GUIDs then make the round
// trip with varying digits.
TEST(GuidText, ParsesWhatItFormatsInEitherCase) {
  GUID parsed{};
  ASSERT_EQ(CLSIDFromString(u"{d5360ab8-b6b9-40fb-9320-73f1edbdc41d}", &parsed), S_OK);
  EXPECT_EQ(Text(parsed), u"{D5360AB8-B6B9-40FB-9320-73F1EDBDC41D}");
  for (int i = 0; i < 20; ++i) {
    GUID fresh{};
    ASSERT_EQ(CoCreateGuid(&fresh), S_OK);
    GUID back{};
    ASSERT_EQ(IIDFromString(Text(fresh).c_str(), &back), S_OK);
    EXPECT_EQ(back, fresh);
  }
  // A null text succeeds and must overwrite the value left in parsed by the first check.
  EXPECT_EQ(CLSIDFromString(nullptr, &parsed), S_OK);
  EXPECT_EQ(parsed, GUID_NULL);
}

// Each text breaks the form in one place, so a parser that skipped that check would accept it or
// fail elsewhere.
TEST(GuidText, RefusesMalformedText) {
  const char16_t* bad[] = {
      u"",
      u"{}",
      u"D5360AB8-B6B9-40FB-9320-73F1EDBDC41D",      // no braces
      u"{D5360AB8-B6B9-40FB-9320-73F1EDBDC41D",     // no closing brace
      u"{D5360AB8-B6B9-40FB-9320-73F1EDBDC41D}x",   // text after it
      u"{D5360AB8-B6B9-40FB-9320-73F1EDBDC41}",     // a digit short
      u"{D5360AB8B6B9-40FB-9320-73F1EDBDC41D0}",    // a dash missing
      u"{D5360AB8-B6B9-40FB-9320-73F1EDBDC4G1}",    // not hexadecimal
      u"{D5360AB8-B6B9-40FB-9320-73F1ED\0BDC41D}",  // ends early
  };
  for (const char16_t* text : bad) {
    SCOPED_TRACE(testing::Message() << std::string(text, text + std::char_traits<char16_t>::length(text)));
    // Starts from a known non-null value, so a partial write by a failed parse would be seen.
    GUID out = IID_IStream;
    EXPECT_EQ(CLSIDFromString(text, &out), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(text, &out), E_INVALIDARG);
    EXPECT_EQ(out, IID_IStream);  // left alone
  }
}

TEST(CoCreateGuid, GivesDistinctVersion4Guids) {
  // A repeated GUID would not be added again, so the set would end up with fewer than 100 entries.
  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The version is the top four bits of Data3, and the variant the top two bits of Data4[0].
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(Text(g));
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(CoTaskMem, AllocatesGrowsAndFrees) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(block, nullptr);
  // Four bytes take in the terminator, so the text can be compared as a string after the block has
  // grown.
  std::memcpy(block, "abc", 4);
  block = static_cast<char*>(CoTaskMemRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abc");
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // freed
  CoTaskMemFree(nullptr);
  // A request for zero bytes must still give a pointer that can be freed, not null.
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
}

}  // namespace
