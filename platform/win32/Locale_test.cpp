/*
 * Exercises the locale functions through their public calls: the language taken from the
 * environment, locale information, date and time pictures, and string comparison. Small helpers
 * call a function with a fixed buffer and turn a zero return into the text "<fail>", so most cases
 * are one comparison of strings, and GetLastError is read right after a failing call. Tests whose
 * result depends on the user's language first construct a LocaleEnvironment, because the variables
 * belong to the whole process; the others name their LCID or check results that do not vary with
 * the language.
 */
#include "win32/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "win32/WinError.h"

namespace {

// Sets the locale variables for one test and puts them back after it.
class LocaleEnvironment {
 public:
  // Saves and clears all three variables, so a test starts with nothing set whatever the machine's
  // own locale is.
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, since the pointer from getenv need not survive a
      // change of the environment. nullopt records "was not set", which is different from set but
      // empty.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
  }
  // A variable that was absent is removed again instead of being left behind as an empty one.
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // The last argument 1 lets a test replace a value it set earlier, as VariablesInTheirOrder does
  // with LC_ALL.
  void Set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::optional<std::string>> saved_;
};

std::u16string Info(LCID locale, LCTYPE type) {
  WCHAR buffer[64] = {};
  return GetLocaleInfoW(locale, type, buffer, 64) ? std::u16string(buffer) : u"<fail>";
}

// wDayOfWeek stays 0, which is Sunday in a SYSTEMTIME. The weekday names expected in DateText
// (Monday for 14 December 2026) therefore have to be worked out from the date, not read from that
// field.
SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
  SYSTEMTIME st{};
  st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s;
  return st;
}

// A null format leaves the choice of picture to the flags and the locale.
std::u16string Date(LCID locale, DWORD flags, const SYSTEMTIME& st, const char16_t* format = nullptr) {
  WCHAR buffer[80] = {};
  return GetDateFormatW(locale, flags, &st, format, buffer, 80) ? std::u16string(buffer) : u"<fail>";
}

std::u16string TimeText(LCID locale, DWORD flags, const SYSTEMTIME& st, const char16_t* format = nullptr) {
  WCHAR buffer[80] = {};
  return GetTimeFormatW(locale, flags, &st, format, buffer, 80) ? std::u16string(buffer) : u"<fail>";
}

}  // namespace

TEST(Locale, LanguageFromTheLocaleEnvironment) {
  const struct {
    const char* lang;
    const char16_t* code;
    LCID lcid;
  } cases[] = {
      {"de_DE.UTF-8", u"DEU", 0x0407}, {"en_US.UTF-8", u"ENU", 0x0409}, {"en_GB.UTF-8", u"ENG", 0x0809},
      {"fr_FR", u"FRA", 0x040C},       {"fr_CA.UTF-8", u"FRC", 0x0C0C}, {"it_IT@euro", u"ITA", 0x0410},
      {"es_ES.UTF-8", u"ESN", 0x0C0A}, {"pt_BR.UTF-8", u"PTB", 0x0416}, {"pt_PT.UTF-8", u"PTG", 0x0816},
      {"nl_NL.UTF-8", u"NLD", 0x0413}, {"ja_JP.UTF-8", u"JPN", 0x0411}, {"ko_KR.UTF-8", u"KOR", 0x0412},
      {"zh_CN.UTF-8", u"CHS", 0x0804}, {"zh_TW.UTF-8", u"CHT", 0x0404}, {"ru_RU.UTF-8", u"RUS", 0x0419},
      {"pl_PL.UTF-8", u"PLK", 0x0415}, {"sv_SE.UTF-8", u"SVE", 0x041D}, {"da_DK.UTF-8", u"DAN", 0x0406},
      {"fi_FI.UTF-8", u"FIN", 0x040B}, {"nb_NO.UTF-8", u"NOR", 0x0414}, {"no_NO", u"NOR", 0x0414},
      {"cs_CZ.UTF-8", u"CSY", 0x0405}, {"hu_HU.UTF-8", u"HUN", 0x040E}, {"tr_TR.UTF-8", u"TRK", 0x041F},
      {"de", u"DEU", 0x0407},           // the language's main country
      {"de_BE.UTF-8", u"DEU", 0x0407},  // an unknown country of a known language
      {"C", u"ENU", 0x0409},           {"POSIX", u"ENU", 0x0409},       {"C.UTF-8", u"ENU", 0x0409},
      {"xx_YY.UTF-8", u"ENU", 0x0409},
  };
  for (const auto& c : cases) {
    // Constructed inside the loop, so each row starts with cleared variables and the old values
    // are back before the next row.
    LocaleEnvironment env;
    env.Set("LANG", c.lang);
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME), c.code) << c.lang;
    // Equals the user's locale only while this thread has no override, so a test that calls
    // SetThreadLocale has to undo it.
    EXPECT_EQ(Info(GetThreadLocale(), LOCALE_SABBREVLANGNAME), c.code) << c.lang;
    EXPECT_EQ(GetUserDefaultLCID(), c.lcid) << c.lang;
    EXPECT_EQ(GetUserDefaultUILanguage(), static_cast<LANGID>(c.lcid)) << c.lang;
  }
}

