/*
 * Turns a file index into a path and reads or writes single INI entries there. Readers look for
 * the file first and then ask the Windows profile functions; the double reader goes through the
 * string reader. Both writers end in WriteIniString, which vets the entry and then either changes
 * an existing file through the profile functions or builds a new one under a temporary name and
 * moves it into place. Apart from the cached "C" locale no state outlives a call, so concurrent
 * writers meet only in the file itself.
 */
#include "common/files/ConfigFile.h"

#include <locale.h>
#include <clocale>
#include <cstdlib>
#include <string>

#include "common/files/DriverFiles.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/Profile.h"
#include "win32/Thread.h"
#include "win32/WideText.h"

namespace {

// Counted in characters with the terminating NUL included, so at most 255 characters of a value
// come back.
constexpr DWORD kIniStringBufferChars = 256;

// Index 0 has no case of its own and shares the default with unknown indexes, so a new index
// without a case here would address VLQ07Config.INI.
const char16_t* ConfigFileName(int index) {
  switch (index) {
    case 1: return u"ImageOriginOffset.INI";
    case 2: return u"KBlock.INI";
    case 3: return u"KMask.INI";
    case 4: return u"PrinterSettings.ini";
    case 5: return u"ColorTrap.INI";
    case 6: return u"MSDisable.INI";
    case 7: return u"RasterizationConverter.INI";
    case 8: return u"JobTimeout.ini";
    case 9: return u"DisabledErrorMessages.ini";
    default: return u"VLQ07Config.INI";
  }
}

// An entry that would end its line, or close its section header or key early, writes other
// sections or keys into the file than the ones asked for.
bool IsSafeEntry(const std::u16string& section, const std::u16string& key, const std::u16string& value) {
  const auto hasLineEnd = [](const std::u16string& s) { return s.find_first_of(u"\r\n") != std::u16string::npos; };
  if (hasLineEnd(section) || hasLineEnd(key) || hasLineEnd(value)) return false;
  if (section.empty() || section.find(u']') != std::u16string::npos) return false;
  // With '=' allowed, key "K=k" and value "V" would be stored as "K=k=V" and read back as key K
  // with the value "k=V". A leading '[' or ';' would turn the line into a section header or a
  // comment.
  if (key.empty() || key.find(u'=') != std::u16string::npos || key.front() == u'[' || key.front() == u';') return false;
  return true;
}

// A short write counts as a failure even when WriteFile itself reports success.
bool WriteBytes(HANDLE file, const void* data, DWORD size) {
  DWORD written = 0;
  return WriteFile(file, data, size, &written, nullptr) && written == size;
}

// Writes the new file's whole text into `tempPath`: the byte-order mark, then the section and the
// key in UTF-16 little-endian. The file is made complete before it appears under its own name.
bool WriteNewIniFile(const std::u16string& tempPath, const std::u16string& text) {
  // CREATE_NEW fails when the name is taken, so nothing already there is overwritten, and share
  // mode 0 keeps others from opening the file while it is being filled.
  HANDLE file = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    TRACE_ERROR("WriteIniString: cannot create %s (0x%08X)", win32::Utf16ToUtf8(tempPath).c_str(),
                static_cast<unsigned>(HRESULT_FROM_WIN32(GetLastError())));
    return false;
  }
  bool ok = true;
  static const BYTE kByteOrderMark[2] = {0xFF, 0xFE};
  if (!WriteBytes(file, kByteOrderMark, sizeof kByteOrderMark)) {
    TRACE_ERROR("WriteIniString: cannot write the byte-order mark (error %u)", GetLastError());
    ok = false;
  }
  if (ok) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    // The low byte goes first, to agree with the mark FF FE: U+00E9 becomes E9 00.
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    if (!WriteBytes(file, bytes.data(), static_cast<DWORD>(bytes.size()))) {
      TRACE_ERROR("WriteIniString: cannot write the entry (error %u)", GetLastError());
      ok = false;
    }
  }
  // Flushed while the file still has its temporary name, so a late write error is seen before the
  // caller moves it into place.
  if (ok && !FlushFileBuffers(file)) {
    TRACE_ERROR("WriteIniString: cannot flush the file (error %u)", GetLastError());
    ok = false;
  }
  CloseHandle(file);
  return ok;
}

void WriteThroughProfile(const std::u16string& path, const std::u16string& section, const std::u16string& key,
                         const std::u16string& value) {
  const BOOL written = WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str());
  if (!written) TRACE_ERROR("WriteIniString: profile write failed (error %u)", GetLastError());
  TRACE_VERBOSE("WriteIniString: value '%s' written: %s", win32::Utf16ToUtf8(value).c_str(),
                written ? "true" : "false");
}

}  // namespace

