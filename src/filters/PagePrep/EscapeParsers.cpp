/*
 * Recognises printer escapes in one run of page text and turns each into a small request. A parser
 * fills its output only when the whole parse succeeds, so a refused text leaves the caller's
 * variables as they were. Apart from ParseMagStripeEscape, which also writes the track to the
 * property bag, the parsers store nothing and leave that to the caller. None of them looks at the
 * INI switch: a caller that wants it respected must ask MagStripeParsingEnabled first.
 */
#include "EscapeParsers.h"

#include <charconv>
#include <regex>
#include <vector>

#include "filters/common/FilterConfigFiles.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

// The prefixes of the magnetic-stripe escapes; the order decides which one a text is taken as.
constexpr MagStripeEscapeRow kMagStripeRows[] = {
    {1, u"~B1%", u'?', true},   {2, u"~B2%", u'?', true},   {3, u"~B3%", u'?', true},  {1, u"~1%", u'?', false},
    {2, u"~2;", u'?', false},   {3, u"~3;", u'?', false},   {1, u"~1;", u'?', false},  {2, u"~2%", u'?', false},
    {3, u"~3%", u'?', false},   {1, u"~1=", 0, false},      {2, u"~2=", 0, false},     {3, u"~3=", 0, false},
    {1, u"~1", 0, false},       {2, u"~2", 0, false},       {3, u"~3", 0, false},      {1, u"~C0&B 1 ", 0, false},
    {2, u"~C0&B 2 ", 0, false}, {3, u"~C0&B 3 ", 0, false}, {1, u"~C0&E1 ", 0, false}, {2, u"~C0&E2 ", 0, false},
    {3, u"~C0&E3 ", 0, false},  {1, u"${1", u'}', false},   {2, u"${2", u'}', false},  {3, u"${3", u'}', false},
    {3, u"~C0&E", u'*', false},
};

// Counted in UTF-16 units, so a character stored as a surrogate pair uses two of the 127.
constexpr std::size_t kEmbossTextCharacters = kEmbossTextUnits - 1;
// The largest value that the SHORT casts in ParseEmbossEscape keep unchanged.
constexpr int kLargestEmbossNumber = 32767;

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Changes ASCII letters only, so the result does not depend on the locale and the length stays the
// same.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

// The blank-separated tokens of the text, each trimmed; empty ones skipped.
std::vector<std::u16string> Tokens(const std::u16string& text) {
  std::vector<std::u16string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == u' ') ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != u' ') ++end;
    // The split is at u' ' alone, so "XRF<tab>XRB" stays one token; trimming only takes tabs and
    // line breaks off its ends, and a token made of nothing else becomes empty and is dropped.
    std::u16string token = TrimText(text.substr(i, end - i));
    if (!token.empty()) tokens.push_back(std::move(token));
    i = end;
  }
  return tokens;
}

// Shared start of the impresser and retransfer escapes: the text after the code, trimmed, with
// its first "?" made a blank; false when it holds no "?". *bare is true when it began with "?".
bool QuestionRest(const std::u16string& upper, std::size_t codeLength, std::u16string* rest, bool* bare) {
  // Trimming before the search makes "~IT% ?" count as bare, just like "~IT%?".
  std::u16string r = TrimText(upper.substr(codeLength));
  const std::size_t mark = r.find(u'?');
  if (mark == std::u16string::npos) return false;
  *bare = mark == 0;
  // The mark is overwritten, not cut off, so the length still includes it: "F?" becomes "F ", two
  // characters, and ParseImpresserEscape relies on that size.
  r[mark] = u' ';
  *rest = std::move(r);
  return true;
}

}  // namespace