TEST(Locale, VariablesInTheirOrder) {
  {
    LocaleEnvironment env;
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME), u"ENU");  // nothing set
  }
  {
    LocaleEnvironment env;
    env.Set("LANG", "fr_FR.UTF-8");
    env.Set("LC_MESSAGES", "de_DE.UTF-8");
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME), u"DEU");
    // LC_ALL now wins over both variables set before it. Emptying it below brings back LC_MESSAGES
    // (German), not LANG (French).
    env.Set("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME), u"JPN");
    env.Set("LC_ALL", "");  // empty counts as not set
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME), u"DEU");
  }
}

TEST(Locale, LocaleInformation) {
  EXPECT_EQ(Info(0x0407, LOCALE_SABBREVLANGNAME), u"DEU");
  EXPECT_EQ(Info(0x0407, LOCALE_SNAME), u"de-DE");
  EXPECT_EQ(Info(0x0407, LOCALE_SISO639LANGNAME), u"de");
  EXPECT_EQ(Info(0x0407, LOCALE_SISO3166CTRYNAME), u"DE");
  EXPECT_EQ(Info(0x0407, LOCALE_ILANGUAGE), u"0407");
  EXPECT_EQ(Info(0x0407, LOCALE_SENGLANGUAGE), u"German");
  EXPECT_EQ(Info(0x0007, LOCALE_SABBREVLANGNAME), u"DEU");  // a language without its country
  // The override flag is the top bit of the type and must not disturb which value is looked up.
  EXPECT_EQ(Info(0x0409, LOCALE_SABBREVLANGNAME | LOCALE_NOUSEROVERRIDE), u"ENU");
  EXPECT_EQ(Info(LOCALE_INVARIANT, LOCALE_SABBREVLANGNAME), u"IVL");

  // The size protocol: the code and its terminator are 4 characters.
  WCHAR code[4];
  EXPECT_EQ(GetLocaleInfoW(0x040C, LOCALE_SABBREVLANGNAME, nullptr, 0), 4);
  EXPECT_EQ(GetLocaleInfoW(0x040C, LOCALE_SABBREVLANGNAME, code, 4), 4);
  EXPECT_EQ(std::u16string(code), u"FRA");
  // Three characters hold "FRA" but not its terminator, so the call fails instead of cutting the
  // text.
  EXPECT_EQ(GetLocaleInfoW(0x040C, LOCALE_SABBREVLANGNAME, code, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetLocaleInfoW(0x1234, LOCALE_SABBREVLANGNAME, code, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLocaleInfoW(0x0409, 0x7777, code, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

TEST(Locale, ThreadLocaleOverridesOnlyItsThread) {
  LocaleEnvironment env;
  env.Set("LANG", "en_US.UTF-8");
  ASSERT_TRUE(SetThreadLocale(0x0410));
  EXPECT_EQ(GetThreadLocale(), 0x0410u);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  EXPECT_FALSE(SetThreadLocale(0x1234));
  // Ends the override. Later tests on this thread that read GetThreadLocale would otherwise still
  // see Italian.
  ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
}

TEST(Locale, DateText) {
  const SYSTEMTIME st = Time(2026, 12, 14, 23, 47, 23);
  EXPECT_EQ(Date(0x0409, DATE_SHORTDATE, st), u"12/14/2026");
  // Flags of 0 give the same text as DATE_SHORTDATE.
  EXPECT_EQ(Date(0x0409, 0, st), u"12/14/2026");
  EXPECT_EQ(Date(0x0409, DATE_LONGDATE, st), u"Monday, December 14, 2026");
  EXPECT_EQ(Date(0x0407, DATE_SHORTDATE, st), u"14.12.2026");
  EXPECT_EQ(Date(0x0809, DATE_SHORTDATE, st), u"14/12/2026");
  EXPECT_EQ(Date(0x0411, DATE_SHORTDATE, st), u"2026/12/14");
  const SYSTEMTIME early = Time(2027, 3, 5, 0, 0, 0);
  const struct {
    const char16_t* picture;
    const char16_t* expected;
  } pictures[] = {
      {u"d/M/yy", u"5/3/27"},
      {u"dd.MM.yyyy", u"05.03.2027"},
      {u"ddd, MMM d", u"Fri, Mar 5"},
      {u"dddd d MMMM yyyy", u"Friday 5 March 2027"},
      {u"'day' d 'of' MMMM", u"day 5 of March"},
      {u"d' o''clock'", u"5 o'clock"},
      {u"yyyy''MM", u"2027'03"},
      {u"gg yyyy", u"A.D. 2027"},
  };
  // Two quotes in a row give one quote character both inside quoted text (d' o''clock' is "5
  // o'clock") and outside it (yyyy''MM is "2027'03").
  for (const auto& p : pictures) EXPECT_EQ(Date(0x0409, 0, early, p.picture), p.expected);

  EXPECT_EQ(Date(0x0409, DATE_SHORTDATE, early, u"d"), u"<fail>");  // a picture and a form
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // 2026 is not a leap year, so 29 February is refused; 2028 is one and the same day formats.
  EXPECT_EQ(Date(0x0409, 0, Time(2026, 2, 29, 0, 0, 0)), u"<fail>");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Date(0x0409, 0, Time(2028, 2, 29, 0, 0, 0)), u"2/29/2028");
}

TEST(Locale, TimeText) {
  const struct {
    WORD hour, minute, second;
    const char16_t* expected;
  } english[] = {
      {0, 5, 9, u"12:05:09 AM"},
      {12, 30, 0, u"12:30:00 PM"},
      {13, 0, 0, u"1:00:00 PM"},
      {23, 47, 23, u"11:47:23 PM"},
  };
  // The 12-hour clock shows hours 0 and 12 both as 12, told apart only by the marker; 13 becomes
  // 1.
  for (const auto& e : english)
    EXPECT_EQ(TimeText(0x0409, 0, Time(2026, 1, 1, e.hour, e.minute, e.second)), e.expected);
  const SYSTEMTIME st = Time(2026, 12, 14, 23, 47, 3);
  EXPECT_EQ(TimeText(0x0407, 0, st), u"23:47:03");
  // Dropping the seconds also drops the separator before them, while the AM/PM marker stays.
  EXPECT_EQ(TimeText(0x0409, TIME_NOSECONDS, st), u"11:47 PM");
  EXPECT_EQ(TimeText(0x0409, TIME_NOMINUTESORSECONDS, st), u"11 PM");
  EXPECT_EQ(TimeText(0x0409, TIME_NOTIMEMARKER, st), u"11:47:03");
  // Forcing 24 hours on an English picture also removes the marker.
  EXPECT_EQ(TimeText(0x0409, TIME_FORCE24HOURFORMAT, st), u"23:47:03");
  EXPECT_EQ(TimeText(0x0409, 0, st, u"HH'h'mm"), u"23h47");
  // A single t gives just the first letter of the marker.
  EXPECT_EQ(TimeText(0x0409, 0, st, u"h:mm t"), u"11:47 P");
  SYSTEMTIME bad = st;
  // Hours run from 0 to 23, so 24 is refused and not taken as midnight.
  bad.wHour = 24;
  EXPECT_EQ(TimeText(0x0409, 0, bad), u"<fail>");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Locale, DateAndTimeSizeProtocolAndTheCurrentTime) {
  const SYSTEMTIME st = Time(2026, 12, 14, 23, 47, 23);
  // "12/14/2026" is 10 characters, 11 with the terminator, so the buffer of 10 below is one short.
  EXPECT_EQ(GetDateFormatW(0x0409, 0, &st, nullptr, nullptr, 0), 11);
  WCHAR small[10];
  EXPECT_EQ(GetDateFormatW(0x0409, 0, &st, nullptr, small, 10), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Without a date, today's (read through the clock).
  WCHAR date[48];
  WCHAR time[48];
  // Today's text changes from run to run, so only success is checked.
  EXPECT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, 48), 0);
  EXPECT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, 48), 0);
}

TEST(Locale, CompareString) {
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abc", -1, u"abc", -1), CSTR_EQUAL);
  // The order is by code unit: 'a' (0x61) comes after 'A' (0x41).
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abc", -1, u"ABC", -1), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"abc", -1, u"ABC", -1), CSTR_EQUAL);
  // The count of 3 cuts "abcdef" down to "abc" before the comparison.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abcdef", 3, u"abc", -1), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"ab", -1, u"abc", -1), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"abc", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Locale, CompareStringAnsi) {
  struct Case {
    const char* a;
    int countA;
    const char* b;
    DWORD flags;
    int expected;
  };
  // In the last row each undecodable byte becomes U+FFFD, which sorts above 'u' (0x75), so the
  // result is greater and not an error.
  const Case cases[] = {
      {"network", -1, "NETWORK", NORM_IGNORECASE, CSTR_EQUAL},
      {"PrinterName", -1, "printername", NORM_IGNORECASE, CSTR_EQUAL},
      {"network", -1, "NETWORK", 0, CSTR_GREATER_THAN},
      {"net", -1, "network", NORM_IGNORECASE, CSTR_LESS_THAN},  // whole strings, not a prefix
      {"networkx", 7, "network", NORM_IGNORECASE, CSTR_EQUAL},  // a byte count
      {"", -1, "usb", NORM_IGNORECASE, CSTR_LESS_THAN},
      {"\xff\xfe", -1, "usb", NORM_IGNORECASE, CSTR_GREATER_THAN},  // bytes that are not text
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, c.flags, c.a, c.countA, c.b, -1), c.expected) << c.a << " " << c.b;
  EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, nullptr, -1, "usb", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
