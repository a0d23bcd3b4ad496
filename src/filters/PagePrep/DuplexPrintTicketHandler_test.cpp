/*
 * Checks how print-ticket options map to the two-sided index, and how a driver file switches
 * magnetic-stripe parsing off. The ticket cases build a small XML document in MSXML and pass it to
 * the handler, which needs COM running; the parsing case needs only the test's machine root.
 */
#include "DuplexPrintTicketHandler.h"

#include <gtest/gtest.h>

#include "EscapeParsers.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "common/files/ConfigFile.h"
#include "filters/common/FilterConfigFiles.h"
#include "win32/MachineRoot.h"
#include "win32/WinError.h"
#include "xml/msxml6.h"

namespace {

CComPtr<IXMLDOMDocument2> Ticket(const std::string& features) {
  CComPtr<IXMLDOMDocument2> dom;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             reinterpret_cast<void**>(&dom)),
            S_OK);
  const std::string text =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:o=\"http://example.com/other\" version=\"1\">" +
      features + "</psf:PrintTicket>";
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Widens the text one char at a time, which is correct for ASCII only, so the features passed in
  // must be ASCII.
  dom->loadXML(CComBSTR(std::u16string(text.begin(), text.end()).c_str()), &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  return dom;
}

std::string Duplex(const char* option) {
  return std::string("<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"") + option +
         "\"/></psf:Feature>";
}

class DuplexTest : public ::testing::Test {
 protected:
  // Ticket creates a COM object, so COM must be initialised first; the documents are temporaries
  // of the test body and are gone before TearDown.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(DuplexTest, OptionsOfTheTwoSidedFeature) {
  // The wrong letter case and the foreign option "o:Folded" both give S_OK with the index still 0;
  // only an absent feature is an error.
  const struct {
    std::string features;
    HRESULT hr;
    LONG index;
  } cases[] = {
      {Duplex("psk:OneSided"), S_OK, 0},
      {Duplex("psk:TwoSidedShortEdge"), S_OK, 1},
      {Duplex("psk:TwoSidedLongEdge"), S_OK, 2},
      {Duplex("psk:twosidedlongedge"), S_OK, 0},
      {Duplex("o:Folded"), S_OK, 0},
      {"", HRESULT_FROM_WIN32(ERROR_NOT_FOUND), 0},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so an index from the case before cannot pass for a result.
    DuplexOption option;
    EXPECT_EQ(DuplexPrintTicketHandler(Ticket(c.features)).Read(&option), c.hr) << c.features;
    EXPECT_EQ(option.index, c.index) << c.features;
    EXPECT_EQ(option.IsSet(), c.index != 0);
  }
  EXPECT_EQ(DuplexPrintTicketHandler(Ticket("")).Read(nullptr), E_FAIL);
}

TEST(MagStripeSwitch, TheDriverFileTurnsParsingOff) {
  // Must come before the write below, since it tests the default without a file.
  EXPECT_TRUE(MagStripeParsingEnabled());  // no file
  win32::CreateFolders(win32::MachineRoot() + "/c/ProgramData/Mirelda/Orvanta");
  WriteIniString(GetDriverIniPath(DriverIni_MSDisable), u"Magstripe", u"disableMagstripeParsing", u"1");
  EXPECT_FALSE(MagStripeParsingEnabled());
  // The value decides, not the presence of the key: 0 turns parsing on again.
  WriteIniString(GetDriverIniPath(DriverIni_MSDisable), u"Magstripe", u"disableMagstripeParsing", u"0");
  EXPECT_TRUE(MagStripeParsingEnabled());
}

}  // namespace
