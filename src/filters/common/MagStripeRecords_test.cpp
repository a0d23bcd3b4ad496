#include "filters/common/MagStripeRecords.h"

#include <gtest/gtest.h>

#include "com/ComBase.h"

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

}  // namespace
