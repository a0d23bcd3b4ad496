// Test support of the landing page tests: landing folders in the test's machine root and the
// process-wide translation state put back as the program starts it.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "Translations.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"

namespace landing_test {

// Where the service finds the landing folder: the common application-data folder's
// "Mirelda\Orvanta\USBLandingPage".
inline const std::string kLandingFolder = "C:\\ProgramData\\Mirelda\\Orvanta\\USBLandingPage";
inline const std::string kLandingPagePath = kLandingFolder + "\\html\\landing_page.html";

// Copies the landing files of the build tree into the machine root's landing folder, replacing
// what an earlier test left there, and returns the landing folder (a Windows path).
inline std::string InstallShippedLandingFiles() {
  namespace fs = std::filesystem;
  const fs::path target = win32::MapPath(kLandingFolder);
  fs::remove_all(target);
  fs::create_directories(target.parent_path());
  fs::copy(VLQ07_LANDING_STATIC_DIR, target, fs::copy_options::recursive);
  return kLandingFolder;
}

// The shipped file of the build tree at the relative path ("xliff/de.xliff").
inline std::string ShippedFile(const std::string& relative) {
  return std::string(VLQ07_LANDING_STATIC_DIR) + "/" + relative;
}

// Writes the bytes to the file, creating its folders.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// An XLIFF file of one locale with the units (key, target text) in order.
inline std::string XliffDocument(const std::string& locale,
                                 std::initializer_list<std::pair<std::string, std::string>> units) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xliff version=\"1.2\">\n <file target-language=\"" +
                    locale + "\">\n  <body>\n";
  for (const auto& [key, text] : units)
    xml += "   <trans-unit resname=\"" + key + "\"><source>x</source><target>" + text + "</target></trans-unit>\n";
  xml += "  </body>\n </file>\n</xliff>\n";
  return xml;
}

// sharedTranslations and currentLocale as at program start.
inline void ResetSharedTranslations() {
  std::lock_guard<std::mutex> lock(usb_web_proxy::translationMutex);
  usb_web_proxy::sharedTranslations = {{"en", usb_web_proxy::TextsOf(usb_web_proxy::ERROR_PAGE_TEXTS)}};
  usb_web_proxy::currentLocale = "en";
}

inline void SetCurrentLocale(const std::string& locale) {
  std::lock_guard<std::mutex> lock(usb_web_proxy::translationMutex);
  usb_web_proxy::currentLocale = locale;
}

}  // namespace landing_test
