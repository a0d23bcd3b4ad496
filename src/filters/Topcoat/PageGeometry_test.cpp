// Page keys and numbers in part names, the FixedPage size texts, and the texts generated markup
// takes for them.
#include "PageGeometry.h"

#include <gtest/gtest.h>

#include "CXDException.h"
#include "Topcoat_testhelper.h"
#include "xps/XpsParts.h"

namespace {

using namespace topcoattest;

// Builds a page straight from markup bytes; the default name serves tests that care only about the
// content.
CComPtr<IFixedPage> PageOf(const std::string& markup, const std::u16string& name = u"/Documents/1/Pages/1.fpage") {
  CComPtr<IFixedPage> page;
  page.Attach(xps::CreateFixedPage(name, xps::PartContent::FromBytes(markup), nullptr, {}));
  return page;
}

// The rows separate the two rules of PageKeyFromUri. For "1.K.10000.fpage" the last ten characters
// are "0000.fpage", so the expected 10000 proves that the separator's form is tried first. A key
// of 0 can be a real counter of 0000 as well as no match.
TEST(PageGeometry, PageKeyOfAPartName) {
  const struct {
    const char16_t* uri;
    LONG key;
  } cases[] = {
      {u"/Documents/3/Pages/7.Color.0012.fpage", 12},
      {u"/Documents/1/Pages/1.K.0000.fpage", 0},
      {u"/Documents/1/Pages/1.K.10000.fpage", 10000},  // more than four digits
      {u"/Documents/1/Pages/1.Topcoat.123456.fpage", 123456},
      {u"/Documents/1/Pages/Topcoat.UV.0042.fpage", 42},  // the application named its page "Topcoat"
      {u"/Documents/1/Pages/0007.fpage", 7},              // not the separator's form: the last ten characters
      {u"/Documents/1/Pages/12ab.fpage", 12},
      {u"/Documents/1/Pages/1.fpage", 0},
      {u"0034.fpage", 34},
      {u"034.fpage", 0},
      {u"/Documents/1/Pages/1.K.0012.FPAGE", 12},  // the last ten characters: "0012.FPAGE"
      {u"/Documents/1/Pages/1.K.0012.fpagex", 0},
      {u"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PageKeyFromUri(c.uri), c.key) << Narrow(c.uri);
}

// The document number is read from a fixed position: "42.K.0000.fpage" leaves "page" from index 11
// and so gives 0, though its page number is 42. "/Documents/" is exactly 11 characters and leaves
// nothing for either number.
TEST(PageGeometry, DocumentAndPageNumbersOfAPartName) {
  const struct {
    const char16_t* uri;
    LONG document, page;
  } cases[] = {
      {u"/Documents/3/Pages/7.Color.0012.fpage", 3, 7},
      {u"/Documents/12/Pages/105.fpage", 12, 105},
      {u"/Documents/x/Pages/p1.K.0000.fpage", 0, 0},
      {u"42.K.0000.fpage", 0, 42},
      {u"/Documents/", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DocumentNumberFromUri(c.uri), c.document) << Narrow(c.uri);
    EXPECT_EQ(PageNumberFromUri(c.uri), c.page) << Narrow(c.uri);
  }
}

// For tests that load a DOM; the plain tests call functions that only handle text.
class FixedPageSizeTest : public ComTest {};

TEST_F(FixedPageSizeTest, TextsOfTheDocumentElementAsWritten) {
  // The comment before the root and the Width on the inner Path check that the attributes come
  // from the document element. The trailing zeros of "204.1600" would be lost if the text passed
  // through a number.
  CComPtr<IFixedPage> page = PageOf(
      "<?xml version=\"1.0\"?><!-- a comment first --><FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "Width=\"324.160004\" Height=\"204.1600\" xml:lang=\"en\"><Path Width=\"1\"/></FixedPage>");
  const FixedPageSize size = GetFixedPageSize(page);
  EXPECT_EQ(size.width, u"324.160004");
  EXPECT_EQ(size.height, u"204.1600");

  // An hr of 0 means that any failure code will do, because the parser's own code may come through
  // for markup that does not load.
  const struct {
    const char* what;
    std::string markup;
    HRESULT hr;
  } failures[] = {
      {"no Width", "<FixedPage Height=\"1\"/>", E_FAIL},
      {"no Height", "<FixedPage Width=\"1\"/>", E_FAIL},
      {"not well formed", "<FixedPage Width=\"1\" Height=\"2\">", 0},
      {"empty", "", 0},
  };
  for (const auto& f : failures) {
    // Starts as a success, so a call that throws nothing fails the check below.
    HRESULT hr = S_OK;
    try {
      GetFixedPageSize(PageOf(f.markup));
    } catch (const CXDException& e) {
      hr = e.Hr();
    }
    EXPECT_TRUE(FAILED(hr)) << f.what;
    if (f.hr) {
      EXPECT_EQ(hr, f.hr) << f.what;
    }
  }
}

// Covers the three outcomes of MarkupDimension: text kept, leading number reprinted, fallback
// used. The row with a quotation mark shows that characters able to end an attribute are dropped.
TEST(PageGeometry, DimensionsInGeneratedMarkup) {
  const struct {
    const char16_t* text;
    const char16_t* markup;
  } cases[] = {
      {u"324.160004", u"324.160004"},  // a number stays byte for byte
      {u"100", u"100"},
      {u"1.5e2", u"1.5e2"},
      {u"100abc", u"100.000000"},  // the leading number
      {u"12.5\"/><x", u"12.500000"},
      {u"abc", u"FALLBACK"},
      {u"", u"FALLBACK"},
      {u" 100", u"FALLBACK"},
      {u"inf", u"FALLBACK"},
      {u"nan", u"FALLBACK"},
      {u"1e999", u"FALLBACK"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkupDimension(c.text, u"FALLBACK"), c.markup) << Narrow(c.text);
  EXPECT_EQ(FormatLayerDimension(336.0f), u"336.000000");
  // 215.04 has no exact 32-bit form; the nearest float prints slightly lower.
  EXPECT_EQ(FormatLayerDimension(215.04f), u"215.039993");
  // Each dimension falls back by itself: the unreadable width is replaced while the height "200"
  // stays.
  const FixedPageSize landscape = MarkupPageSize({u"x", u"200"}, false);
  EXPECT_EQ(landscape.width, u"324.160004");
  EXPECT_EQ(landscape.height, u"200");
  // In portrait the fallbacks trade places, so the width takes the short edge.
  const FixedPageSize portrait = MarkupPageSize({u"x", u"y"}, true);
  EXPECT_EQ(portrait.width, u"204.160004");
  EXPECT_EQ(portrait.height, u"324.160004");
}

}  // namespace
