// The PrintTicket API on a queue of the class driver, with the test plug-in as its provider.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/Stream.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "printdriver/DocumentProperties.h"
#include "spooler/winspool.h"
#include "win32/WideText.h"
#include "xps/TicketStreams_testhelper.h"
#include "xps/prntvpt.h"

namespace {

using printdriver::test::TestPlugin;
using xpstest::Feature;
using xpstest::Stream;
using xpstest::Text;

constexpr char16_t kTicketsQueue[] = u"Orvanta Tickets";
// PrivateTicket and the sample ticket bind this namespace to the prefix ns0000, which the searches
// in the provider's output expect for the driver's own names as well.
constexpr char kPrivate[] = "http://schemas.orvanta.example/2009/09/printing/Orvanta";

// The body goes in as it stands, so it must be ready-made XML. The root declares psf, psk and
// ns0000 but not xsi or xsd, so the bodies write parameter values without xsi:type. An empty body
// gives a ticket without features.
std::string PrivateTicket(const std::string& body) {
  return std::string(
             R"(<?xml version="1.0" encoding="UTF-8"?><psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" xmlns:ns0000=")") +
         kPrivate + R"(" version="1">)" + body + "</psf:PrintTicket>";
}

// Holds one open provider per test on a queue whose driver has the test plug-in. The helpers turn
// the API's streams, BSTRs and blocks into strings and byte vectors, so a test compares plain
// values.
class ClassDriverTickets : public ::testing::Test {
 protected:
  // The steps build on each other: the plug-in, then the queue that uses it, then the provider on
  // that queue. InstallTestPluginQueue reports failure as text, hence the comparison with an empty
  // string. A failing ASSERT ends SetUp and skips the test body.
  void SetUp() override {
    ASSERT_TRUE(plugin.Loaded());
    ASSERT_EQ(printdriver::test::InstallTestPluginQueue(kTicketsQueue, description), "");
    ASSERT_EQ(PTOpenProvider(kTicketsQueue, 1, &provider), S_OK);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped early, and then there is no provider to close.
    if (provider) EXPECT_EQ(PTCloseProvider(provider), S_OK);
  }
  std::vector<BYTE> DefaultDevMode() {
    HANDLE printer = nullptr;
    EXPECT_TRUE(OpenPrinterW(kTicketsQueue, &printer, nullptr));
    // With no output buffer and mode 0 the call returns the bytes needed, the driver's private
    // data included, so the buffer is larger than a bare DEVMODEW.
    std::vector<BYTE> dm(static_cast<std::size_t>(DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, 0)));
    EXPECT_EQ(
        DocumentPropertiesW(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEW>(dm.data()), nullptr, DM_OUT_BUFFER),
        IDOK);
    ClosePrinter(printer);
    return dm;
  }
  // Takes the bytes by value because the API wants a pointer to writable memory, and a test's own
  // copy stays as it was. The stream is read whatever the result, so a refused DEVMODE shows as an
  // empty ticket.
  HRESULT ToTicket(std::vector<BYTE> dm, EPrintTicketScope scope, std::string& ticket) {
    CComPtr<IStream> out = Stream("");
    const HRESULT hr = PTConvertDevModeToPrintTicket(provider, static_cast<ULONG>(dm.size()),
                                                     reinterpret_cast<PDEVMODEW>(dm.data()), scope, out);
    ticket = Text(out);
    return hr;
  }
  // Converts at job scope on top of the user's default DEVMODE, which supplies what the ticket
  // leaves out. If the call hands out no DEVMODE, dm ends up empty, whatever it held before.
  HRESULT ToDevMode(const std::string& ticket, std::vector<BYTE>& dm, std::string& error) {
    ULONG size = 0;
    PDEVMODEW out = nullptr;
    BSTR message = nullptr;
    const HRESULT hr = PTConvertPrintTicketToDevMode(provider, Stream(ticket), kUserDefaultDevmode, kPTJobScope, &size,
                                                     &out, &message);
    error = message ? win32::Utf16ToUtf8(message) : "";
    SysFreeString(message);
    dm.clear();
    // The block belongs to the API, so its bytes are copied before PTReleaseMemory gives it back.
    if (out) dm.assign(reinterpret_cast<BYTE*>(out), reinterpret_cast<BYTE*>(out) + size);
    PTReleaseMemory(out);
    return hr;
  }
  // S_NO_CONFLICT and S_CONFLICT_RESOLVED are both success codes, so the tests compare the result
  // exactly instead of asking whether it succeeded.
  HRESULT Merge(const std::string& base, const std::string& delta, std::string& merged) {
    CComPtr<IStream> result = Stream("");
    BSTR message = nullptr;
    const HRESULT hr =
        PTMergeAndValidatePrintTicket(provider, Stream(base), Stream(delta), kPTJobScope, result, &message);
    SysFreeString(message);
    merged = Text(result);
    return hr;
  }

  TestPlugin plugin;
  std::shared_ptr<const printdriver::DriverDescription> description;
  HPTPROVIDER provider = nullptr;
};

