// Fonts loaded into the session (GDI's font resources) over a table of loaded font files per
// machine root (<root>/system/loaded-fonts), shared by every process of the root. A name without
// a folder is a file of the font folder ("C:\Windows\Fonts", SHGetFolderPathW(CSIDL_FONTS)).
// Each load counts: a font loaded twice needs two removals. While a font file is loaded it cannot
// be deleted (DeleteFileW answers ERROR_SHARING_VIOLATION), as the system holds it open.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// The number of fonts added (1), or 0 with ERROR_FILE_NOT_FOUND when there is no such file.
int AddFontResourceW(LPCWSTR lpFileName);
// TRUE when a load of the file was undone; FALSE with ERROR_FILE_NOT_FOUND when it is not loaded.
BOOL RemoveFontResourceW(LPCWSTR lpFileName);

namespace win32 {
// Whether the file (a path of this machine, as win32::MapPath gives it) is a loaded font.
bool IsLoadedFontFile(const std::string& mappedPath);
}  // namespace win32
