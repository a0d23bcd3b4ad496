/*
 * Runs the handler over small tickets built in memory and checks both the result codes and the
 * values. Ticket wraps a body in a root element with a chosen framework prefix, and Copies
 * supplies one parameter with its value, so each test states only what differs. The cases cover
 * number parsing, missing parameters and bad arguments, references with duplicate targets, and a
 * prefix other than the usual one.
 */
#include "filters/common/FilterPrintTicketHandler.h"

#include <gtest/gtest.h>

#include "com/ComBase.h"

namespace {

constexpr char16_t kCopiesXPath[] = u"//psf:ParameterInit[@name='psk:JobCopiesAllDocuments']";

// The framework prefix is used for the root element and for its namespace declaration, so a body
// must be written with the same prefix or loadXML fails on an undeclared one.
CComPtr<IXMLDOMDocument2> Ticket(const std::u16string& body, const std::u16string& framework = u"psf") {
  CComPtr<IXMLDOMDocument2> document;
  EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
  const std::u16string f = framework;
  const std::u16string text =
      u"<" + f + u":PrintTicket xmlns:" + f +
      u"=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      u"version=\"1\">" +
      body + u"</" + f + u":PrintTicket>";
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(CComBSTR(text), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  return document;
}

std::u16string Copies(const char16_t* value, const std::u16string& f = u"psf") {
  return u"<" + f + u":ParameterInit name=\"psk:JobCopiesAllDocuments\"><" + f + u":Value xsi:type=\"xsd:integer\">" +
         value + u"</" + f + u":Value></" + f + u":ParameterInit>";
}

class FilterPrintTicketHandlerTest : public ::testing::Test {
 protected:
  // SUCCEEDED also accepts S_FALSE, which COM returns when the thread is already initialised and
  // which needs its own CoUninitialize too. The handlers and documents are locals of the test
  // bodies, so they are released before TearDown runs.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST_F(FilterPrintTicketHandlerTest, CopiesParameterReadsAsADecimalNumber) {
  // The cases sit on both sides of the limit: 4294967295 fits exactly and 4294967296 saturates.
  // "-99999999999" also gives the largest value because overflow is decided before the sign, while
  // "-2" is 0 - 2 = 4294967294.
  struct Case {
    const char16_t* value;
    ULONG number;
  };
  // Past the largest 32-bit value the number saturates there, as the C library's reading does,
  // rather than wrapping (99999999999 would wrap to 1215752191 copies); a minus sign negates.
  for (const Case& c :
       {Case{u"3", 3}, Case{u" 12ab", 12}, Case{u"abc", 0}, Case{u"", 0}, Case{u"4294967295", 4294967295u},
        Case{u"4294967296", 4294967295u}, Case{u"99999999999", 4294967295u}, Case{u"-99999999999", 4294967295u},
        Case{u"429496729x", 429496729u}, Case{u"-1", 4294967295u}, Case{u"-2", 4294967294u}, Case{u"+7", 7},
        Case{u"-0", 0}}) {
    FilterPrintTicketHandler handler(Ticket(Copies(c.value)));
    // No case expects 99, so a match proves that the number was written, including the cases that
    // give 0.
    ULONG number = 99;
    EXPECT_EQ(handler.GetParameterInt(CComBSTR(kCopiesXPath), &number), S_OK) << c.number;
    EXPECT_EQ(number, c.number);
  }
}

TEST_F(FilterPrintTicketHandlerTest, MissingParameterIsNotFoundAndLeavesTheNumber) {
  FilterPrintTicketHandler handler(Ticket(u""));
  ULONG number = 99;
  EXPECT_EQ(handler.GetParameterInt(CComBSTR(kCopiesXPath), &number), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  // The number must survive the failure, so a caller can preset a default and keep it.
  EXPECT_EQ(number, 99u);
  EXPECT_EQ(handler.GetParameterInt(CComBSTR(kCopiesXPath), nullptr), E_POINTER);
  EXPECT_EQ(handler.GetParameterInt(CComBSTR(u""), &number), E_INVALIDARG);
  BSTR text = nullptr;
  EXPECT_EQ(handler.GetParameterText(CComBSTR(u""), &text), S_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(handler.GetParameterText(CComBSTR(kCopiesXPath), nullptr), E_INVALIDARG);
  // The plain lookup reports S_FALSE for the same missing parameter that the text and number
  // readers report as a failure.
  EXPECT_EQ(handler.GetParameterValue(CComBSTR(kCopiesXPath), &text), S_FALSE);
}

TEST_F(FilterPrintTicketHandlerTest, ReferenceTakesTheFirstInitialisationOfItsName) {
  FilterPrintTicketHandler handler(Ticket(
      u"<psf:Feature name=\"psk:JobCopies\"><psf:ParameterRef name=\"psk:JobCopiesAllDocuments\"/></psf:Feature>" +
      Copies(u"5") + Copies(u"8")));
  BSTR value = nullptr;
  // The selected feature has no value child, so the lookup goes through its reference. Two
  // initialisations carry that name, and the 5 comes first in document order.
  ASSERT_EQ(handler.GetParameterValue(CComBSTR(u"//psf:Feature[@name='psk:JobCopies']"), &value), S_OK);
  EXPECT_EQ(std::u16string(value), u"5");
  SysFreeString(value);
}

TEST_F(FilterPrintTicketHandlerTest, DocumentsOwnFrameworkPrefixIsUsed) {
  // The XPath constant still says "psf:", although this document binds only "p:". The 4 is found
  // only if the handler maps the prefix in the query and in the child names to the document's own.
  FilterPrintTicketHandler handler(Ticket(Copies(u"4", u"p"), u"p"));
  ULONG number = 0;
  EXPECT_EQ(handler.GetParameterInt(CComBSTR(kCopiesXPath), &number), S_OK);
  EXPECT_EQ(number, 4u);
}
