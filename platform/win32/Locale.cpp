/*
 * Answers the Windows locale, date, time and string comparison calls from a built-in table, with
 * the user's locale taken from the POSIX environment variables. The locale and format queries
 * first turn an LCID into a table row through Resolve, then build their text and hand it to
 * Deliver, which applies the common buffer size rules. Dates and times are made by splitting a
 * picture into tokens and replacing each field with a value. The one piece of changing state is
 * the thread's locale, which GetThreadLocale reports; the format calls use the LCID they are
 * given.
 */
#include "win32/Locale.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "win32/Clock.h"
#include "win32/Format.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// One row of the locale table. Lookups compare language in lower case and country in upper case,
// so new rows must be written that way. The date and time members are pictures for Tokenize, in
// which text inside single quotes is literal.
struct LocaleInfo {
  LCID lcid;
  const char* language;  // ISO 639
  const char* country;   // ISO 3166
  const char16_t* abbreviation;
  const char16_t* englishLanguage;
  const char16_t* shortDate;
  const char16_t* longDate;
  const char16_t* time;
};

// The first locale of a language is its main one, which a language without a country gets.
constexpr LocaleInfo kLocales[] = {
    {0x0409, "en", "US", u"ENU", u"English", u"M/d/yyyy", u"dddd, MMMM d, yyyy", u"h:mm:ss tt"},
    {0x0809, "en", "GB", u"ENG", u"English", u"dd/MM/yyyy", u"dd MMMM yyyy", u"HH:mm:ss"},
    {0x0C09, "en", "AU", u"ENA", u"English", u"d/MM/yyyy", u"dddd, d MMMM yyyy", u"h:mm:ss tt"},
    {0x1009, "en", "CA", u"ENC", u"English", u"yyyy-MM-dd", u"MMMM d, yyyy", u"h:mm:ss tt"},
    {0x1409, "en", "NZ", u"ENZ", u"English", u"d/MM/yyyy", u"dddd, d MMMM yyyy", u"h:mm:ss tt"},
    {0x1809, "en", "IE", u"ENI", u"English", u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss"},
    {0x0407, "de", "DE", u"DEU", u"German", u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss"},
    {0x0807, "de", "CH", u"DES", u"German", u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss"},
    {0x0C07, "de", "AT", u"DEA", u"German", u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss"},
    {0x1007, "de", "LU", u"DEL", u"German", u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss"},
    {0x040C, "fr", "FR", u"FRA", u"French", u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss"},
    {0x080C, "fr", "BE", u"FRB", u"French", u"dd-MM-yy", u"dddd d MMMM yyyy", u"HH:mm:ss"},
    {0x0C0C, "fr", "CA", u"FRC", u"French", u"yyyy-MM-dd", u"d MMMM yyyy", u"HH:mm:ss"},
    {0x100C, "fr", "CH", u"FRS", u"French", u"dd.MM.yyyy", u"dddd, d MMMM yyyy", u"HH:mm:ss"},
    {0x140C, "fr", "LU", u"FRL", u"French", u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss"},
    {0x0410, "it", "IT", u"ITA", u"Italian", u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss"},
    {0x0810, "it", "CH", u"ITS", u"Italian", u"dd.MM.yyyy", u"dddd, d MMMM yyyy", u"HH:mm:ss"},
    {0x0C0A, "es", "ES", u"ESN", u"Spanish", u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy", u"H:mm:ss"},
    {0x080A, "es", "MX", u"ESM", u"Spanish", u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy", u"hh:mm:ss tt"},
    {0x0416, "pt", "BR", u"PTB", u"Portuguese", u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy", u"HH:mm:ss"},
    {0x0816, "pt", "PT", u"PTG", u"Portuguese", u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy", u"HH:mm:ss"},
    {0x0413, "nl", "NL", u"NLD", u"Dutch", u"d-M-yyyy", u"dddd d MMMM yyyy", u"HH:mm:ss"},
    {0x0813, "nl", "BE", u"NLB", u"Dutch", u"d/MM/yyyy", u"dddd d MMMM yyyy", u"H:mm:ss"},
    {0x0411, "ja", "JP", u"JPN", u"Japanese", u"yyyy/MM/dd", u"yyyy'\u5E74'M'\u6708'd'\u65E5'", u"H:mm:ss"},
    {0x0412, "ko", "KR", u"KOR", u"Korean", u"yyyy-MM-dd", u"yyyy'\uB144' M'\uC6D4' d'\uC77C' dddd", u"tt h:mm:ss"},
    {0x0804, "zh", "CN", u"CHS", u"Chinese", u"yyyy/M/d", u"yyyy'\u5E74'M'\u6708'd'\u65E5'", u"H:mm:ss"},
    {0x0404, "zh", "TW", u"CHT", u"Chinese", u"yyyy/M/d", u"yyyy'\u5E74'M'\u6708'd'\u65E5'", u"tt hh:mm:ss"},
    {0x0C04, "zh", "HK", u"ZHH", u"Chinese", u"d/M/yyyy", u"yyyy'\u5E74'M'\u6708'd'\u65E5'", u"H:mm:ss"},
    {0x1004, "zh", "SG", u"ZHI", u"Chinese", u"d/M/yyyy", u"yyyy'\u5E74'M'\u6708'd'\u65E5'", u"tt h:mm:ss"},
    {0x0419, "ru", "RU", u"RUS", u"Russian", u"dd.MM.yyyy", u"d MMMM yyyy", u"H:mm:ss"},
    {0x0415, "pl", "PL", u"PLK", u"Polish", u"dd.MM.yyyy", u"d MMMM yyyy", u"HH:mm:ss"},
    {0x041D, "sv", "SE", u"SVE", u"Swedish", u"yyyy-MM-dd", u"'den 'd MMMM yyyy", u"HH:mm:ss"},
    {0x081D, "sv", "FI", u"SVF", u"Swedish", u"d.M.yyyy", u"'den 'd MMMM yyyy", u"HH:mm:ss"},
    {0x0406, "da", "DK", u"DAN", u"Danish", u"dd-MM-yyyy", u"d. MMMM yyyy", u"HH:mm:ss"},
    {0x040B, "fi", "FI", u"FIN", u"Finnish", u"d.M.yyyy", u"d. MMMM yyyy", u"H:mm:ss"},
    {0x0414, "nb", "NO", u"NOR", u"Norwegian (Bokm\u00E5l)", u"dd.MM.yyyy", u"d. MMMM yyyy", u"HH:mm:ss"},
    {0x0814, "nn", "NO", u"NON", u"Norwegian (Nynorsk)", u"dd.MM.yyyy", u"d. MMMM yyyy", u"HH:mm:ss"},
    {0x0405, "cs", "CZ", u"CSY", u"Czech", u"dd.MM.yyyy", u"d. MMMM yyyy", u"H:mm:ss"},
    {0x040E, "hu", "HU", u"HUN", u"Hungarian", u"yyyy. MM. dd.", u"yyyy. MMMM d.", u"H:mm:ss"},
    {0x041F, "tr", "TR", u"TRK", u"Turkish", u"d.MM.yyyy", u"d MMMM yyyy dddd", u"HH:mm:ss"},
    {0x0408, "el", "GR", u"ELL", u"Greek", u"d/M/yyyy", u"dddd, d MMMM yyyy", u"h:mm:ss tt"},
    {0x040D, "he", "IL", u"HEB", u"Hebrew", u"dd/MM/yyyy", u"dddd dd MMMM yyyy", u"HH:mm:ss"},
    {0x0401, "ar", "SA", u"ARA", u"Arabic", u"dd/MM/yy", u"dd/MMMM/yyyy", u"hh:mm:ss tt"},
    {0x041E, "th", "TH", u"THA", u"Thai", u"d/M/yyyy", u"d MMMM yyyy", u"H:mm:ss"},
    {0x0422, "uk", "UA", u"UKR", u"Ukrainian", u"dd.MM.yyyy", u"d MMMM yyyy", u"H:mm:ss"},
    {0x041B, "sk", "SK", u"SKY", u"Slovak", u"d. M. yyyy", u"d. MMMM yyyy", u"H:mm:ss"},
    {0x0424, "sl", "SI", u"SLV", u"Slovenian", u"d. MM. yyyy", u"dddd, d. MMMM yyyy", u"HH:mm:ss"},
    {0x041A, "hr", "HR", u"HRV", u"Croatian", u"d.M.yyyy.", u"d. MMMM yyyy.", u"H:mm:ss"},
    {0x0418, "ro", "RO", u"ROM", u"Romanian", u"dd.MM.yyyy", u"d MMMM yyyy", u"HH:mm:ss"},
    {0x0402, "bg", "BG", u"BGR", u"Bulgarian", u"d.M.yyyy", u"dd MMMM yyyy", u"H:mm:ss"},
    {0x0427, "lt", "LT", u"LTH", u"Lithuanian", u"yyyy-MM-dd", u"yyyy MMMM d", u"HH:mm:ss"},
    {0x0426, "lv", "LV", u"LVI", u"Latvian", u"dd.MM.yyyy", u"dddd, yyyy. d. MMMM", u"HH:mm:ss"},
    {0x0425, "et", "EE", u"ETI", u"Estonian", u"d.MM.yyyy", u"d. MMMM yyyy", u"H:mm:ss"},
    {0x042A, "vi", "VN", u"VIT", u"Vietnamese", u"dd/MM/yyyy", u"dd MMMM yyyy", u"hh:mm:ss tt"},
    {0x0421, "id", "ID", u"IND", u"Indonesian", u"dd/MM/yyyy", u"dd MMMM yyyy", u"H:mm:ss"},
    {0x0403, "ca", "ES", u"CAT", u"Catalan", u"dd/MM/yyyy", u"dddd, d MMMM yyyy", u"H:mm:ss"},
};

// Kept out of kLocales so that the searches by POSIX name or by language cannot come upon it;
// Resolve returns it for its own LCID only.
constexpr LocaleInfo kInvariant = {
    LOCALE_INVARIANT, "iv", "IV", u"IVL", u"Invariant Language", u"MM/dd/yyyy", u"dddd, dd MMMM yyyy", u"HH:mm:ss"};

// The fallback for unknown names, so the first row of the table has to stay English (United
// States).
const LocaleInfo& English() { return kLocales[0]; }

// The locale a POSIX locale name stands for: "de_DE.UTF-8@euro" is German (Germany).
const LocaleInfo& FromPosixName(std::string_view name) {
  // When neither character occurs, find_first_of gives npos and substr keeps the whole name.
  name = name.substr(0, name.find_first_of(".@"));
  const std::size_t sep = name.find_first_of("_-");
  std::string language(name.substr(0, sep));
  std::string country(sep == std::string_view::npos ? std::string_view() : name.substr(sep + 1));
  // The cast to unsigned char is required: tolower and toupper are undefined for negative char
  // values.
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The table has Norwegian as "nb" and "nn" only; the general code "no" is taken as "nb".
  if (language == "no") language = "nb";
  const LocaleInfo* main = nullptr;
  for (const auto& l : kLocales) {
    if (language != l.language) continue;
    if (country == l.country) return l;
    // Remembered in case no country matches: "de_LI" has no row and ends up as German (Germany).
    // "C" and "POSIX" match no language and give English.
    if (!main) main = &l;
  }
  return main ? *main : English();
}

const LocaleInfo& UserLocale() {
  // The first variable that is set and not empty decides, even if its name is unknown and leads to
  // English. The environment is read anew on each call, so a later change to it is seen.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return FromPosixName(value);
  }
  return English();
}

thread_local LCID t_threadLocale = 0;  // 0: the user's

// The locale an LCID names: the default pseudo locales are the user's; a language without a
// country (SUBLANG_NEUTRAL) is the language's main locale. Null for an unknown LCID.
const LocaleInfo* Resolve(LCID lcid) {
  // Drops the sort order in the upper bits of the LCID, so a locale with a special sort order
  // still finds its row.
  const LANGID lang = LANGIDFROMLCID(lcid);
  if (lang == LOCALE_USER_DEFAULT || lang == LOCALE_SYSTEM_DEFAULT || lang == LOCALE_CUSTOM_DEFAULT ||
      lang == LOCALE_NEUTRAL)
    return &UserLocale();
  // The invariant LCID also has a neutral sublanguage, so it is answered before the search by
  // language, where no row would match it.
  if (lang == LOCALE_INVARIANT) return &kInvariant;
  for (const auto& l : kLocales)
    if (l.lcid == lang) return &l;
  // The first row with the same primary language wins, so table order matters: 0x0007 gives
  // 0x0407, and 0x0004 gives 0x0804 because China stands before Taiwan. A specific but unlisted
  // sublanguage such as 0x2009 does not get this treatment and gives null.
  if (SUBLANGID(lang) == SUBLANG_NEUTRAL) {
    for (const auto& l : kLocales)
      if (PRIMARYLANGID(l.lcid) == PRIMARYLANGID(lang)) return &l;
  }
  return nullptr;
}

// The size protocol of the NLS functions: text plus its terminator.
int Deliver(const std::u16string& text, LPWSTR out, int cch) {
  // Counted in characters, terminator included. For "PM" it is 3: a cch of 0 returns 3 and writes
  // nothing, a cch of 2 fails with ERROR_INSUFFICIENT_BUFFER, and a cch of 3 copies and returns 3.
  const int needed = static_cast<int>(text.size()) + 1;
  if (cch < 0 || (cch > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A size query, for which out may be null.
  if (cch == 0) return needed;
  if (cch < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.c_str(), static_cast<std::size_t>(needed) * sizeof(WCHAR));
  return needed;
}

// Widens char by char, which is right for ASCII only; the codes and names passed in here are plain
// ASCII.
std::u16string Ascii(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// A picture split into fields (a letter repeated count times) and literal text.
struct Token {
  bool field;
  char16_t letter;
  int count;
  std::u16string text;
};

// Only the given letters form fields, and case counts: 'M' is a month in a date picture but
// literal text in a time picture. "d' de 'MMMM" becomes the field d (1), the text " de " and the
// field M (4).
std::vector<Token> Tokenize(const char16_t* picture, std::u16string_view letters) {
  std::vector<Token> tokens;
  auto literal = [&](char16_t c) {
    // Adjoining literal characters, quoted or not, are gathered in one token. DropFields relies on
    // this when it removes a separator as a single token.
    if (tokens.empty() || tokens.back().field) tokens.push_back({false, 0, 0, u""});
    tokens.back().text.push_back(c);
  };
  for (const char16_t* p = picture; *p;) {
    if (*p == u'\'') {
      ++p;
      if (*p == u'\'') {  // '' is a quote
        literal(*p++);
        continue;
      }
      // Runs to a quote that is not doubled, or to the end of the picture if the quote is never
      // closed. 'o''clock' gives o'clock. Looking at p[1] stays within the string because *p is
      // not the terminator.
      while (*p && !(*p == u'\'' && p[1] != u'\'')) {
        if (*p == u'\'') ++p;  // '' inside quotes
        literal(*p++);
      }
      // Steps over the closing quote, but not past the terminator of an unclosed one.
      if (*p) ++p;
      continue;
    }
    if (letters.find(*p) != std::u16string_view::npos) {
      const char16_t letter = *p;
      // A run of one letter is one field, and its length selects the form: "MMMM" is a single
      // field with count 4.
      int count = 0;
      while (*p == letter) ++p, ++count;
      tokens.push_back({true, letter, count, u""});
      continue;
    }
    literal(*p++);
  }
  return tokens;
}

// Removes the fields of the given letters with the literal that joins each to its neighbour
// (the one before it, or after it when it comes first).
void DropFields(std::vector<Token>& tokens, std::u16string_view letters) {
  // Dropping s from "h:mm:ss tt" removes "ss" and the ":" before it, leaving "h:mm tt". Dropping t
  // from "tt h:mm:ss" finds nothing before the field, so the space after it goes instead, leaving
  // "h:mm:ss".
  for (std::size_t i = 0; i < tokens.size();) {
    if (!tokens[i].field || letters.find(tokens[i].letter) == std::u16string_view::npos) {
      ++i;
      continue;
    }
    // i is not advanced after an erase, because the next token has moved into its place.
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i));
    if (i > 0 && !tokens[i - 1].field) {
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i - 1));
      // Erasing the token before i moves the rest down once more, so i has to follow.
      --i;
    } else if (i < tokens.size() && !tokens[i].field) {
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Indexed by DayOfWeek, so Sunday must come first. These English names are used for every locale,
// whatever language its picture belongs to.
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, since it indexes the array; callers check the month first.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// 0 = Sunday (Sakamoto's method).
int DayOfWeek(int y, int m, int d) {
  static constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so that a leap day is the last day of the
  // counted year. For 29 February 2024, y becomes 2023 and the sum is 2023 + 505 - 20 + 5 + 3 + 29
  // = 2545, which leaves 4, a Thursday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

// The width is a minimum, filled with zeros: 5 gives "5" at width 1 and "05" at width 2, and 2024
// at width 1 is still "2024".
std::u16string Number(int value, int width) { return win32::FormatWide(u"%0*d", width, value); }

SYSTEMTIME Now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return st;
}

}  // namespace

// Until the thread sets a locale, this follows the environment on each call.
LCID GetThreadLocale() { return t_threadLocale ? t_threadLocale : UserLocale().lcid; }

BOOL SetThreadLocale(LCID locale) {
  // An unknown locale leaves the thread's earlier setting as it was.
  const LocaleInfo* info = Resolve(locale);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stores the resolved LCID, not the argument: 0x0007 is kept as 0x0407, and a default pseudo
  // locale becomes the user's locale of this moment. What is stored is therefore never 0, which
  // would mean unset.
  t_threadLocale = info->lcid;
  return TRUE;
}

// User, system and interface language are not told apart: these six calls report the same row. The
// LANGID casts lose nothing, as the LCIDs in the table fit in 16 bits.
LCID GetUserDefaultLCID() { return UserLocale().lcid; }
LCID GetSystemDefaultLCID() { return UserLocale().lcid; }
LANGID GetUserDefaultLangID() { return static_cast<LANGID>(UserLocale().lcid); }
LANGID GetSystemDefaultLangID() { return static_cast<LANGID>(UserLocale().lcid); }
LANGID GetUserDefaultUILanguage() { return static_cast<LANGID>(UserLocale().lcid); }
LANGID GetSystemDefaultUILanguage() { return static_cast<LANGID>(UserLocale().lcid); }

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int cchData) {
  const LocaleInfo* info = Resolve(locale);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Noted before the modifier bits are cleared, because the switch below needs the bare type.
  const bool number = (type & LOCALE_RETURN_NUMBER) != 0;
  type &= ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
  if (number) {
    // The language identifier is the only value offered as a number.
    if (type != LOCALE_ILANGUAGE) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // The number as a DWORD in the first two characters of the buffer.
    constexpr int kChars = sizeof(DWORD) / sizeof(WCHAR);
    // A DWORD takes two WCHARs, so the answer to a size query is 2, and no terminator is counted
    // or written.
    if (cchData == 0) return kChars;
    if (cchData < kChars || !data) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    const DWORD value = LANGIDFROMLCID(info->lcid);
    std::memcpy(data, &value, sizeof value);
    return kChars;
  }
  std::u16string text;
  switch (type) {
    case LOCALE_SABBREVLANGNAME: text = info->abbreviation; break;
    case LOCALE_SENGLANGUAGE: text = info->englishLanguage; break;
    case LOCALE_SISO639LANGNAME: text = Ascii(info->language); break;
    case LOCALE_SISO3166CTRYNAME: text = Ascii(info->country); break;
    // The invariant locale's name is empty, so its length with the terminator is 1, which callers
    // can tell from the 0 of a failure. Other rows give names such as "de-DE".
    case LOCALE_SNAME: text = info == &kInvariant ? u"" : Ascii(info->language) + u"-" + Ascii(info->country); break;
    // Four hexadecimal digits with leading zeros: German (Germany) gives "0407".
    case LOCALE_ILANGUAGE: text = win32::FormatWide(u"%04x", static_cast<unsigned>(LANGIDFROMLCID(info->lcid))); break;
    case LOCALE_SSHORTDATE: text = info->shortDate; break;
    case LOCALE_SLONGDATE: text = info->longDate; break;
    case LOCALE_STIMEFORMAT: text = info->time; break;
    // The same markers for every locale, matching what GetTimeFormatW writes.
    case LOCALE_S1159: text = u"AM"; break;
    case LOCALE_S2359: text = u"PM"; break;
    default: SetLastError(ERROR_INVALID_FLAGS); return 0;
  }
  return Deliver(text, data, cchData);
}

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateStr, int cchDate) {
  const LocaleInfo* info = Resolve(locale);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  flags &= ~LOCALE_NOUSEROVERRIDE;
  const DWORD forms = flags & (DATE_SHORTDATE | DATE_LONGDATE);
  // Refuses bits other than the two forms, both forms at once, and a form given along with the
  // caller's own picture, since each would leave the choice of picture open or unsupported.
  if ((flags & ~forms) != 0 || forms == (DATE_SHORTDATE | DATE_LONGDATE) || (format && forms)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const SYSTEMTIME st = date ? *date : Now();
  // 1601 to 30827 is the range of years a SYSTEMTIME allows. The month is tested before the day
  // because DaysInMonth indexes an array with it. The wDayOfWeek member is not consulted; the
  // weekday is computed from the date.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With neither a picture nor a form flag, the short date is used.
  const char16_t* picture = format ? format : forms == DATE_LONGDATE ? info->longDate : info->shortDate;
  std::u16string text;
  // The English (United States) long picture "dddd, MMMM d, yyyy" turns 5 March 2024 into
  // "Tuesday, March 5, 2024".
  for (const Token& t : Tokenize(picture, u"dMyg")) {
    if (!t.field) {
      text += t.text;
      continue;
    }
    switch (t.letter) {
      case u'd':
        // One or two letters give the day's number, three the first three letters of the weekday,
        // four or more its full name. The month below follows the same rule.
        if (t.count <= 2)
          text += Number(st.wDay, t.count);
        else
          text +=
              Ascii(kDays[DayOfWeek(st.wYear, st.wMonth, st.wDay)]).substr(0, t.count == 3 ? 3 : std::u16string::npos);
        break;
      case u'M':
        if (t.count <= 2)
          text += Number(st.wMonth, t.count);
        else
          text += Ascii(kMonths[st.wMonth - 1]).substr(0, t.count == 3 ? 3 : std::u16string::npos);
        break;
      // For 2005, "y" gives "5", "yy" gives "05", and three or more letters give "2005".
      case u'y': text += t.count <= 2 ? Number(st.wYear % 100, t.count) : Number(st.wYear, 1); break;
      default:  // g: the era
        text += u"A.D.";
        break;
    }
  }
  return Deliver(text, dateStr, cchDate);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeStr, int cchTime) {
  const LocaleInfo* info = Resolve(locale);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  flags &= ~LOCALE_NOUSEROVERRIDE;
  // Bits outside these four are refused, not ignored.
  if (flags & ~(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const SYSTEMTIME st = time ? *time : Now();
  if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A modifiable copy, because the flags remove fields from it before any text is made.
  std::vector<Token> tokens = Tokenize(format ? format : info->time, u"hHmst");
  // Tested first because it removes the seconds as well, so TIME_NOSECONDS adds nothing to it.
  if (flags & TIME_NOMINUTESORSECONDS)
    DropFields(tokens, u"ms");
  else if (flags & TIME_NOSECONDS)
    DropFields(tokens, u"s");
  // A 24-hour time loses its marker too: 13:05:09 with "h:mm:ss tt" and TIME_FORCE24HOURFORMAT
  // becomes "13:05:09".
  if (flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) DropFields(tokens, u"t");
  const bool pm = st.wHour >= 12;
  std::u16string text;
  for (const Token& t : tokens) {
    if (!t.field) {
      text += t.text;
      continue;
    }
    // Runs longer than two letters are treated like two.
    const int width = t.count >= 2 ? 2 : 1;
    switch (t.letter) {
      case u'h':
        // The flag makes "h" behave like "H". Otherwise hours 0 and 12 both show as 12, and 13
        // shows as 1.
        if (flags & TIME_FORCE24HOURFORMAT)
          text += Number(st.wHour, width);
        else
          text += Number(st.wHour % 12 == 0 ? 12 : st.wHour % 12, width);
        break;
      case u'H': text += Number(st.wHour, width); break;
      case u'm': text += Number(st.wMinute, width); break;
      case u's': text += Number(st.wSecond, width); break;
      default:  // t: the marker
        // A single "t" gives only the first letter of the marker.
        text += t.count == 1 ? (pm ? u"P" : u"A") : (pm ? u"PM" : u"AM");
        break;
    }
  }
  return Deliver(text, timeStr, cchTime);
}

int CompareStringW(LCID locale, DWORD flags, LPCWSTR string1, int count1, LPCWSTR string2, int count2) {
  (void)locale;
  // A count of -1 means the string ends at its terminator; 0 is a valid empty string, and anything
  // below -1 is refused.
  if (!string1 || !string2 || count1 < -1 || count2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view a(string1, count1 == -1 ? wcslen(string1) : static_cast<std::size_t>(count1));
  const std::u16string_view b(string2, count2 == -1 ? wcslen(string2) : static_cast<std::size_t>(count2));
  // Compares UTF-16 code units, not a language's alphabetical order: without an ignore-case flag,
  // "B" (0x42) sorts before "a" (0x61).
  const int r =
      (flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE)) ? win32::CompareIgnoreCaseOrdinal(a, b) : a.compare(b);
  // The three results are 1, 2 and 3, which leaves 0 to mean failure. Callers subtract CSTR_EQUAL
  // to get a signed order.
  return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

int CompareStringA(LCID locale, DWORD flags, LPCSTR string1, int count1, LPCSTR string2, int count2) {
  // Checked here as well as in CompareStringW, because the conversions below already read both
  // strings.
  if (!string1 || !string2 || count1 < -1 || count2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The text is taken as UTF-8 and the count is in bytes.
  const std::u16string a = win32::Utf8ToUtf16(
      std::string_view(string1, count1 == -1 ? std::strlen(string1) : static_cast<std::size_t>(count1)));
  const std::u16string b = win32::Utf8ToUtf16(
      std::string_view(string2, count2 == -1 ? std::strlen(string2) : static_cast<std::size_t>(count2)));
  return CompareStringW(locale, flags, a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()));
}
