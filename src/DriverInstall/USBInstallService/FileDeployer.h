// The installers' folders in one object (the installation medium, the common application-data,
// System32, fonts and printer-driver folders, the install mode, the system flags, the
// magnetic-stripe font lists) with its copy operations; the file copy that retries, and whether
// a port is in use by a print queue.
#pragma once

#include <string>
#include <vector>

#include "win32/WinTypes.h"

class CFileDeployer {
 public:
  // Fills every field. Throws the HRESULT (a 32-bit signed integer) of the first folder lookup
  // that fails.
  CFileDeployer();
  virtual ~CFileDeployer();

  HRESULT GetCommonAppDataFolder();
  HRESULT GetDriverDirectory();
  HRESULT GetFontsFolder();

  // Copies every file and subfolder of the source into the target folder (created when missing;
  // its other files stay). False when the target cannot be made, the source cannot be read or
  // an entry failed (the others are still copied).
  bool CopyFolder(std::u16string sourceFolder, std::u16string targetFolder);
  // The medium's landing page files ("static") into the data folder's "USBLandingPage".
  bool CopyLandingPageFiles();

  std::u16string m_workingFolder;
  std::u16string m_commonAppDataFolder;
  std::u16string m_system32Folder;
  std::u16string m_fontsFolder;
  std::u16string m_driverDirectory;  // the printer-driver directory with "\3"
  LONG m_installMode = 0;
  BYTE m_is64Bit = 0;
  BYTE m_isOtherWindows = 0;
  BYTE m_isWindows8 = 0;
  BYTE m_isWindows10 = 0;
  std::vector<std::u16string> m_magstripeFontNames;
  std::vector<std::u16string> m_legacyMagstripeFontNames;
  std::vector<std::u16string> m_magstripeFontFiles;
  std::vector<std::u16string> m_legacyMagstripeFontFiles;
};

// Copies the file over the target; a read-only target is made writable and the copy tried again
// (three attempts at most, 500 ms after the second). True when the last attempt copied it.
bool CopyFileWithRetry(std::u16string source, std::u16string target);

// True when a print queue's port text holds the name (letter case counting).
bool IsPortInUse(std::u16string portName);