TEST_F(ClassDriverTickets, DevModeToTicketToDevModeKeepsEveryFeatureAndThePluginsOwn) {
  std::vector<BYTE> dm = DefaultDevMode();
  // Every feature away from its default: the last option, or a parameter's maximum.
  for (std::size_t i = 0; i < description->features.size(); ++i) {
    const auto& f = description->features[i];
    // A selection is an option's index, or the value itself for a parameter: a feature of three
    // options gets 2, and the copies get 9999.
    printdriver::SetSelection(*description, dm, i, f.parameter ? f.maxValue : static_cast<LONG>(f.options.size() - 1));
  }
  // The plug-in's data follows the 220 bytes of DEVMODEW and the driver's core part, so this is
  // byte 20 of that data.
  dm[220 + printdriver::CorePartSize(*description) + 20] = 0;  // the plug-in's feature: "Plain"
  plugin.Reset();
  std::string ticket;
  ASSERT_EQ(ToTicket(dm, kPTJobScope, ticket), S_OK);
  EXPECT_NE(ticket.find(std::string("=\"") + kTestPluginNamespace + "\""), std::string::npos) << ticket;
  EXPECT_NE(ticket.find(":TestPluginFeature\"><psf:Option name=\"ns0001:Plain\""), std::string::npos) << ticket;
  EXPECT_NE(
      ticket.find("<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">9999"),
      std::string::npos)
      << ticket;
  const std::string journal = plugin.Journal();
  // One search string for two lines also checks their order: the plug-in is bound to the printer
  // first and then given the helper interface.
  EXPECT_NE(journal.find("BindPrinter 1 printer\nPublishPrintTicketHelperInterface\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("ConvertDevModeToPrintTicket Orientation=PORTRAIT\n"), std::string::npos) << journal;

  std::vector<BYTE> back;
  std::string error;
  ASSERT_EQ(ToDevMode(ticket, back, error), S_OK) << error;
  // The conversion starts from the default DEVMODE while dm holds last options and maxima, so a
  // setting lost on the way would come back as its default and differ here.
  for (std::size_t i = 0; i < description->features.size(); ++i)
    EXPECT_EQ(printdriver::GetSelection(*description, back, i), printdriver::GetSelection(*description, dm, i))
        << description->features[i].keyword;
  EXPECT_EQ(back[220 + printdriver::CorePartSize(*description) + 20], 0);
  EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(back.data())->dmOrientation, DMORIENT_PORTRAIT);
}

// Scopes nest: the page ticket holds page features only, the document ticket adds document ones to
// them, and a job feature such as JobDebowCard is in neither. The width 54160 is in microns, so
// 54.16 mm.
TEST_F(ClassDriverTickets, AScopeTakesItsFeatures) {
  std::string page, document;
  ASSERT_EQ(ToTicket(DefaultDevMode(), kPTPageScope, page), S_OK);
  ASSERT_EQ(ToTicket(DefaultDevMode(), kPTDocumentScope, document), S_OK);
  EXPECT_NE(page.find("\"psk:PageOrientation\""), std::string::npos);
  EXPECT_NE(page.find("\"ns0000:PageFrontTopcoatException\""), std::string::npos);
  EXPECT_EQ(page.find("\"ns0000:DocumentColorModeDS\""), std::string::npos);
  EXPECT_EQ(page.find("\"ns0000:JobDebowCard\""), std::string::npos);
  EXPECT_NE(document.find("\"ns0000:DocumentColorModeDS\""), std::string::npos);
  EXPECT_NE(document.find("\"psk:PageMediaSize\""), std::string::npos);
  EXPECT_EQ(document.find("\"ns0000:JobDebowCard\""), std::string::npos);
  // The card size carries its dimensions.
  EXPECT_NE(page.find("<psf:Option name=\"ns0000:ID1\"><psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value "
                      "xsi:type=\"xsd:integer\">54160</psf:Value>"),
            std::string::npos)
      << page;
}

TEST_F(ClassDriverTickets, CapabilitiesListEveryFeatureOptionAndThePluginsAddition) {
  CComPtr<IStream> caps = Stream("");
  BSTR message = nullptr;
  ASSERT_EQ(PTGetPrintCapabilities(provider, nullptr, caps, &message), S_OK);
  const std::string text = Text(caps);
  for (const auto& f : description->features) {
    EXPECT_NE(text.find("name=\"" + f.name + "\""), std::string::npos) << f.name;
    for (const auto& o : f.options) EXPECT_NE(text.find("name=\"" + o.name + "\""), std::string::npos) << o.name;
  }
  EXPECT_NE(text.find("<psf:ParameterDef name=\"psk:JobCopiesAllDocuments\">"), std::string::npos);
  EXPECT_NE(text.find(":TestPluginFeature\"><psf:Option name=\"ns0001:Fill\"/>"), std::string::npos) << text;
  EXPECT_NE(plugin.Journal().find("CompletePrintCapabilities"), std::string::npos);
}

TEST_F(ClassDriverTickets, MergeValidatesAgainstTheDescription) {
  std::string base;
  ASSERT_EQ(ToTicket(DefaultDevMode(), kPTJobScope, base), S_OK);
  std::string merged;
  // The sample card's delta ticket, as it writes it.
  const std::string sample = std::string(
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket "
                                 "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
                                 "printschemaframework\" xmlns:psk=\"http://schemas.microsoft.com/windows/2003/"
                                 "08/printing/printschemakeywords\" xmlns:ns0000=\"") +
                             kPrivate +
                             "\" version=\"1\"><psf:Feature name=\"ns0000:PageFlipFront\">   <psf:Option "
                             "name=\"ns0000:None\" /></psf:Feature></psf:PrintTicket>";
  EXPECT_EQ(Merge(base, sample, merged), S_NO_CONFLICT);
  EXPECT_NE(plugin.Journal().find("ValidatePrintTicket"), std::string::npos);

  // Each case gives a delta, the expected result and text the merged ticket must hold. An unknown
  // option falls back to OFF and 0 copies become 1, both reported as resolved conflicts, while an
  // unknown feature passes through without one. The size ISOA4 is replaced by the card size ID1,
  // 54160 wide.
  const struct {
    const char* what;
    std::string delta;
    HRESULT result;
    const char* holds;
  } cases[] = {
      {"a known option", PrivateTicket(Feature("ns0000:JobDebowCard", "ns0000:ON")), S_NO_CONFLICT, "\"ns0000:ON\""},
      {"an unknown option", PrivateTicket(Feature("ns0000:JobDebowCard", "ns0000:Sideways")), S_CONFLICT_RESOLVED,
       "name=\"ns0000:JobDebowCard\"><psf:Option name=\"ns0000:OFF\"/>"},
      {"copies out of range",
       PrivateTicket(
           "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value>0</psf:Value></psf:ParameterInit>"),
       S_CONFLICT_RESOLVED, ">1</psf:Value>"},
      {"an unknown feature", PrivateTicket(Feature("ns0000:NoSuchFeature", "ns0000:Any")), S_NO_CONFLICT,
       "\"ns0000:NoSuchFeature\""},
      {"a card size of another name", PrivateTicket(Feature("psk:PageMediaSize", "psk:ISOA4")), S_CONFLICT_RESOLVED,
       "<psf:Option name=\"ns0000:ID1\"><psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value>54160"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Merge(base, c.delta, merged), c.result);
    EXPECT_NE(merged.find(c.holds), std::string::npos) << merged;
  }
  // The same merge gave no conflict above; now the plug-in is set to resolve one, and its verdict
  // has to reach the caller.
  plugin.Reset("resolve");
  EXPECT_EQ(Merge(base, sample, merged), S_CONFLICT_RESOLVED);
}

TEST_F(ClassDriverTickets, ConversionKeepsTheBaseForWhatItDoesNotKnow) {
  std::vector<BYTE> dm;
  std::string error;
  // Values the driver cannot use do not make the call fail: it returns S_OK and takes over what it
  // knows, here the portrait orientation.
  ASSERT_EQ(ToDevMode(PrivateTicket(Feature("ns0000:JobDebowCard", "ns0000:Sideways") +
                                    Feature("ns0000:NoSuchFeature", "ns0000:X") +
                                    Feature("psk:PageOrientation", "psk:Portrait") +
                                    "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value>10000</psf:Value>"
                                    "</psf:ParameterInit>"),
                      dm, error),
            S_OK)
      << error;
  EXPECT_EQ(printdriver::GetSelection(*description, dm, description->IndexOf("JobDebowCard")), 0);
  // 10000 is one above the maximum of 9999 and is dropped in favour of the base's 1, not lowered
  // to 9999.
  EXPECT_EQ(printdriver::GetSelection(*description, dm, description->IndexOf("Copies")), 1);
  EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(dm.data())->dmOrientation, DMORIENT_PORTRAIT);
}

TEST_F(ClassDriverTickets, BadTicketsAndDevModesAreRefused) {
  // The second ticket is refused for its DTD, with the same message as broken XML. In the third
  // the 4 << 20 = 4194304 blanks alone make 4 MiB, so the tags around them take it over the limit.
  const struct {
    const char* what;
    std::string ticket;
    const char* says;
  } tickets[] = {
      {"not well formed", "<psf:PrintTicket", "not well-formed XML at line 1"},
      {"a DTD", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]>" + PrivateTicket(""), "not well-formed XML"},
      {"over 4 MiB", PrivateTicket(std::string(4u << 20, ' ')), "more than 4 MiB"},
      {"another root",
       "<psf:PrintCapabilities "
       "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"/>",
       "the root element is not"},
  };
  for (const auto& c : tickets) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> dm;
    std::string error;
    EXPECT_EQ(ToDevMode(c.ticket, dm, error), E_PRINTTICKET_FORMAT);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(dm.empty());
    CComPtr<IStream> caps = Stream("");
    BSTR message = nullptr;
    EXPECT_EQ(PTGetPrintCapabilities(provider, Stream(c.ticket), caps, &message), E_PRINTTICKET_FORMAT);
    SysFreeString(message);
  }
  std::vector<BYTE> dm = DefaultDevMode();
  std::string ticket;
  // Less than the 220 bytes of a full DEVMODEW.
  reinterpret_cast<DEVMODEW*>(dm.data())->dmSize = 100;
  EXPECT_EQ(ToTicket(dm, kPTJobScope, ticket), E_INVALIDARG);
  dm = DefaultDevMode();
  dm.resize(230);  // dmDriverExtra runs past the bytes given
  EXPECT_EQ(ToTicket(dm, kPTJobScope, ticket), E_INVALIDARG);
  EXPECT_TRUE(ticket.empty());
}

TEST_F(ClassDriverTickets, ABrokenDescriptionFailsTheProvider) {
  // The unclosed list is no valid description, yet the queue installs; the failure shows only when
  // a provider is opened, as 0x8007000B, the HRESULT form of error 11.
  ASSERT_EQ(printdriver::test::InstallClassDriverQueue(u"Broken Tickets", u"Orvanta Class", "[1, 2"), ERROR_SUCCESS);
  HPTPROVIDER broken = nullptr;
  EXPECT_EQ(PTOpenProvider(u"Broken Tickets", 1, &broken), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
  EXPECT_EQ(broken, nullptr);
}

}  // namespace