std::u16string TrimText(const std::u16string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

const MagStripeEscapeRow* MagStripeEscapeTable(std::size_t* rows) {
  if (rows) *rows = std::size(kMagStripeRows);
  return kMagStripeRows;
}

bool MagStripeParsingEnabled() {
  int disabled = 0;
  ReadIniInt(GetDriverIniPath(DriverIni_MSDisable), u"Magstripe", u"disableMagstripeParsing", disabled);
  return disabled == 0;
}

// Table order decides, not the position in the text: "~2;123?~1%ABC?" yields track 1 with "ABC",
// because the "~1%" row comes before "~2;". For the same reason the longer "~1=" must stay ahead
// of plain "~1", or the "=" would become data.
bool FindMagStripeEscape(const std::u16string& text, MagStripeTrackRequest* request) {
  const std::u16string trimmed = TrimText(text);
  for (const MagStripeEscapeRow& row : kMagStripeRows) {
    const std::u16string_view prefix(row.prefix);
    std::size_t start;
    if (row.end) {
      const std::size_t at = text.find(prefix);
      if (at == std::u16string::npos) continue;
      start = at + prefix.size();
    } else {
      // Without an end character the data runs to the end: only a run that begins with the
      // prefix is taken, so text that merely contains it prints.
      if (!StartsWith(trimmed, prefix)) continue;
      // The match was made on the trimmed copy, but the offset must refer to the original text.
      // The search cannot fail here, and blanks at the end stay in the data: "  ~2=77 " gives
      // start 5 and "77 ".
      const std::size_t at = text.find(prefix);
      start = at + prefix.size();
    }
    std::size_t stop = text.size();
    if (row.end) {
      // Searching from start keeps a match inside the prefix out. When the end character is
      // absent, stop remains the text's length, so "~1%NO END" yields "NO END".
      const std::size_t end = text.find(row.end, start);
      if (end != std::u16string::npos) stop = end;
    }
    request->track = row.track;
    request->text = text.substr(start, stop - start);
    request->binary = row.binary;
    request->encoding = 0;
    return true;
  }
  return false;
}

bool ParseMagStripeEscape(const std::u16string& text, ULONG jobId, LONG cardIndex, IPrintPipelinePropertyBag* bag) {
  MagStripeTrackRequest request;
  if (!FindMagStripeEscape(text, &request)) return false;
  MagStripeRecord(bag).Write(jobId, cardIndex, request);
  return true;
}

bool ParseEmbossEscape(const std::u16string& text, EmbossLineRecord* line) {
  // This text is not trimmed, unlike those of the other parsers, so a leading blank already makes
  // it ordinary text.
  if (!StartsWith(text, u"~EM%")) return false;
  // A valid escape is short; a long run is no escape and never reaches the matcher.
  if (text.size() > 1024) return false;
  // Built once, at the first call that gets this far. The match must cover the whole text, blanks
  // are accepted only after the first two ";", and "." does not match a line break, so a text with
  // one is refused.
  static const std::regex pattern(R"(~EM%(\d+);\s*(\d+);\s*(\d+);(.*))", std::regex::ECMAScript);
  const std::string utf8 = win32::Utf16ToUtf8(text);
  std::smatch match;
  if (!std::regex_match(utf8, match, pattern)) return false;
  int numbers[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::string digits = match[i + 1].str();
    // from_chars reports overflow instead of wrapping: 99999999999 fails through ec, while 32768
    // converts and is stopped by the second test. The pattern admits digits only, so no negative
    // number gets here.
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), numbers[i]);
    if (result.ec != std::errc() || numbers[i] > kLargestEmbossNumber) {
      TRACE_WARNING("an emboss escape number (%s) exceeds %d: the text prints", digits.c_str(), kLargestEmbossNumber);
      return false;
    }
  }
  const std::u16string embossText = win32::Utf8ToUtf16(match[4].str());
  if (embossText.size() > kEmbossTextCharacters) {
    TRACE_WARNING("an emboss escape text of %u characters exceeds %u: the text prints",
                  static_cast<unsigned>(embossText.size()), static_cast<unsigned>(kEmbossTextCharacters));
    return false;
  }
  EmbossLineRecord parsed;
  parsed.font = static_cast<SHORT>(numbers[0]);
  parsed.horz = static_cast<SHORT>(numbers[1]);
  parsed.vert = static_cast<SHORT>(numbers[2]);
  std::copy(embossText.begin(), embossText.end(), parsed.text.begin());
  *line = parsed;
  return true;
}

bool ParseInputHopperEscape(const std::u16string& text, SHORT* hopper) {
  const std::u16string trimmed = TrimText(text);
  // The exact length of 6 makes the accesses to [4] and [5] valid and also refuses two digits, as
  // in "~HS%12?".
  if (trimmed.size() != 6 || !StartsWith(trimmed, u"~HS%") || trimmed[5] != u'?') return false;
  const char16_t digit = trimmed[4];
  if (digit < u'0' || digit > u'6') return false;
  *hopper = static_cast<SHORT>(digit - u'0');
  return true;
}

bool ParseKPanelMaskEscape(const std::u16string& text, std::u16string* name) {
  std::u16string trimmed = TrimText(text);
  if (!StartsWith(trimmed, u"~KM%")) return false;
  // The prefix guarantees four characters, so back() is valid. One "?" at most is removed; blanks
  // between the code and the name stay part of the name.
  if (trimmed.back() == u'?') trimmed.pop_back();
  *name = trimmed.substr(4);
  return true;
}

