#include "filters/common/MagStripeRecords.h"

#include <gtest/gtest.h>

#include "com/ComBase.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "xps/PropertyBag.h"

namespace {

class MagStripeRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }

  static std::u16string Document(const MagStripeTracks& tracks, bool secondary) {
    BSTR xml = WriteMagStripeXml(tracks, secondary);
    std::u16string text(xml ? xml : u"", SysStringLen(xml));
    SysFreeString(xml);
    // The serialisation may end the text with a line break.
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    return text;
  }
};

TEST_F(MagStripeRecordsTest, Documents) {
  const std::u16string declaration = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  const struct {
    MagStripeTracks tracks;
    bool secondary;
    std::u16string body;
  } cases[] = {
      {{{1, u"QUJD"}, {3, u"MTIz"}},
       false,
       u"<magstripe><track number=\"1\"><base64Data>QUJD</base64Data></track><track number=\"3\"><base64Data>MTIz"
       u"</base64Data></track></magstripe>"},
      {{{1, u"QUJD"}, {3, u"MTIz"}}, true, u"<magstripe/>"},
      {{{4, u"NDQ0"}}, true, u"<magstripe><track number=\"3\"><base64Data>NDQ0</base64Data></track></magstripe>"},
      {{{4, u"NDQ0"}}, false, u"<magstripe/>"},
      {{{3, u"MTIz"}, {2, u"Mg=="}, {4, u"NDQ0"}},
       false,
       u"<magstripe><track number=\"2\"><base64Data>Mg==</base64Data></track><track number=\"3\"><base64Data>MTIz"
       u"</base64Data></track></magstripe>"},
      {{{2, u""}}, false, u"<magstripe><track number=\"2\"><base64Data></base64Data></track></magstripe>"},
      // Characters XML cannot carry are left out, so that the document stays readable.
      {{{1, u"QkFT\u0006n\u001E\uFFFEz"}, {2, u"a\tb\U0001F600"}},
       false,
       u"<magstripe><track number=\"1\"><base64Data>QkFTnz</base64Data></track><track number=\"2\"><base64Data>"
       u"a\tb\U0001F600</base64Data></track></magstripe>"},
  };
  for (const auto& c : cases) {
    const std::u16string xml = Document(c.tracks, c.secondary);
    EXPECT_EQ(xml, declaration + c.body) << std::string(xml.begin(), xml.end());
  }
}

TEST_F(MagStripeRecordsTest, TrackRanges) {
  EXPECT_EQ(MagStripeTrackRange(0), (std::pair<LONG, LONG>{1, 3}));
  EXPECT_EQ(MagStripeTrackRange(1), (std::pair<LONG, LONG>{4, 4}));
  EXPECT_EQ(MagStripeTrackRange(2), (std::pair<LONG, LONG>{1, 4}));
  EXPECT_EQ(MagStripeTrackRange(-1), (std::pair<LONG, LONG>{1, 4}));
}

void PutTrack(IPrintPipelinePropertyBag* bag, LONG card, LONG track, const char16_t* text) {
  BSTR key = MakeMagStripeKey(7, card, track);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  EXPECT_EQ(AddOrReplaceProperty(bag, key, v), S_OK);
  VariantClear(&v);
  SysFreeString(key);
}

std::u16string Take(BSTR text) {
  std::u16string s(text ? text : u"", SysStringLen(text));
  SysFreeString(text);
  while (!s.empty() && (s.back() == u'\n' || s.back() == u'\r')) s.pop_back();
  return s;
}

TEST_F(MagStripeRecordsTest, TracksOfACardInTheBag) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  PutTrack(bag, 2, 3, u"QUJD");
  PutTrack(bag, 2, 1, u"");
  PutTrack(bag, 3, 4, u"WFla");
  // Card 2: tracks 1 and 3 in this order; no secondary data.
  MagStripeTracks tracks = ReadMagStripeTracks(bag, 7, 2);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks.begin()->first, 1);
  EXPECT_EQ(Take(BuildMagStripeXml(bag, 7, 2, false)), Document(tracks, false));
  const std::u16string primary = Document(tracks, false);
  ASSERT_NE(primary.find(u"<track number=\"1\"><base64Data"), std::u16string::npos);
  EXPECT_LT(primary.find(u"<track number=\"1\">"), primary.find(u"<track number=\"3\"><base64Data>QUJD<"));
  EXPECT_FALSE(HasMagStripeData(bag, 7, 2, 1));
  EXPECT_TRUE(HasMagStripeData(bag, 7, 2, 0));
  // Card 3: only track 4.
  struct Case {
    LONG selector;
    bool data;
  } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}};
  for (const Case& c : cases) EXPECT_EQ(HasMagStripeData(bag, 7, 3, c.selector), c.data) << c.selector;
  EXPECT_NE(Take(BuildMagStripeXml(bag, 7, 3, true)).find(u"<track number=\"3\"><base64Data>WFla</base64Data>"),
            std::u16string::npos);
  EXPECT_EQ(Take(BuildMagStripeXml(bag, 7, 3, false)).find(u"<track"), std::u16string::npos);
  // Another job's card has nothing; a track of another type is left out.
  EXPECT_FALSE(HasMagStripeData(bag, 8, 2, 2));
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  ASSERT_EQ(AddOrReplaceProperty(bag, u"MagStripe_00000007_00000004_02", number), S_OK);
  EXPECT_TRUE(ReadMagStripeTracks(bag, 7, 4).empty());
}

}  // namespace
