#include "common/files/LanguageResource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/files/ConfigFile.h"
#include "common/files/DriverFileFolder_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

// The driver's file folder of the default driver directory, under the machine root.
// Installs a language library as the installer does: a copy of the English module under the
// library's module file name.
void InstallLibrary(const std::string& code) {
  ASSERT_TRUE(win32::CreateFolders(DriverFileFolder()));
  std::filesystem::copy_file(testsupport::BinaryFolder() + "/libvlq07enu.so",
                             DriverFileFolder() + "/libvlq07" + code + ".so",
                             std::filesystem::copy_options::overwrite_existing);
}

void RemoveLibrary(const std::string& code) { std::remove((DriverFileFolder() + "/libvlq07" + code + ".so").c_str()); }

// Sets "Locale" of [Global] in PrinterSettings.ini (in the configuration folder the installer
// makes), or removes the file.
void SetLocale(const std::optional<std::u16string>& value) {
  std::u16string path = GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS);
  std::filesystem::path file = win32::MapPath(path);
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::remove(file);
  if (value) WriteIniString(path, u"Global", u"Locale", *value);
}

// Runs with the process's locale environment set to a language, and puts it back.
class LocaleEnvironment {
 public:
  explicit LocaleEnvironment(const char* locale) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      ::setenv(name, locale, 1);
    }
  }
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(LanguageResource, SelectionFallsBackToEnglish) {
  struct Case {
    std::optional<std::u16string> locale;  // none: no settings file
    const char* system;                    // the process's locale environment
    bool deuLibrary, fraLibrary;
    std::u16string code, library;
  };
  const std::u16string enu = u"vlq07enu.dll";
  for (const Case& c : {
           Case{std::nullopt, "de_DE.UTF-8", true, true, u"ENU", enu},
           Case{u"FRA", "de_DE.UTF-8", true, true, u"FRA", u"vlq07FRA.DLL"},
           Case{u"FRA", "de_DE.UTF-8", true, false, u"FRA", enu},
           Case{u"enu", "de_DE.UTF-8", true, true, u"enu", enu},
           Case{u"", "de_DE.UTF-8", true, true, u"ENU", enu},
           Case{u"Use System Language", "de_DE.UTF-8", true, false, u"DEU", u"vlq07DEU.DLL"},
           Case{u"Use System Language", "de_DE.UTF-8", false, false, u"DEU", enu},
           Case{u"Use System Language", "C", true, true, u"ENU", enu},
           // Another letter case is the system's language for the code, but no library name.
           Case{u"use system language", "de_DE.UTF-8", true, true, u"DEU", enu},
           // Anything but three letters is English: the code becomes part of a file name.
           Case{u"..\\..\\x", "de_DE.UTF-8", true, true, u"ENU", enu},
           Case{u"../x", "de_DE.UTF-8", true, true, u"ENU", enu},
           Case{u"ENUX", "de_DE.UTF-8", true, true, u"ENU", enu},
           Case{u"D1U", "de_DE.UTF-8", true, true, u"ENU", enu},
       }) {
    SetLocale(c.locale);
    if (c.deuLibrary)
      InstallLibrary("DEU");
    else
      RemoveLibrary("DEU");
    if (c.fraLibrary)
      InstallLibrary("FRA");
    else
      RemoveLibrary("FRA");
    LocaleEnvironment system(c.system);
    std::string what = c.locale ? win32::Utf16ToUtf8(*c.locale) : "<no file>";
    EXPECT_EQ(GetUiLanguageCode(), c.code) << what;
    EXPECT_EQ(GetLanguageDllName(), c.library) << what;
  }
}

TEST(LanguageResource, EveryCallReadsTheSettingAgain) {
  InstallLibrary("FRA");
  SetLocale(u"FRA");
  EXPECT_EQ(GetLanguageDllName(), u"vlq07FRA.DLL");
  WriteIniString(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), u"Global", u"Locale", u"ENU");
  EXPECT_EQ(GetLanguageDllName(), u"vlq07enu.dll");
  EXPECT_EQ(GetUiLanguageCode(), u"ENU");
}
