// The TrueType faces that text on a device context is drawn with: a face name is looked up in the
// machine's font folder ("c:\Windows\Fonts", each file registered under HKLM
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Fonts" as "<face> (TrueType)" = "<file name>"),
// then through fontconfig, whose aliases give metric-compatible faces for the common Windows
// faces ("Arial", "Courier New"). Metrics come from the file through FreeType.
#pragma once

#include <string>
#include <string_view>

#include "win32/WinTypes.h"

namespace imaging {

inline constexpr char16_t kFontsKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
inline constexpr char16_t kFontFolder[] = u"c:\\Windows\\Fonts";

struct FontChoice {
  std::string file;  // the font file (a path of this machine)
  bool simulateBold = false;
  bool simulateItalic = false;
};

// The file for the face in that weight and slant; false (ERROR_FILE_NOT_FOUND) when neither the
// font folder nor fontconfig has a face. A face whose file is not bold (italic) where bold
// (italic) is asked is drawn with the style simulated.
bool FindFontFile(std::u16string_view face, bool bold, bool italic, FontChoice& choice);

// Installs a font as the font folder holds it: the file copied there under `fileName` (a bare
// file name) and registered as "<face> (TrueType)". ERROR_SUCCESS, ERROR_INVALID_NAME for a file
// name with a path in it, or the error of the copy or the registry.
DWORD InstallFontFile(const std::string& source, std::u16string_view fileName, std::u16string_view face);

// A face's metrics in font design units, as GDI reads them (the OS/2 table's Windows ascent and
// descent; the horizontal header's where the table is missing).
struct FontMetrics {
  double unitsPerEm = 2048;
  double ascent = 0;
  double descent = 0;  // positive
  double lineGap = 0;
};

// False when FreeType cannot read the file as a font.
bool ReadFontMetrics(const std::string& file, FontMetrics& metrics);

// The advance of the text, in pixels at that em size (the file's horizontal advances).
double TextAdvance(const std::string& file, double emPixels, std::u16string_view text);

}  // namespace imaging
