/*
 * Checks how a card's tracks pass through the property bag and into stripe documents. The first
 * group builds documents from track maps and from records it puts in the bag itself under job 7,
 * then compares the XML and the answers of the data test. The second group lets MagStripeRecord
 * write under job 12 and reads the result back through ReadMagStripeTracks, so writer and reader
 * must agree on the key. A write appends to what the same card and track hold, so the cases are
 * kept apart by fresh bags or by separate card indexes.
 */
#include "filters/common/MagStripeRecords.h"

#include <gtest/gtest.h>

#include "com/ComBase.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "win32/WideText.h"
#include "xps/PropertyBag.h"

namespace {

// Opens a COM apartment around each test of the fixture. The assertion accepts S_FALSE as well,
// which is right because that result also has to be balanced by CoUninitialize. The
// MagStripeRecord tests further down run without the fixture.
class MagStripeRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // Copies the text before the BSTR is freed; a null result becomes an empty string, so the
  // comparison fails instead of reading through a null pointer.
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
  // The rows show that the map, not the initialiser, sets the order (3, 2, 4 comes out as 2, 3),
  // that track 4 appears only in the secondary document and is numbered 3 there, and that an empty
  // text still yields a track element while a missing track yields none.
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
    // The narrowed copy is only for the failure message; it cuts each UTF-16 unit to one byte, so
    // non-ASCII characters are not shown faithfully.
    EXPECT_EQ(xml, declaration + c.body) << std::string(xml.begin(), xml.end());
  }
}

// Selectors 2 and -1 stand for the values other than 0 and 1, on both sides of them.
TEST_F(MagStripeRecordsTest, TrackRanges) {
  EXPECT_EQ(MagStripeTrackRange(0), (std::pair<LONG, LONG>{1, 3}));
  EXPECT_EQ(MagStripeTrackRange(1), (std::pair<LONG, LONG>{4, 4}));
  EXPECT_EQ(MagStripeTrackRange(2), (std::pair<LONG, LONG>{1, 4}));
  EXPECT_EQ(MagStripeTrackRange(-1), (std::pair<LONG, LONG>{1, 4}));
}

// Stores a text record directly, without MagStripeRecord, so the reading side is tested with texts
// exactly as given. The job is fixed at 7. VariantClear frees the BSTR held in the variant, so
// only the key needs its own SysFreeString.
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

// Takes ownership of the BSTR and frees it, so the result of BuildMagStripeXml can be passed
// straight in.
std::u16string TakeTrimmed(BSTR text) {
  std::u16string s(text ? text : u"", SysStringLen(text));
  SysFreeString(text);
  while (!s.empty() && (s.back() == u'\n' || s.back() == u'\r')) s.pop_back();
  return s;
}

// Track 3 is stored before track 1 to show that reading does not depend on the order of storing,
// and track 1 holds an empty text to show that such a record still counts as a track.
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
  EXPECT_EQ(TakeTrimmed(BuildMagStripeXml(bag, 7, 2, false)), Document(tracks, false));
  const std::u16string primary = Document(tracks, false);
  // The search text stops before the closing bracket because track 1 is empty, so it matches
  // whether the element is written as a pair of tags or as a single one.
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
  EXPECT_NE(TakeTrimmed(BuildMagStripeXml(bag, 7, 3, true)).find(u"<track number=\"3\"><base64Data>WFla</base64Data>"),
            std::u16string::npos);
  EXPECT_EQ(TakeTrimmed(BuildMagStripeXml(bag, 7, 3, false)).find(u"<track"), std::u16string::npos);
  // Another job's card has nothing; a track of another type is left out.
  EXPECT_FALSE(HasMagStripeData(bag, 8, 2, 2));
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  // The literal key is the one for job 7, card 4, track 2; the record under it is a number, so the
  // reader must skip it without failing.
  ASSERT_EQ(AddOrReplaceProperty(bag, u"MagStripe_00000007_00000004_02", number), S_OK);
  EXPECT_TRUE(ReadMagStripeTracks(bag, 7, 4).empty());
}

}  // namespace

