#include "common/files/LanguageResource.h"

#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "trace/Trace.h"
#include "win32/Locale.h"
#include "win32/Module.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

constexpr char16_t kEnglish[] = u"ENU";
constexpr char16_t kEnglishLibrary[] = u"vlq07enu.dll";
constexpr char16_t kUseSystemLanguage[] = u"Use System Language";

// The code goes into a library's file name that a system service loads, and the settings file is
// writable by users: only three ASCII letters are a code.
bool IsLanguageCode(const std::u16string& code) {
  if (code.size() != 3) return false;
  for (char16_t c : code)
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return false;
  return true;
}

std::u16string ReadLocaleSetting() {
  std::u16string value = kEnglish;
  ReadIniString(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), u"Global", u"Locale", value);
  return value;
}

std::u16string SystemLanguageCode() {
  WCHAR code[4] = {};
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_SABBREVLANGNAME, code, 4) == 0) {
    TRACE_WARNING("GetUiLanguageCode: no language name of the thread's locale (error %u)", GetLastError());
    return kEnglish;
  }
  return code;
}

// A code taken from the setting, or English (traced) when it is none.
std::u16string CheckedCode(const std::u16string& value) {
  if (IsLanguageCode(value)) return value;
  TRACE_WARNING("Locale setting '%s' is not a language code; English is used", win32::Utf16ToUtf8(value).c_str());
  return kEnglish;
}

}  // namespace

std::u16string GetUiLanguageCode() {
  std::u16string value = ReadLocaleSetting();
  if (!win32::EqualIgnoreAsciiCase(value, kUseSystemLanguage)) return CheckedCode(value);
  return SystemLanguageCode();
}

std::u16string GetLanguageDllName() {
  std::u16string code = ReadLocaleSetting();
  code = code == kUseSystemLanguage ? GetUiLanguageCode() : CheckedCode(code);
  if (win32::EqualIgnoreAsciiCase(code, kEnglish)) return kEnglishLibrary;

  std::u16string name = u"vlq07" + code + u".DLL";
  BSTR path = GetDriverFilePath(SysAllocString(name.c_str()));
  // The library is a module: it exists when the module loader finds its file for that path.
  bool exists = path && !win32::ModuleFilePath(path).empty();
  SysFreeString(path);
  return exists ? name : std::u16string(kEnglishLibrary);
}
