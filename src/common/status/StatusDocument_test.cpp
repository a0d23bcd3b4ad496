/*
 * Tests number parsing, which needs no COM, and then loading and querying small documents with COM
 * initialised.
 */
#include "common/status/StatusDocument.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"

namespace {

TEST(StatusDocument, NumbersReadAsBaseTenWithin32Bits) {
  // The smallest value is written as a difference because 2147483648 does not fit an int before
  // the minus applies. 0x10 gives 0, as base ten stops at the x.
  const std::pair<std::u16string, int> numbers[] = {
      {u"0", 0},
      {u"+5", 5},
      {u"-2147483648", -2147483647 - 1},
      {u"2147483647", 2147483647},
      {u"12abc", 12},
      {u"\t 7", 7},
      {u"0x10", 0},
      {u"007", 7},
  };
  for (const auto& [text, value] : numbers) EXPECT_EQ(ParseStatusNumber(text), value);
  for (const std::u16string text : {u"", u" ", u"abc", u"-", u"x1"})
    EXPECT_THROW(ParseStatusNumber(text), std::invalid_argument);
  // The first two lie one step outside the range; the last exceeds 64 bits too, so stol itself
  // rejects it.
  for (const std::u16string text : {u"2147483648", u"-2147483649", u"4294967296", u"99999999999999999999"})
    EXPECT_THROW(ParseStatusNumber(text), std::out_of_range);
}

TEST(StatusDocument, LoadingAnIllFormedTextFailsWithTheParserCode) {
  CoInitializeGuard com;
  CComPtr<IXMLDOMDocument2> document;
  try {
    LoadStatusDocument(document, CComBSTR(u"<a><b></a>"));
    // Without this line a load that failed to throw would pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const QZV::hr_error& error) {
    EXPECT_TRUE(FAILED(error.hr));
  }
  LoadStatusDocument(document, CComBSTR(u"<a><b> 5 </b></a>"));
  int value = 0;
  EXPECT_EQ(ReadStatusNumber(document, CComBSTR(u"a"), CComBSTR(u"b"), value), S_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(ReadStatusNumber(document, CComBSTR(u"a"), CComBSTR(u"c"), value), S_FALSE);
  // The 5 comes from the earlier read; the missing element left it alone.
  EXPECT_EQ(value, 5);
}

}  // namespace