namespace {

std::u16string StoredTrack(IPrintPipelinePropertyBag* bag, LONG card, LONG track) {
  const MagStripeTracks tracks = ReadMagStripeTracks(bag, 12, card);
  const auto it = tracks.find(track);
  return it == tracks.end() ? u"<none>" : it->second;
}

CComPtr<IPrintPipelinePropertyBag> NewTrackBag() {
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  return bag;
}

// Track 1 turns "abc" into "ABC" (QUJD) while track 2 keeps it (YWJj). On track 2 exactly one
// trailing blank goes: "42 " is stored as "42" and "42  " as "42 ". A single blank therefore
// leaves nothing, and no record is made.
TEST(MagStripeRecord, StoresTracksAsBase64) {
  const struct {
    LONG track;
    std::u16string text;
    bool binary;
    LONG encoding;
    std::u16string stored;
  } cases[] = {
      {1, u"abc", false, 0, u"QUJD"},
      {2, u"abc", false, 0, u"YWJj"},
      {1, u"CARD HOLDER", false, 0, u"Q0FSRCBIT0xERVI="},
      {2, u"42 ", false, 0, u"NDI="},
      {2, u"42  ", false, 0, u"NDIg"},
      {3, u"QUJD", true, 0, u"QUJD"},
      {1, u"", false, 0, u"<none>"},
      {2, u" ", false, 0, u"<none>"},
      {3, u"!!!!", true, 0, u"<none>"},  // no Base64 character: no bytes
  };
  for (const auto& c : cases) {
    // A new bag for each row, since the rows share card 1 and a second write to the same track
    // would append.
    auto bag = NewTrackBag();
    MagStripeRecord(bag).Write(12, 1, MagStripeTrackRequest{c.track, c.text, c.binary, c.encoding});
    EXPECT_EQ(StoredTrack(bag, 1, c.track), c.stored) << c.track;
  }
}

TEST(MagStripeRecord, AppendsAndKeepsTheLimits) {
  auto bag = NewTrackBag();
  MagStripeRecord record(bag);
  record.Write(12, 0, {2, u"12", false, 0});
  record.Write(12, 0, {2, u"34", false, 0});
  // The text is the encoding of "1234" as a whole; joining the separate encodings of "12" and "34"
  // would leave padding in the middle.
  EXPECT_EQ(StoredTrack(bag, 0, 2), u"MTIzNA==");

  // Track 1: trailing blanks beyond 76 characters are cut; a letter among them keeps the text.
  const std::u16string letters(76, u'A');
  record.Write(12, 1, {1, letters + u"    ", false, 0});
  // All 80 characters stay, even the final blank after the X, because the part beyond 76 is not
  // blank throughout.
  record.Write(12, 2, {1, letters + u"  X ", false, 0});
  // Computes the byte count from the Base64 length: three bytes per four characters, less one for
  // each "=" at the end. "MTIzNA==" gives 8 / 4 * 3 - 2 = 4.
  const auto decodedSize = [&](LONG card, LONG track) {
    const std::string text = win32::Utf16ToUtf8(StoredTrack(bag, card, track));
    return text.size() / 4 * 3 - (text.size() && text.back() == '=') -
           (text.size() > 1 && text[text.size() - 2] == '=');
  };
  EXPECT_EQ(decodedSize(1, 1), 76u);
  EXPECT_EQ(decodedSize(2, 1), 80u);

  // A track never holds more than 998 bytes: the data that would pass it is not stored.
  record.Write(12, 3, {3, std::u16string(990, u'1'), false, 0});
  record.Write(12, 3, {3, std::u16string(8, u'2'), false, 0});
  EXPECT_EQ(decodedSize(3, 3), 998u);
  record.Write(12, 3, {3, u"9", false, 0});
  EXPECT_EQ(decodedSize(3, 3), 998u);
  record.Write(12, 4, {3, std::u16string(999, u'1'), false, 0});
  EXPECT_EQ(StoredTrack(bag, 4, 3), u"<none>");
  // JIS data: trailing blanks beyond 69 bytes are cut.
  record.Write(12, 6, {4, std::u16string(69, u'A') + u"   ", false, 3});
  EXPECT_EQ(decodedSize(6, 4), 69u);
  record.Write(12, 7, {4, std::u16string(69, u'A') + u" B", false, 3});
  EXPECT_EQ(decodedSize(7, 4), 71u);
  // Base64 data of more than 1000 bytes stores nothing.
  record.Write(12, 5, {3, std::u16string(1400, u'Q'), true, 0});
  EXPECT_EQ(StoredTrack(bag, 5, 3), u"<none>");
}

TEST(MagStripeRecord, JisTextBecomesSevenBitJis) {
  const std::u16string text =
      u"0123456789\uFF71\uFF74\uFF72\uFF75\uFF73\uFF71\uFF74\uFF72\uFF75\uFF73\uFF71\uFF74\uFF72\uFF75\uFF73 "
      u"!#$%&'()*+,-./:;<=>?@[]^_~{|}ABCDEFabcdef";
  ASSERT_EQ(text.size(), 67u);
  auto bag = NewTrackBag();
  MagStripeRecord(bag).Write(12, 0, {4, text, false, 3});
  // The 67 characters become 69 bytes: one SO before the 15 katakana and one SI after them. The SI
  // follows the blank, so the blank is still inside the shifted run ("53 ", then 0x0F).
  EXPECT_EQ(StoredTrack(bag, 0, 4),
            u"MDEyMzQ1Njc4OQ4xNDI1MzE0MjUzMTQyNTMgDyEjJCUmJygpKissLS4vOjs8PT4/QFtdXl9+e3x9QUJDREVGYWJjZGVm");

  // The tilde and the backslash keep their ASCII bytes through Shift-JIS.
  MagStripeRecord(bag).Write(12, 1, {4, u"a\\b~", false, 3});
  EXPECT_EQ(StoredTrack(bag, 1, 4), u"YVxifg==");

  std::string jis;
  // The literal is split because "A" is a hexadecimal digit and would otherwise be read as part of
  // the escape before it. The pair 0x88 0x9F becomes 0x30 0x21.
  ASSERT_TRUE(
      ShiftJisToJis7("\x88\x9F"
                     "A",
                     &jis));  // a double-byte character, then ASCII
  EXPECT_EQ(jis, std::string("\x1B\x0E\x30\x21\x1B\x0F"
                             "A"));
  // A trail byte below 0x40 and a lead byte at the end of the text are both refused.
  EXPECT_FALSE(ShiftJisToJis7("\x88\x30", &jis));
  EXPECT_FALSE(ShiftJisToJis7("\x88", &jis));
  ASSERT_TRUE(ShiftJisToJis7("\xB1\x88\x9F", &jis));  // kana, then kanji
  // The katakana run is closed with SI before ESC SO opens the double-byte run, and the second run
  // is closed at the end of the text too.
  EXPECT_EQ(jis, std::string("\x0E\x31\x0F\x1B\x0E\x30\x21\x1B\x0F"));
}

}  // namespace
