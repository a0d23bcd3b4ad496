/*
 * Checks the escape parsers with tables of texts and expected results, then the recognition of
 * magnetic-stripe fonts by the face names in their bytes. Each table loop starts a case with fresh
 * output variables, compares the parser's answer first and reads the outputs only for accepted
 * texts. That first comparison is mostly an ASSERT, which ends the test at once, because the
 * fields mean nothing when the answer is wrong.
 */
#include "EscapeParsers.h"

#include <gtest/gtest.h>

#include "MagStripeFontResources.h"
#include "win32/WideText.h"

namespace {

// Failure messages go to a narrow stream, which cannot take a std::u16string.
std::string Narrow(const std::u16string& text) { return win32::Utf16ToUtf8(text); }

TEST(EscapeParsers, MagStripeEscapes) {
  const struct {
    std::u16string text;
    bool found;
    LONG track;
    std::u16string data;
    bool binary;
  } cases[] = {
      {u"~1%CARD HOLDER?", true, 1, u"CARD HOLDER", false},
      {u"~2;42?", true, 2, u"42", false},
      {u"~B3%QUJD?", true, 3, u"QUJD", true},
      {u"${2 5555}", true, 2, u" 5555", false},
      {u"~1%ABC?~2;123?", true, 1, u"ABC", false},
      {u"XYZ~2;99?", true, 2, u"99", false},
      {u"~1%NO END", true, 1, u"NO END", false},
      {u"~1%?", true, 1, u"", false},
      {u"~3=ABC", true, 3, u"ABC", false},
      {u"  ~2=77 ", true, 2, u"77 ", false},
      {u"~C0&B 2 data", true, 2, u"data", false},
      {u"~C0&E3 data", true, 3, u"data", false},
      {u"~C0&Edata*rest", true, 3, u"data", false},
      {u"~2x", true, 2, u"x", false},
      // Prefixes without an end character count only at the start of the run.
      {u"approx. ~10 km", false, 0, u"", false},
      {u"see ~C0&B 1 here", false, 0, u"", false},
      {u"ordinary text", false, 0, u"", false},
  };
  for (const auto& c : cases) {
    MagStripeTrackRequest request;
    ASSERT_EQ(FindMagStripeEscape(c.text, &request), c.found) << Narrow(c.text);
    // A refused text leaves the request unfilled, so its fields are not compared.
    if (!c.found) continue;
    EXPECT_EQ(request.track, c.track) << Narrow(c.text);
    EXPECT_EQ(request.text, c.data) << Narrow(c.text);
    EXPECT_EQ(request.binary, c.binary) << Narrow(c.text);
  }
  std::size_t rows = 0;
  MagStripeEscapeTable(&rows);
  // Pins the size of the prefix table; adding or removing a row means changing this number as
  // well.
  EXPECT_EQ(rows, 25u);
}

TEST(EscapeParsers, Emboss) {
  // Rows for refused texts stop after the flag. The members left out are value-initialised and
  // never read, since the loop moves on. The pairs 32767/32768 and 127/128 sit on either side of
  // the number and length limits.
  const struct {
    std::u16string text;
    bool ok;
    int font, horz, vert;
    std::u16string embossText;
  } cases[] = {
      {u"~EM%1;100; 200;1234 5678 9012", true, 1, 100, 200, u"1234 5678 9012"},
      {u"~EM%1;100;200;", true, 1, 100, 200, u""},
      {u"~EM%2;3;4;\u00e9t\u00e9", true, 2, 3, 4, u"\u00e9t\u00e9"},
      {u" ~EM%1;100;200;X", false},
      {u"~EM%1; 100 ;200;X", false},
      {u"~EM%1;100;200", false},
      {u"~EM%99999999999;1;1;X", false},
      {u"~EM%32768;1;1;X", false},
      {u"~EM%32767;1;1;X", true, 32767, 1, 1, u"X"},
      {u"~EM%1;1;1;" + std::u16string(127, u'x'), true, 1, 1, 1, std::u16string(127, u'x')},
      {u"~EM%1;1;1;" + std::u16string(128, u'x'), false},
      {u"~EM%1;1;1;line\nbreak", false},
  };
  for (const auto& c : cases) {
    EmbossLineRecord line;
    ASSERT_EQ(ParseEmbossEscape(c.text, &line), c.ok) << Narrow(c.text);
    if (!c.ok) continue;
    EXPECT_EQ(line.font, c.font);
    EXPECT_EQ(line.horz, c.horz);
    EXPECT_EQ(line.vert, c.vert);
    EXPECT_EQ(line.Text(), c.embossText);
  }
}

TEST(EscapeParsers, HopperAndMask) {
  const struct {
    std::u16string text;
    bool ok;
    SHORT hopper;
  } hoppers[] = {
      {u"~HS%3?", true, 3},   {u" ~HS%0? ", true, 0}, {u"~HS%6?", true, 6},  {u"~HS%7?", false, 0},
      {u"~HS%12?", false, 0}, {u"~HS%X?", false, 0},  {u"~hs%3?", false, 0}, {u"~HS%3", false, 0},
  };
  for (const auto& c : hoppers) {
    // Starts at -1, outside the valid 0 to 6, so an accepted "~HS%0?" proves that the parser wrote
    // the value.
    SHORT hopper = -1;
    EXPECT_EQ(ParseInputHopperEscape(c.text, &hopper), c.ok) << Narrow(c.text);
    if (c.ok) EXPECT_EQ(hopper, c.hopper);
  }
  const struct {
    std::u16string text;
    bool ok;
    std::u16string name;
  } masks[] = {
      {u"~KM%Signature?", true, u"Signature"},
      {u"~KM%Photo", true, u"Photo"},
      {u"~KM%?", true, u""},
      {u"~km%M1?", false, u""},
      {u"K~KM%M1?", false, u""},
  };
  for (const auto& c : masks) {
    // The marker is needed because "~KM%?" must produce an empty name; starting from an empty
    // string would hide a parser that never assigned it.
    std::u16string name = u"<unset>";
    EXPECT_EQ(ParseKPanelMaskEscape(c.text, &name), c.ok) << Narrow(c.text);
    if (c.ok) EXPECT_EQ(name, c.name);
  }
}

TEST(EscapeParsers, ImpresserLaminatorRetransfer) {
  const struct {
    int kind;
    std::u16string text;
    bool ok;
    LONG action, l1, l2, l3;
  } impressers[] = {
      {0, u"~IM%?", true, 1, 1, 0, 0},
      {0, u"~IM%N?", true, 0, 1, 0, 0},
      {0, u"~im%n?", true, 0, 1, 0, 0},
      {0, u"~IM%X?", false},
      {0, u"~IM%", false},
      {1, u"~IT%F?", true, 1, 1, 0, 0},
      {1, u"~IT%B2?", true, 2, 2, 0, 0},
      {1, u"~IT%?", true, 0, 0, 0, 0},
      {1, u"~IT%F12?", true, 1, 1, 0, 0},
      {1, u"~IT%X1?", false},
      {1, u"~IT%F", false},
      {1, u"~IT%F9?", true, 1, 0, 0, 0},
  };
  for (const auto& c : impressers) {
    // The request's own defaults are zeros, so a case that expects action 0 or location 0 cannot
    // tell a written zero from an untouched one.
    ImpresserRequest request;
    ASSERT_EQ(ParseImpresserEscape(c.kind, c.text, &request), c.ok) << Narrow(c.text);
    if (!c.ok) continue;
    EXPECT_EQ(request.action, c.action) << Narrow(c.text);
    EXPECT_EQ(request.location1, c.l1) << Narrow(c.text);
    EXPECT_EQ(request.location2, c.l2);
    EXPECT_EQ(request.location3, c.l3);
  }
  // Covers the separator rules: no blank after ";", no ";" directly before "?", no station given
  // twice, though "D" may be. The row ending in "x" shows that text after the closing "?" does not
  // matter.
  const struct {
    std::u16string text;
    bool ok;
    LONG s1, s2, debow;
  } laminators[] = {
      {u"~LM%L1F;L2B;D?", true, 1, 2, 1},
      {u"~LM%D;D?", true, 0, 0, 1},
      {u"~lm%l2t?x", true, 0, 4, 0},
      {u"~LM%L1A;L2N?", true, 3, 0, 0},
      {u"~LM%?", false},
      {u"~LM%L1F;L1B?", false},
      {u"~LM%L1F", false},
      {u"~LM%L1F; D?", false},
      {u"~LM%L3F?", false},
      {u"~LM%L1X?", false},
      {u"~LM%L1F;?", false},
  };
  for (const auto& c : laminators) {
    LaminatorRequest request;
    ASSERT_EQ(ParseLaminatorEscape(c.text, &request), c.ok) << Narrow(c.text);
    if (!c.ok) continue;
    EXPECT_EQ(request.station1, c.s1) << Narrow(c.text);
    EXPECT_EQ(request.station2, c.s2) << Narrow(c.text);
    EXPECT_EQ(request.debow, c.debow) << Narrow(c.text);
  }
  const struct {
    std::u16string text;
    bool ok;
    LONG front, back;
  } retransfers[] = {
      {u"~RT%XRA?", true, 1, 1}, {u"~RT%XRF2 XRB?", true, 2, 1}, {u"~RT%XRN?", true, 0, 0},  {u"~rt%xrf?", true, 1, 0},
      {u"~RT%?", true, 0, 0},    {u"~RT%XRF XRF2?", true, 2, 0}, {u"~RT%ABC?", false, 0, 0}, {u"~RT%XRF", false, 0, 0},
  };
  for (const auto& c : retransfers) {
    // Zero passes is a real result, as for "~RT%XRN?", so the variables start at -1 to show that
    // both were written.
    LONG front = -1, back = -1;
    ASSERT_EQ(ParseRetransferEscape(c.text, &front, &back), c.ok) << Narrow(c.text);
    if (!c.ok) continue;
    EXPECT_EQ(front, c.front) << Narrow(c.text);
    EXPECT_EQ(back, c.back) << Narrow(c.text);
  }
}

TEST(EscapeParsers, FontFaceNames) {
  // Lays the name out as little-endian UTF-16 after a number of filler bytes. An odd offset such
  // as 3 puts the characters at odd positions, so a search that looked at even positions only
  // would miss them.
  const auto bytesOf = [](const std::u16string& name, std::size_t offset) {
    std::string bytes(offset, '\x01');
    for (const char16_t c : name) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    return bytes + "tail";
  };
  EXPECT_EQ(FontKindOfBytes(bytesOf(u"Track 2 - Magnetic stripe", 3)), 1);
  EXPECT_EQ(FontKindOfBytes(bytesOf(u"Mag Track JIS Orvanta", 0)), 3);
  // Both names are present and the kind 1 name comes first, yet 0 is expected: the position in the
  // bytes does not decide.
  EXPECT_EQ(FontKindOfBytes(bytesOf(u"Track 2 - Magnetic stripe", 1) + bytesOf(u"Mag Track 1 Orvanta", 5)), 0);
  EXPECT_EQ(FontKindOfBytes(bytesOf(u"Arial", 0)), -1);
  // A TrueType name table's Windows names are big-endian.
  std::string bigEndian = "\x01";
  // The braces build a two-character string, zero byte first; a plain literal would end at the
  // zero.
  for (const char16_t c : std::u16string(u"Mag Track JIS Orvanta"))
    bigEndian += std::string{'\0', static_cast<char>(c)};
  EXPECT_EQ(FontKindOfBytes(bigEndian + "tail"), 3);
  // Five bytes removes "tail" and the last byte of the name's final character, so the name is
  // incomplete by a single byte.
  const std::string cut = bytesOf(u"Mag Track 3 Orvanta", 0);
  EXPECT_EQ(FontKindOfBytes(cut.substr(0, cut.size() - 5)), -1);  // the name must lie whole in the bytes

  MagStripeFontResources fonts;
  fonts.PageUri = u"/Documents/1/Pages/1.fpage";
  fonts.AddFont(u"/Documents/1/Resources/Fonts/t2.ttf", bytesOf(u"Track 2 - Magnetic stripe", 1));
  LONG kind = -1;
  // The relative address resolves against PageUri: ".." leaves "Pages", which gives the same part
  // name that AddFont received. The absolute form below must reach the same font, and an
  // unregistered font answers 0.
  EXPECT_EQ(fonts.TrackOfFont(u"../Resources/Fonts/t2.ttf", &kind), 2);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(fonts.TrackOfFont(u"/Documents/1/Resources/Fonts/t2.ttf", &kind), 2);
  EXPECT_EQ(fonts.TrackOfFont(u"/Documents/1/Resources/Fonts/other.ttf", &kind), 0);
}

}  // namespace
