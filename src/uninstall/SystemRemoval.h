// The uninstaller's removal of the services, the files the installers put into the system
// folder, the data folder, the shortcuts and Start-menu folders, and what the maker's sibling
// card-printer driver left behind (its USB-LAN service key, shortcuts, data folder, uninstaller
// and magnetic-stripe fonts). Every step traces what fails and goes on; what cannot go now is
// registered for deletion at the next start.
#pragma once

#include <string>

namespace uninstall {

// Removes the USB web proxy service through its own program ("-u"), when the driver folder holds
// it, then stops and deletes the USB install service and the USB watcher service with "sc".
void StopAndDeleteServices();
// Deletes the USB install service's key and the maker's whole "SOFTWARE\Mirelda" key.
void DeleteServiceKeys();

// Deletes "vlq07coi.dll" from the system folder and "vlq07coi.dll", "vlq07bdblan.sys",
// "vlq07mDNSResponder.exe" and "vlq07USBInstallSvc.exe" from its "drivers" folder; a file that
// cannot go is registered for deletion at the next start.
void DeleteSystemFiles();

// Deletes the sibling's "TessalyUSBLan" service key (the restart flag becomes 1 when it went) and
// removes the present USB devices described as "Orvanta High Speed USB Connection".
void RemoveSiblingUsbLanService(int* restartNeeded);

// Empties and removes the product's data folder, then its maker folder when that is empty.
void RemoveDataFolder();

// Deletes the desktop shortcuts and registers the sibling's Start-menu folder, uninstaller and
// data folders for deletion at the next start.
void RemoveShortcutsAndFolders();
// Deletes the file named by the environment variable's value followed by the relative path;
// 0 when it went, else the error (ERROR_ENVVAR_NOT_FOUND when the variable is not set).
int DeleteFileInEnvFolder(const std::u16string& relativePath, const std::u16string& variableName);
// Appends "\Selvane Printers" to the path when that folder exists, else "\Tessalys"; 0 on
// success, ERROR_INSUFFICIENT_BUFFER when the path would not fit in 260 characters.
int GetSiblingStartMenuFolder(std::u16string& path);

// Releases and deletes the sibling's four magnetic-stripe fonts, and tells the windows that the
// fonts changed when the last font's step succeeded.
void RemoveMagstripeFonts();

}  // namespace uninstall
