/*
 * Turns a face name with a weight and slant into a font file, and reads design metrics and text
 * widths out of such a file. FindFontFile tries the registered fonts first and fontconfig second;
 * the path it yields is what callers hand to ReadFontMetrics and TextAdvance. Fontconfig and
 * FreeType calls run under FontLock, which is not recursive, so a function holding it must not
 * call another one here that takes it. Faces are opened and closed within a call; what stays for
 * the process is the fontconfig configuration and the FreeType library.
 */
#include "imaging/FontFiles.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <mutex>

#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace imaging {
namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The registered file of the face in the machine's font folder ("<face> (TrueType)" or
// "(OpenType)"), or empty.
std::string RegisteredFontFile(std::u16string_view face) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFontsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::string found;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD nameLength = 256;
    WCHAR data[260];
    DWORD dataBytes = sizeof data - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status =
        RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // An entry that does not fit the buffers fails here and is passed over, as is one that is not
    // a plain string.
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    std::u16string valueName(name, nameLength);
    // The search runs from the end, so just the last bracket is cut: "Foo (Bar) (TrueType)" is
    // compared as "Foo (Bar)". A name without a bracket is compared whole.
    const std::size_t paren = valueName.rfind(u" (");
    if (paren != std::u16string::npos) valueName.resize(paren);
    if (!win32::EqualIgnoreCaseOrdinal(valueName, face)) continue;
    std::u16string file(data, wcsnlen(data, dataBytes / sizeof(WCHAR)));
    // A bare file name lies in the font folder; no value may lead out of it.
    if (file.empty() || file.find(u'\\') != std::u16string::npos || file.find(u'/') != std::u16string::npos ||
        file == u"." || file == u"..")
      continue;
    found = win32::MapPath(std::u16string(kFontFolder) + u"\\" + file);
    // A registration whose file is missing does not end the search; the path is cleared so that a
    // later entry can match, or the result stays empty.
    if (IsFile(found)) break;
    found.clear();
  }
  RegCloseKey(key);
  return found;
}

// Never destroyed, so it can still be locked while static objects are being torn down.
std::mutex& FontLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

bool FontconfigFile(std::u16string_view face, bool bold, bool italic, FontChoice& choice) {
  std::lock_guard guard(FontLock());
  // Loaded once, under the lock. A failed load stays null and later calls return false without
  // trying again.
  static FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return false;
  const std::string family = win32::Utf16ToUtf8(face);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions must come before the match: the first applies the configured aliases, the
  // second fills in what the pattern leaves open. FcFontMatch then gives the nearest font, which
  // may belong to another family than the one asked for.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    // The string belongs to the match pattern, so it is copied before the pattern is destroyed.
    choice.file = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    // A style is simulated when it was asked for and the match lacks it. A match without a weight
    // or slant entry counts as regular and upright.
    choice.simulateBold = bold && weight < FC_WEIGHT_BOLD;
    choice.simulateItalic = italic && slant == FC_SLANT_ROMAN;
  }
  FcPatternDestroy(match);
  return ok;
}

// One FreeType library for the process; faces are opened per call (the files are small).
FT_Library Library() {
  // Callers hold FontLock, because opening and closing faces on one shared library must not
  // overlap.
  static FT_Library library = [] {
    FT_Library made = nullptr;
    return FT_Init_FreeType(&made) == 0 ? made : nullptr;
  }();
  return library;
}

}  // namespace

bool FindFontFile(std::u16string_view face, bool bold, bool italic, FontChoice& choice) {
  choice = {};
  std::string registered = RegisteredFontFile(face);
  if (!registered.empty()) {
    FontChoice own{registered, bold, italic};
    // The registered file's own style decides what is simulated.
    std::lock_guard guard(FontLock());
    // The guard ends with this block, before FontconfigFile locks the same mutex. A registered
    // file that FreeType cannot open falls through to fontconfig.
    FT_Face ft = nullptr;
    if (Library() && FT_New_Face(Library(), registered.c_str(), 0, &ft) == 0) {
      own.simulateBold = bold && !(ft->style_flags & FT_STYLE_FLAG_BOLD);
      own.simulateItalic = italic && !(ft->style_flags & FT_STYLE_FLAG_ITALIC);
      FT_Done_Face(ft);
      choice = own;
      return true;
    }
  }
  if (FontconfigFile(face, bold, italic, choice)) return true;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

DWORD InstallFontFile(const std::string& source, std::u16string_view fileName, std::u16string_view face) {
  if (fileName.empty() || fileName.find_first_of(u"\\/:") != std::u16string_view::npos || fileName == u"." ||
      fileName == u"..")
    return ERROR_INVALID_NAME;
  const std::string folder = win32::MapPath(std::u16string(kFontFolder));
  if (!win32::CreateFolders(folder)) return ERROR_PATH_NOT_FOUND;
  std::error_code ec;
  // The copy comes before the registration, so a failed copy registers nothing. A file already
  // there under that name is replaced.
  std::filesystem::copy_file(source, folder + "/" + win32::Utf16ToUtf8(fileName),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? ERROR_FILE_NOT_FOUND : ERROR_WRITE_FAULT;
  const std::u16string value = std::u16string(face) + u" (TrueType)";
  const std::u16string data(fileName);
  // The registry counts bytes and includes the terminating null, hence the one added to the
  // length.
  return static_cast<DWORD>(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kFontsKey, value.c_str(), REG_SZ, data.c_str(),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR))));
}

bool ReadFontMetrics(const std::string& file, FontMetrics& metrics) {
  std::lock_guard guard(FontLock());
  FT_Face face = nullptr;
  if (!Library() || FT_New_Face(Library(), file.c_str(), 0, &face) != 0) return false;
  metrics.unitsPerEm = face->units_per_EM ? face->units_per_EM : 2048;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF. A table with both Windows values 0 is
  // passed over too, since it would give a cell of no height.
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    metrics.ascent = os2->usWinAscent;
    metrics.descent = os2->usWinDescent;
  } else {
    metrics.ascent = face->ascender;
    // FreeType's descender is negative below the baseline, while the metrics hold it as a positive
    // depth.
    metrics.descent = -face->descender;
  }
  // With height 2355, ascender 1854 and descender -434 the gap is 2355 - 2288 = 67. A negative
  // result becomes 0.
  metrics.lineGap = face->height - (face->ascender - face->descender);
  if (metrics.lineGap < 0) metrics.lineGap = 0;
  FT_Done_Face(face);
  return true;
}

double TextAdvance(const std::string& file, double emPixels, std::u16string_view text) {
  std::lock_guard guard(FontLock());
  FT_Face face = nullptr;
  if (!Library() || FT_New_Face(Library(), file.c_str(), 0, &face) != 0) return 0;
  double units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A surrogate pair becomes one character and uses up both units: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. An unpaired surrogate is looked up as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    FT_Fixed advance = 0;
    // Unscaled loading gives advances in design units, summed without kerning and scaled once at
    // the end: 1024 units of a 2048 em at 10 pixels are 5 pixels.
    if (FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE, &advance) == 0) units += advance;
  }
  const double perEm = face->units_per_EM ? face->units_per_EM : 2048;
  FT_Done_Face(face);
  return units * emPixels / perEm;
}

}  // namespace imaging
