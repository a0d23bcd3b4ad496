// Where the driver's files lie, and the questions the deliverables ask of a print queue: is it
// pooled, does it talk to a bidirectional device, is its name a network name. Also the one place
// where the driver publishes printer properties into the directory service.
#pragma once

#include <string>
#include <vector>

#include "com/OleAuto.h"
#include "com/Stream.h"
#include "spooler/winspool.h"
#include "win32/WinTypes.h"

// The full path of a file in the driver's file folder: the spooler's printer-driver directory,
// "3", the name ("...\spool\drivers\x64\3\vlq07ui.dll"). Takes over `fileName` and frees it. Null
// when the spooler cannot name its driver directory. The caller frees the result.
BSTR GetDriverFilePath(BSTR fileName);

// %ProgramData%\Mirelda\Orvanta\PrinterSettings.ini; empty when the common application-data
// folder is not known.
std::u16string GetPrinterSettingsFilePath();

// True when the path names an existing file or folder.
bool FileExists(const std::u16string& path);

// True when the folder holds a file (not a folder, not a name beginning with '.') whose name
// equals one of `names` without regard to letter case.
bool FolderContainsAnyFile(const std::u16string& folder, const std::vector<std::u16string>& names);

// Seeks the stream to its start; a failure is traced and returned.
HRESULT RewindStream(IStream* stream);

// True when the queue prints to more than one port (its port list holds a comma).
bool IsPrinterPooled(HANDLE printer);

// True unless the queue is known to lack a bidirectional device: false for the null port and
// for ports that print into .zip or .xps files, else the queue's bidi attribute. A queue that
// cannot be opened or read counts as bidirectional. Takes over `printerName` and frees it.
bool IsBidiPrinter(BSTR printerName);

// True when the name begins with two backslashes.
bool IsUncPrinterName(const std::u16string& printerName);

// The queue's level-2 information in a zero-filled global memory block (the caller frees it with
// GlobalFree), or null.
PRINTER_INFO_2W* GetPrinterInfo2(HANDLE printer);

// Publishes the medium and the highest resolution of the printer as the directory-service
// properties "printMediaReady" and "printMaxResolutionSupported" (printer data key "DsDriver").
// Failures are traced, never reported.
void PublishDsDriverProperties(DWORD printEngineKind, const std::u16string& printerName, bool color600x600,
                               bool mono600x600);