// PathAppendW puts exactly one backslash between the parts, so index 2 under C:\ProgramData gives
// C:\ProgramData\Mirelda\Orvanta\KBlock.INI. The folders are only named here, not created.
std::u16string GetConfigFilePath(int index) {
  WCHAR path[MAX_PATH] = {};
  const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr)) {
    TRACE_ERROR("GetConfigFilePath: no common application-data folder (0x%08X)", static_cast<unsigned>(hr));
    return path;
  }
  PathAppendW(path, u"\\Mirelda\\");
  PathAppendW(path, u"Orvanta");
  PathAppendW(path, ConfigFileName(index));
  return path;
}

bool IniFileExists(const std::u16string& path) { return !path.empty() && FileExists(path); }

void ReadIniDouble(std::u16string path, std::u16string section, std::u16string key, double& value) {
  // Starts empty, so a missing file, an absent key and an empty value look alike below and leave
  // the caller's number alone.
  std::u16string text;
  ReadIniString(std::move(path), std::move(section), std::move(key), text);
  if (text.empty()) return;
  // The C library's conversion, in the "C" locale of its own (a process locale with a decimal
  // comma would read "2.5" as 2).
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  const std::string narrow = win32::Utf16ToUtf8(text);
  // Conversion stops at the first character that does not fit, so "2.5mm" gives 2.5. The process
  // locale decides only if the "C" locale could not be created.
  value = cLocale ? strtod_l(narrow.c_str(), nullptr, cLocale) : std::strtod(narrow.c_str(), nullptr);
}

void ReadIniInt(std::u16string path, std::u16string section, std::u16string key, int& value) {
  if (!FileExists(path)) return;
  // The profile function returns an unsigned number; the cast brings a stored "-5" back as -5.
  value = static_cast<int>(GetPrivateProfileIntW(section.c_str(), key.c_str(), value, path.c_str()));
}

void ReadIniString(std::u16string path, std::u16string section, std::u16string key, std::u16string& value) {
  if (!FileExists(path)) return;
  WCHAR buffer[kIniStringBufferChars] = {};
  const DWORD length =
      GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer, kIniStringBufferChars, path.c_str());
  // The length leaves out the NUL. An absent key yields the empty default, hence length 0, and
  // `value` stays as it was; a value of 300 characters is cut and reports 255.
  if (length > 0 && length < kIniStringBufferChars) value.assign(buffer, length);
}

void WriteIniString(std::u16string path, std::u16string section, std::u16string key, std::u16string value) {
  TRACE_VERBOSE("WriteIniString: %s [%s] %s=%s", win32::Utf16ToUtf8(path).c_str(), win32::Utf16ToUtf8(section).c_str(),
                win32::Utf16ToUtf8(key).c_str(), win32::Utf16ToUtf8(value).c_str());
  if (!IsSafeEntry(section, key, value)) {
    TRACE_ERROR("WriteIniString: refused [%s] %s: a line end or a delimiter in the entry",
                win32::Utf16ToUtf8(section).c_str(), win32::Utf16ToUtf8(key).c_str());
    return;
  }
  if (path.empty()) {
    TRACE_ERROR("WriteIniString: no file to write (the configuration folder is not known)");
    return;
  }
  // This check only picks the usual route; a file that appears after it is caught by the move
  // below.
  if (FileExists(path)) {
    WriteThroughProfile(path, section, key, value);
    return;
  }
  // A missing file is written complete under a name of this writer's own and then moved to its
  // place without replacing anything. When another writer created the file in the meantime, the
  // key goes into that file through the profile functions, so neither writer's entry is lost.
  const std::u16string tempPath =
      path + u".new" +
      win32::Utf8ToUtf16(std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetCurrentThreadId()));
  const std::u16string text = u"[" + section + u"]\r\n" + key + u"=" + value + u"\r\n";
  if (!WriteNewIniFile(tempPath, text)) {
    // Clears a partly written file, which would otherwise stay beside the configuration files and
    // make CREATE_NEW fail for the same process and thread ids.
    DeleteFileW(tempPath.c_str());
    return;
  }
  // Flags of 0 leave out MOVEFILE_REPLACE_EXISTING, so the move fails rather than replace a file
  // created since the check above.
  if (!MoveFileExW(tempPath.c_str(), path.c_str(), 0)) {
    // Saved at once, because DeleteFileW may set a new last error and the choice below depends on
    // this one.
    const DWORD error = GetLastError();
    DeleteFileW(tempPath.c_str());
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      WriteThroughProfile(path, section, key, value);
    } else {
      TRACE_ERROR("WriteIniString: cannot create %s (0x%08X)", win32::Utf16ToUtf8(path).c_str(),
                  static_cast<unsigned>(HRESULT_FROM_WIN32(error)));
    }
    return;
  }
  TRACE_VERBOSE("WriteIniString: created the file with value '%s'", win32::Utf16ToUtf8(value).c_str());
}

// Decimal digits and a sign hold no line end, so only the section or the key can make
// WriteIniString refuse the entry.
void WriteIniInt(std::u16string path, std::u16string section, std::u16string key, const int& value) {
  WriteIniString(std::move(path), std::move(section), std::move(key), win32::Utf8ToUtf16(std::to_string(value)));
}
