/*
 * Runs the print ticket calls against a fake queue named Cards and checks their codes, error texts
 * and merged output. The fixture opens a fresh provider for each test and closes it afterwards.
 * Merged tickets are searched as text, so the checks depend on which names appear and not on the
 * layout of the XML.
 */
#include "xps/prntvpt.h"

#include <gtest/gtest.h>

#include "com/ComPtr.h"
#include "spooler/FakeSpooler.h"
#include "xps/PipelineHost.h"
#include "xps/TicketStreams_testhelper.h"

namespace {

using xpstest::Feature;
using xpstest::Stream;
using xpstest::Text;

constexpr char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">";

// The body may use the psf and psk prefixes, which kHead declares; an empty body gives a valid
// ticket without features.
std::string PlainTicket(const std::string& body) { return std::string(kHead) + body + "</psf:PrintTicket>"; }

class PrintTicketApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(spooler::InstallFakeQueue({u"Cards"}), ERROR_SUCCESS);
    DWORD version = 0;
    ASSERT_EQ(PTQuerySchemaVersionSupport(u"Cards", &version), S_OK);
    EXPECT_EQ(version, 1u);
    ASSERT_EQ(PTOpenProviderEx(u"Cards", version, version, &provider_, &version), S_OK);
  }
  void TearDown() override { EXPECT_EQ(PTCloseProvider(provider_), S_OK); }

  // Only for merges that must succeed: it expects S_NO_CONFLICT and no error string, which leaves
  // nothing to free.
  std::string Merge(const std::string& base, const std::string& delta, EPrintTicketScope scope) {
    CComPtr<IStream> result = Stream("");
    BSTR error = nullptr;
    EXPECT_EQ(PTMergeAndValidatePrintTicket(provider_, Stream(base), Stream(delta), scope, result, &error),
              S_NO_CONFLICT);
    EXPECT_EQ(error, nullptr);
    return Text(result);
  }

  HPTPROVIDER provider_ = nullptr;
};

}  // namespace

TEST_F(PrintTicketApiTest, DeltaReplacesTheFeaturesOfItsScope) {
  // One feature for each name prefix that the scope test looks at, so each row below shows exactly
  // which ones were taken from the delta.
  const std::string base =
      PlainTicket(Feature("psk:PageOrientation", "psk:Portrait") + Feature("psk:DocumentDuplex", "psk:OneSided") +
                  Feature("psk:JobInputBin", "psk:Auto"));
  const std::string delta =
      PlainTicket(Feature("psk:PageOrientation", "psk:Landscape") +
                  Feature("psk:DocumentDuplex", "psk:TwoSidedLongEdge") + Feature("psk:JobInputBin", "psk:Manual"));
  struct Case {
    EPrintTicketScope scope;
    bool page, document, job;
  };
  for (const Case& c : {Case{kPTPageScope, true, false, false}, Case{kPTDocumentScope, true, true, false},
                        Case{kPTJobScope, true, true, true}}) {
    const std::string merged = Merge(base, delta, c.scope);
    EXPECT_EQ(merged.find("psk:Landscape") != std::string::npos, c.page) << merged;
    EXPECT_EQ(merged.find("psk:TwoSidedLongEdge") != std::string::npos, c.document) << merged;
    EXPECT_EQ(merged.find("psk:Manual") != std::string::npos, c.job) << merged;
    // Landscape alone could have been added beside the old value; Portrait has to be gone as well.
    // Page features are in scope in all three rows.
    EXPECT_EQ(merged.find("psk:Portrait") == std::string::npos, c.page);
  }
}

TEST_F(PrintTicketApiTest, NewFeaturesAndParametersAreAddedWithTheirNamespaces) {
  // Written out by hand because it needs a prefix that kHead does not declare.
  const std::string delta =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:ns0000=\"http://example.invalid/private\" version=\"1\">" +
      Feature("ns0000:JobInputHopper", "ns0000:Hopper2") +
      "<psf:ParameterInit "
      "name=\"psk:JobCopiesAllDocuments\"><psf:Value>3</psf:Value></psf:ParameterInit></psf:PrintTicket>";
  const std::string merged = Merge(xps::FeaturelessPrintTicket(), delta, kPTJobScope);
  EXPECT_NE(merged.find("ns0000:Hopper2"), std::string::npos) << merged;
  // Without the declaration the name ns0000:JobInputHopper would no longer resolve in the merged
  // ticket.
  EXPECT_NE(merged.find("xmlns:ns0000=\"http://example.invalid/private\""), std::string::npos) << merged;
  EXPECT_NE(merged.find(">3<"), std::string::npos);
  // The merged ticket is a ticket again: it merges once more.
  EXPECT_NE(
      Merge(merged, PlainTicket(Feature("psk:PageOrientation", "psk:Landscape")), kPTPageScope).find("ns0000:Hopper2"),
      std::string::npos);
}

TEST_F(PrintTicketApiTest, TicketThatIsNotWellFormedFailsWithTheFormatErrorAndAText) {
  struct Case {
    std::string base, delta;
    HRESULT hr;
  };
  // Each row breaks one side only: a delta cut off inside its tag, then a well-formed base with
  // the wrong root. The code has to name the side at fault.
  for (const Case& c : {Case{PlainTicket(""), "<psf:PrintTicket", E_DELTA_PRINTTICKET_FORMAT},
                        Case{"<x/>", PlainTicket(""), E_PRINTTICKET_FORMAT}}) {
    CComPtr<IStream> result = Stream("");
    BSTR error = nullptr;
    EXPECT_EQ(PTMergeAndValidatePrintTicket(provider_, Stream(c.base), Stream(c.delta), kPTJobScope, result, &error),
              c.hr);
    ASSERT_NE(error, nullptr);
    // Asks for a real message without fixing its wording.
    EXPECT_GT(SysStringLen(error), 10u);
    SysFreeString(error);
    // Both failures come before the result is written, so the stream must still be empty.
    EXPECT_EQ(Text(result), "");
  }
  HPTPROVIDER none = nullptr;
  // The printer check fails before a provider is made, so there is no handle to close.
  EXPECT_EQ(PTOpenProvider(u"No such queue", 1, &none), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
}