bool ParseImpresserEscape(int kind, const std::u16string& text, ImpresserRequest* request) {
  const std::u16string upper = Upper(TrimText(text));
  const std::u16string_view code = kind == 0 ? u"~IM%" : u"~IT%";
  if (!StartsWith(upper, code)) return false;
  if (kind == 0) {
    if (upper.size() <= code.size()) return false;
    // The single character after the code decides: "?" gives action 1, "N" gives action 0, and
    // both set location1 to 1.
    const char16_t c = upper[code.size()];
    if (c != u'N' && c != u'?') return false;
    *request = ImpresserRequest{c == u'?' ? 1 : 0, 1, 0, 0};
    return true;
  }
  std::u16string rest;
  bool bare = false;
  if (!QuestionRest(upper, code.size(), &rest, &bare)) return false;
  if (bare) {
    *request = ImpresserRequest{};
    return true;
  }
  if (Tokens(rest).empty()) return false;
  ImpresserRequest parsed;
  // The rest was trimmed and did not begin with "?", so rest[0] exists and is not a blank.
  if (rest[0] == u'F')
    parsed.action = 1;
  else if (rest[0] == u'B')
    parsed.action = 2;
  else
    return false;
  // Two characters are the letter and the blank left by the "?", so "F?" defaults to location 1.
  // Otherwise one digit is read: "B2?" gives 2, "F12?" gives 1, and "F9?" is accepted with
  // location 0.
  if (rest.size() == 2) {
    parsed.location1 = 1;
  } else if (rest[1] >= u'1' && rest[1] <= u'3') {
    parsed.location1 = rest[1] - u'0';
  }
  *request = parsed;
  return true;
}

bool ParseLaminatorEscape(const std::u16string& text, LaminatorRequest* request) {
  const std::u16string upper = Upper(TrimText(text));
  if (!StartsWith(upper, u"~LM%")) return false;
  // The position in the string is the stored value: N 0, F 1, B 2, A 3, T 4. Reordering the
  // letters changes what is recorded.
  const auto action = [](char16_t c, LONG* value) {
    const std::u16string_view letters = u"NFBAT";
    const std::size_t at = letters.find(c);
    if (at == std::u16string_view::npos) return false;
    *value = static_cast<LONG>(at);
    return true;
  };
  LaminatorRequest parsed;
  bool station1 = false, station2 = false;
  std::size_t i = 4;
  while (true) {
    if (i >= upper.size()) return false;
    if (upper[i] == u'D') {
      parsed.debow = 1;
      ++i;
    } else if (upper[i] == u'L') {
      if (i + 2 >= upper.size()) return false;
      const char16_t station = upper[i + 1];
      bool* seen = station == u'1' ? &station1 : station == u'2' ? &station2 : nullptr;
      // A station other than 1 or 2, or one already given, refuses the whole text; "D" may repeat.
      if (!seen || *seen) return false;
      if (!action(upper[i + 2], station == u'1' ? &parsed.station1 : &parsed.station2)) return false;
      *seen = true;
      i += 3;
    } else {
      return false;
    }
    // An item must be followed by "?" or ";". After ";" the loop demands another item, so "L1F;?"
    // fails, while whatever follows the closing "?" is ignored.
    if (i >= upper.size()) return false;
    if (upper[i] == u'?') break;
    if (upper[i] != u';') return false;
    ++i;
  }
  *request = parsed;
  return true;
}

bool ParseRetransferEscape(const std::u16string& text, LONG* frontPasses, LONG* backPasses) {
  const std::u16string upper = Upper(TrimText(text));
  if (!StartsWith(upper, u"~RT%")) return false;
  std::u16string rest;
  bool bare = false;
  if (!QuestionRest(upper, 4, &rest, &bare)) return false;
  LONG front = 0, back = 0;
  if (!bare) {
    bool known = false;
    // Tokens apply from left to right and later ones overwrite: "XRF XRF2" ends with front 2. XRN
    // changes no count but marks the text as known; unknown tokens are skipped, and a text with no
    // known token is refused.
    for (const std::u16string& token : Tokens(rest)) {
      if (token == u"XRF")
        front = 1;
      else if (token == u"XRB")
        back = 1;
      else if (token == u"XRF2")
        front = 2;
      else if (token == u"XRA")
        front = 1, back = 1;
      else if (token != u"XRN")
        continue;
      known = true;
    }
    if (!known) return false;
  }
  *frontPasses = front;
  *backPasses = back;
  return true;
}
