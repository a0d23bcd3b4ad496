// Module version information: the reader of a module's version block, the comparison of dotted
// version numbers ("5.3.0.12"), and the monitor's check that the user-interface plug-in in the
// driver's file folder comes from the same build.
#pragma once

#include <memory>
#include <string>

#include "win32/WinTypes.h"

class CFileVersionInfo {
 public:
  CFileVersionInfo() = default;
  ~CFileVersionInfo();
  CFileVersionInfo(const CFileVersionInfo&) = delete;
  CFileVersionInfo& operator=(const CFileVersionInfo&) = delete;

  // Reads the module's whole version block and its first translation ("040904b0": language, then
  // code page, as "%04x%04x"). False (traced) when the module has no version block or cannot be
  // read; a block without a translation table loads but keeps the earlier key.
  bool Load(std::string modulePath);

  // The named text of the string table of the translation key ("FileVersion", ...); empty when
  // it is absent or nothing is loaded.
  std::string QueryString(std::string name);

  // True when the FileVersion of the loaded monitor module "vlq07mon.dll" equals the
  // ProductVersion of "vlq07ui.dll" in the driver's file folder (CompareVersionNumbers).
  bool IsUiVersionMatchingMonitor();

 private:
  std::unique_ptr<BYTE[]> versionData_;
  std::string translationKey_;
};

// The "ProductVersion" text of the module's version block, found by searching the block's text;
// empty when the module or the text is missing.
std::string GetProductVersion(std::string modulePath);

// 1 when the first version number is greater, -1 when smaller, 0 when equal. Parts are compared
// from the left; a missing part counts 0, so 1.2 equals 1.2.0. A part is valued character by
// character (value * 10 + character - '0'), held within +-10^17 so that very long parts cannot
// overflow; parts beyond that bound compare equal.
int CompareVersionNumbers(std::string first, std::string second);
