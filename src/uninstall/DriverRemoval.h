// The uninstaller's removal of the printer driver: its spooler registration and registry keys,
// the product's printer keys, the published driver packages of the driver and of the printer's
// USB-LAN function, and the driver's files in the system folder and the printer-driver folder.
// A file that cannot be deleted now is left for the machine's next start and sets the caller's
// restart-needed flag. Nothing here stops the removal: every failure is traced.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "win32/Registry.h"
#include "win32/WinTypes.h"

namespace uninstall {

// Removes the driver ("Orvanta" and the queue driver name) from the spooler, its keys under the
// maker's user keys and the driver environment, and the product's printer keys.
void DeleteDriverAndKeys(const std::u16string& queueDriverName, const std::set<std::u16string>& queues);

// Whether a printer key goes with the product: a name beginning with "Orvanta" unless the key's
// "Printer Driver" names a driver other than "Orvanta" and the queue driver name (another
// driver's queue that happens to be named so stays), or a name whose key name (before its first
// comma) is one of the product's queues.
bool IsProductPrinterKey(const std::u16string& name, const std::set<std::u16string>& queues,
                         const std::u16string& queueDriverName);

// Deletes the key at `path` below `key` with all its subkeys; 0 when its parent cannot be opened
// (nothing to delete), else the status of the deletion.
LSTATUS DeleteSubkeyTree(HKEY key, const std::u16string& path);

// Deletes every published INF ("<Windows>\inf\oem<N>.inf") a piece of whose text (read 99
// characters at a time) holds both texts: through "pnputil -f -d" from Windows 6.0 on, else by
// deleting the .inf and its .pnf. The pieces are matched as PublishedInfTextMatches does.
void DeletePublishedInfs(const std::u16string& first, const std::u16string& second);
// Runs " /C pnputil.exe -f -d <name>" for a published INF name (oem<N>.inf only, IsOemInfName).
void DeleteDriverPackageWithPnputil(const std::u16string& publishedInf);

// The printer-driver folder with "\3\" that the entry function read at its start; used when the
// folder cannot be read again when the files go.
void RememberDriverDirectory(const std::u16string& folder);

// Deletes the listed files, the data file, its ".bud" twin and the driver's fixed files from the
// system folder and the printer-driver folder.
void DeleteDriverFiles(const std::u16string& dependentFiles, const std::u16string& dataFile, int* restartNeeded);
// Deletes each listed file from the folder (the protected system files excepted); one that
// cannot be deleted (other than a missing one) is left for the next start and sets the flag.
// Always 1.
int DeleteListedFiles(const std::u16string& folder, std::u16string_view list, int* restartNeeded);

// The names of a driver file list: a name ends at a zero or a blank (space, tab, line feed,
// carriage return); the list ends where a name would begin with a zero. Empty names are skipped,
// and so are names that could leave the folder (a path, a drive or "..") or longer than 259
// characters. A REG_MULTI_SZ list and a single name read alike.
std::vector<std::u16string> SplitDriverFileList(std::u16string_view list);
// Whether the name is one of the 13 system files of the printing system a driver shares, which
// are never deleted (compared without regard to case).
bool IsProtectedDriverFile(std::u16string_view name);

}  // namespace uninstall
