// The package's data on the machine: the data folder under the common application-data folder
// with its bitmap, sample and image subfolders, the card-image folder "C:\CardPrinter" with its
// own access rules, the sample and image files from the installation medium, the Start-menu
// shortcut of the uninstaller, the language choice in the printer settings file, and the removal
// of the old programs and program folders from the data folder on an upgrade.
#pragma once

#include <string>

#include "FileDeployer.h"
#include "win32/WinTypes.h"

// The access rules "C:\CardPrinter" is created with.
inline const std::u16string kCardPrinterFolderSddl = u"D:(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)";

// The data folder: the common application-data folder + "\Mirelda\" + "Orvanta".
std::u16string DataFolderOf(const CFileDeployer& deployer);

// Creates "\Mirelda\", the data folder, then (while every creation succeeds) "\Bitmaps", its four
// resolution folders, "\SampleINI", "\SampleImages" and "\StaticImages"; folders already there
// are left as they are.
bool CreateDataFolders(const CFileDeployer& deployer);

// Creates "C:\CardPrinter" with kCardPrinterFolderSddl; true at once when it is already a folder.
bool CreateCardPrinterFolder();

// Copies the medium's "\AutoPlay\Images" data: the attribution table, the sample INI files, the
// sample images, the bitmaps of the four resolutions, the card images (CopyCardImages) and the
// sample-card archive when the card-image folder lacks it. The result is that of the card images,
// or of the archive's copy when it was made.
bool CopyUserSettingsFolder(const CFileDeployer& deployer);

// Creates the card-image folder when missing and copies the medium's "CRD*.BMP" that it lacks;
// card images already there stay.
bool CopyCardImages(const CFileDeployer& deployer);

// Copies every file (not folder) the pattern finds in the source folder into the target folder,
// over existing files; both folders end with a backslash. The result of the last copy; true when
// the pattern finds nothing.
bool CopyMatchingFiles(std::u16string pattern, std::u16string sourceFolder, std::u16string targetFolder);
// The same, leaving files the target already has (they count as done); false when the pattern
// finds nothing.
bool CopyMissingMatchingFiles(std::u16string pattern, std::u16string sourceFolder, std::u16string targetFolder);

// The uninstaller's shortcut "\Orvanta Uninstall.lnk" in the all-users Start menu's "\Orvanta".
bool CreateStartMenuEntries(const CFileDeployer& deployer);

// Saves a shell link to the target with the working folder and the description; the first
// failing HRESULT.
HRESULT CreateShortcut(std::u16string target, std::u16string linkFile, std::u16string workingFolder,
                       std::u16string description);

// On an upgrade: deletes the data folder's own ".exe" and ".dll" files (the extension as written)
// and empties and removes its "\network", "\Service" and "\usb" folders. Failures are traced.
// Always true.
bool RemoveOldFiles(const CFileDeployer& deployer);

// Deletes everything in the folder (not the folder), read-only files too, skipping names that
// begin with ".". An entry that is a link (FILE_ATTRIBUTE_REPARSE_POINT: a symbolic link here, a
// junction on Windows) is removed itself and never entered, and a folder handed in that is a link
// is not emptied: the installers run as administrator over folders users may create entries in.
void DeleteFolderContents(std::u16string folder);

// Writes "Locale" = "Use System Language" into section "Global" of the printer settings file, and
// "PreferredLanguage" = "FRC" on a French (Canada) system.
void WriteLanguageSettings();
// The thread locale's three-letter language abbreviation ("ENU" when it cannot be read).
std::u16string GetSystemLanguageAbbreviation();
