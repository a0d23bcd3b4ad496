/*
 * Checks reading and writing of the five colour adjustments against ticket fixtures, looking both
 * at the values the handler returns and at the options left in the document. The settings are
 * initialised by position, with blue before green, whereas the features are written green before
 * blue; the expected values depend on that difference.
 */
#include "filters/common/ColorAdjustmentPrintTicketHandler.h"

#include "filters/common/FilterTicket_testhelper.h"

namespace {

using ColorAdjustmentPrintTicketHandlerTest = FilterTicketTest;

bool operator==(const ColorAdjustmentSettings& a, const ColorAdjustmentSettings& b) {
  return a._brightness == b._brightness && a._contrast == b._contrast && a._R == b._R && a._B == b._B && a._G == b._G;
}

TEST_F(ColorAdjustmentPrintTicketHandlerTest, ReadsTheFiveFeatures) {
  const struct {
    const char* fixture;
    ColorAdjustmentSettings expected;  // brightness, contrast, red, blue, green
  } cases[] = {
      {"JobTicket.xml", {10, 0, -3, -10, 7}},  // green lands in the fifth field
      {"EmptyTicket.xml", {0, 0, 0, 0, 0}},
      {"UnlistedTicket.xml", {0, 0, 0, 0, 0}},  // "+3" and "11"
  };
  for (const auto& c : cases) {
    CComPtr<IXMLDOMDocument2> ticket = LoadTicket(c.fixture);
    // Starts at 1 in each field, so a value that Read fails to reset to 0 shows up.
    ColorAdjustmentSettings settings{1, 1, 1, 1, 1};
    EXPECT_EQ(ColorAdjustmentPrintTicketHandler(ticket).Read(&settings), S_OK) << c.fixture;
    EXPECT_TRUE(settings == c.expected) << c.fixture << ": " << ColorAdjustmentSettingsText(settings);
  }
  CComPtr<IXMLDOMDocument2> ticket = LoadTicket("JobTicket.xml");
  EXPECT_EQ(ColorAdjustmentPrintTicketHandler(ticket).Read(nullptr), E_POINTER);
  EXPECT_EQ(ColorAdjustmentPrintTicketHandler(ticket).Write(nullptr), E_POINTER);
}

TEST_F(ColorAdjustmentPrintTicketHandlerTest, WritesUntilTheFirstValueOutOfRange) {
  CComPtr<IXMLDOMDocument2> ticket = LoadTicket("JobTicket.xml");
  ColorAdjustmentPrintTicketHandler handler(ticket);
  // By position this is blue 5 and green 11. Green is written before blue, so its refusal also
  // keeps the valid blue value out.
  const ColorAdjustmentSettings settings{-4, 2, 1, 5, 11};  // green 11
  EXPECT_EQ(handler.Write(&settings), E_INVALIDARG);
  EXPECT_EQ(OptionsOf(ticket, u"ns0000:JobColorAdjustmentBrightness"), std::vector<std::u16string>{u"ns0000:-4"});
  EXPECT_EQ(OptionsOf(ticket, u"ns0000:JobColorAdjustmentContrast"), std::vector<std::u16string>{u"ns0000:2"});
  EXPECT_EQ(OptionsOf(ticket, u"ns0000:JobColorAdjustmentRed"), std::vector<std::u16string>{u"ns0000:1"});
  // A replaced feature ends up last in the document, so red was the last one written.
  EXPECT_EQ(LastFeatureName(ticket), u"ns0000:JobColorAdjustmentRed");
  EXPECT_EQ(OptionsOf(ticket, u"ns0000:JobColorAdjustmentGreen"), std::vector<std::u16string>{u"ns0000:7"});
  // Still the fixture's value, not the 5 from the settings.
  EXPECT_EQ(OptionsOf(ticket, u"ns0000:JobColorAdjustmentBlue"), std::vector<std::u16string>{u"ns0000:-10"});

  ColorAdjustmentSettings read;
  EXPECT_EQ(ColorAdjustmentPrintTicketHandler(ticket).Read(&read), S_OK);
  EXPECT_TRUE(read == (ColorAdjustmentSettings{-4, 2, 1, -10, 7})) << ColorAdjustmentSettingsText(read);

  const std::u16string before = DocumentXml(ticket);
  EXPECT_EQ(handler.WriteColorAdjustmentFeature(CComBSTR(u"JobColorAdjustmentBlue"), -11), E_INVALIDARG);
  // A refused value leaves the old feature in place: the document is unchanged as a whole.
  EXPECT_EQ(DocumentXml(ticket), before);
  EXPECT_EQ(handler.WriteColorAdjustmentFeature(CComBSTR(u"JobColorAdjustmentBlue"), -4), S_OK);
  EXPECT_EQ(OptionsOf(ticket, u"ns0000:JobColorAdjustmentBlue"), std::vector<std::u16string>{u"ns0000:-4"});
  EXPECT_EQ(ColorAdjustmentPrintTicketHandler(ticket).Read(&read), S_OK);
  EXPECT_EQ(read._B, -4);
}

}  // namespace
