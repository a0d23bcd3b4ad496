/*
 * Runs the settings code against print-ticket fixtures and against plain option texts. The ticket
 * tests load a fixture, wrap it in a PrintTicketHandler, write or read through it, and then look
 * at the document itself by query or as serialised text. They cover the position and number of
 * written features, the state left by a rejected or failed write, and a round trip through XML
 * text. Brace-initialised records follow the declaration order brightness, contrast, _R, _B, _G,
 * which differs from the order of writing.
 */
#include "common/coloradjustment/ColorAdjustmentSettings.h"

#include "common/printschema/PrintSchema_testhelper.h"

namespace {

using ColorAdjustmentSettingsTest = PrintSchemaTest;

// Compares member by member, as the record has no comparison of its own.
bool operator==(const ColorAdjustmentSettings& a, const ColorAdjustmentSettings& b) {
  return a._brightness == b._brightness && a._contrast == b._contrast && a._R == b._R && a._G == b._G && a._B == b._B;
}

TEST_F(ColorAdjustmentSettingsTest, ReadsTheTicketsValuesAndZeroForTheRest) {
  const struct {
    const char* fixture;
    ColorAdjustmentSettings expected;
  } cases[] = {
      {"JobTicketOwnPrefixes.xml", {0, -10, 0, 0, 0}},
      {"JobTicket.xml", {0, 0, 5, 0, 0}},
      {"JobTicketDefaultNamespace.xml", {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    CComPtr<IXMLDOMDocument2> ticket = Load(c.fixture);
    PrintTicketHandler handler(ticket);
    // Starts from ones, so a 0 in the result proves that the reader reset the value and did not
    // just leave it alone.
    ColorAdjustmentSettings settings{1, 1, 1, 1, 1};
    EXPECT_EQ(ReadColorAdjustment(&handler, &settings), S_OK);
    EXPECT_TRUE(settings == c.expected) << c.fixture << ": " << ColorAdjustmentSettingsText(settings);
  }
  // The record is checked before the handler, so a missing record is an error even when there is
  // no ticket to read.
  EXPECT_EQ(ReadColorAdjustment(nullptr, nullptr), E_POINTER);
}

TEST(ColorAdjustmentOption, TextsAndValues) {
  for (LONG value = -10; value <= 10; ++value) {
    const WCHAR* text = ColorAdjustmentOptionText(value);
    ASSERT_NE(text, nullptr);
    // Detach gives up ownership of the string because the parser frees it; otherwise CComBSTR
    // would free it a second time.
    EXPECT_EQ(ParseColorAdjustmentOption(CComBSTR(text).Detach()), value);
  }
  EXPECT_EQ(std::u16string(ColorAdjustmentOptionText(-7)), u"-7");
  EXPECT_EQ(ColorAdjustmentOptionText(11), nullptr);
  EXPECT_EQ(ColorAdjustmentOptionText(-11), nullptr);
  // Near misses that a numeric conversion might accept: a plus sign, a leading zero, a leading
  // space, a negative zero. "ns0000:5" shows that the parser expects the text without its prefix.
  for (const char16_t* text : {u"+5", u"05", u"", u"-0", u"11", u"-11", u"ns0000:5", u" 5"})
    EXPECT_EQ(ParseColorAdjustmentOption(CComBSTR(text).Detach()), 0);
  EXPECT_EQ(ParseColorAdjustmentOption(nullptr), 0);
}

TEST(ColorAdjustmentOption, TraceText) {
  // The fourth initialiser is _B and the fifth is _G, so -4 appears under _B and 5 under _G.
  EXPECT_EQ(ColorAdjustmentSettingsText({1, -2, 3, -4, 5}), "_brightness: 1; _contrast: -2; _R: 3; _G: 5; _B: -4");
}

TEST_F(ColorAdjustmentSettingsTest, WritingReplacesTheFeatureAtTheEnd) {
  for (const char* fixture : {"JobTicket.xml", "JobTicketOwnPrefixes.xml"}) {
    SCOPED_TRACE(fixture);
    CComPtr<IXMLDOMDocument2> ticket = Load(fixture);
    PrintTicketHandler handler(ticket);
    // The prefix is taken from the handler because the fixtures need not use the same one. It
    // already includes the colon, so names are appended directly.
    const std::u16string psf = Text(handler.FrameworkPrefix());
    ASSERT_EQ(WriteColorAdjustmentOption(&handler, CComBSTR(u"JobColorAdjustmentBrightness"), 3), S_OK);
    // The second write finds the feature left by the first and has to replace it, not add another.
    ASSERT_EQ(WriteColorAdjustmentOption(&handler, CComBSTR(u"JobColorAdjustmentBrightness"), 7), S_OK);

    const std::u16string query = u"//" + psf + u"Feature[@name = \"ns0000:JobColorAdjustmentBrightness\"]";
    EXPECT_EQ(Names(ticket, query.c_str()).size(), 1u);
    const std::u16string last = u"/" + psf + u"PrintTicket/*[last()]";
    EXPECT_EQ(Names(ticket, last.c_str()), std::vector<std::u16string>{u"ns0000:JobColorAdjustmentBrightness"});
    EXPECT_EQ(Names(ticket, (last + u"/*").c_str()), std::vector<std::u16string>{u"ns0000:7"});
    CComPtr<IXMLDOMNode> feature;
    // The query takes the last child whatever its element name, so the name is checked separately
    // to be a Feature.
    ASSERT_EQ(handler.SelectSingleNode(CComBSTR(std::u16string_view(last)), &feature), S_OK);
    BSTR name = nullptr;
    feature->get_nodeName(&name);
    EXPECT_EQ(Take(name), psf + u"Feature");

    ColorAdjustmentSettings settings;
    ReadColorAdjustment(&handler, &settings);
    EXPECT_EQ(settings._brightness, 7);
  }
}

TEST_F(ColorAdjustmentSettingsTest, ValuesOutsideTheRangeLeaveTheTicketAlone) {
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicket.xml");
  PrintTicketHandler handler(ticket);
  const std::u16string before = Xml(ticket);
  EXPECT_EQ(WriteColorAdjustmentOption(&handler, CComBSTR(u"JobColorAdjustmentRed"), 11), E_INVALIDARG);
  EXPECT_EQ(WriteColorAdjustmentOption(&handler, CComBSTR(u"JobColorAdjustmentRed"), -11), E_INVALIDARG);
  // Comparing the whole serialised ticket would also reveal a change outside the red feature.
  EXPECT_EQ(Xml(ticket), before);
  // The 12 lands in _G, the last declared member. Writing therefore stops at green: brightness,
  // contrast and red have been replaced by then, and blue, which comes after green, is not
  // reached.
  ColorAdjustmentSettings settings{0, 0, 0, 0, 12};
  EXPECT_EQ(WriteColorAdjustment(&handler, &settings), E_INVALIDARG);
  EXPECT_EQ(WriteColorAdjustment(&handler, nullptr), E_POINTER);
  // The features before the failing blue one were written (red became 0); blue was not.
  BSTR red = nullptr;
  // This fixture starts with red at 5, so reading "0" proves that the write took place.
  ASSERT_EQ(handler.GetFeatureOption(CComBSTR(u"JobColorAdjustmentRed"), &red), S_OK);
  EXPECT_EQ(Take(red), u"0");
  BSTR blue = nullptr;
  EXPECT_EQ(handler.GetFeatureOption(CComBSTR(u"JobColorAdjustmentBlue"), &blue), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST_F(ColorAdjustmentSettingsTest, AFailedWriteKeepsTheOldSetting) {
  // The ticket is not the document's root, so the new feature has nowhere to go: the old one
  // must still be there afterwards.
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicketWrapped.xml");
  PrintTicketHandler handler(ticket);
  const std::u16string before = Xml(ticket);
  // The write has to fail before it reaches RemoveFeature, which is what keeps the old feature in
  // place.
  EXPECT_TRUE(FAILED(WriteColorAdjustmentOption(&handler, CComBSTR(u"JobColorAdjustmentBrightness"), 7)));
  EXPECT_EQ(Xml(ticket), before);
  ColorAdjustmentSettings settings;
  ReadColorAdjustment(&handler, &settings);
  // 3 is the value the fixture came with, not the 7 that was refused.
  EXPECT_EQ(settings._brightness, 3);
}

TEST_F(ColorAdjustmentSettingsTest, AllFiveTravelThroughATicket) {
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicket.xml");
  PrintTicketHandler handler(ticket);
  // Five different values, with both ends of the range among them, so two members swapped on the
  // way would show up in the comparison.
  const ColorAdjustmentSettings written{-3, 10, -10, 4, 1};
  ASSERT_EQ(WriteColorAdjustment(&handler, &written), S_OK);
  // Serialised and read again, as the next component of the job sees it.
  CComPtr<IXMLDOMDocument2> copy;
  ASSERT_EQ(copy.CoCreateInstance(CLSID_DOMDocument60), S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // Parsing the text into a second document shows that the private names survive serialising, not
  // just that the first document holds them in memory.
  ASSERT_EQ(copy->loadXML(CComBSTR(std::u16string_view(Xml(ticket))), &loaded), S_OK);
  PrintTicketHandler reader(copy);
  ColorAdjustmentSettings read;
  ASSERT_EQ(ReadColorAdjustment(&reader, &read), S_OK);
  EXPECT_TRUE(read == written) << ColorAdjustmentSettingsText(read);
  // Each write appends at the end of the root, so the last five features stand in the order of
  // writing, with green before blue.
  EXPECT_EQ(Names(copy, u"/psf:PrintTicket/psf:Feature[position() > last() - 5]"),
            (std::vector<std::u16string>{u"ns0000:JobColorAdjustmentBrightness", u"ns0000:JobColorAdjustmentContrast",
                                         u"ns0000:JobColorAdjustmentRed", u"ns0000:JobColorAdjustmentGreen",
                                         u"ns0000:JobColorAdjustmentBlue"}));
}

}  // namespace
