/*
 * Reads version resources in two ways and compares dotted version numbers. CFileVersionInfo keeps
 * a module's block from Load and looks strings up by translation key, so QueryString needs a
 * successful Load first. GetProductVersion keeps nothing and searches the raw block as text, which
 * also works without a translation table. The monitor check takes one version from each way and
 * lets CompareVersionNumbers decide.
 */
#include "common/files/FileVersionInfo.h"

#include <cstdio>
#include <cstring>

#include "com/OleAuto.h"
#include "common/files/DriverFiles.h"
#include "common/text/StringRoutines.h"
#include "resources/Version.h"
#include "trace/Trace.h"
#include "win32/Module.h"

namespace {

constexpr std::int64_t kPartLimit = 100000000000000000;  // 10^17: value * 10 + digit stays in range

// The value of the part starting at `pos`; moves `pos` past the part and its '.'.
std::int64_t NextPart(const std::string& text, std::size_t& pos) {
  // With `pos` at the end of the text the loop does not run and the part counts 0, so a shorter
  // number can be compared with a longer one.
  std::int64_t value = 0;
  while (pos < text.size() && text[pos] != '.') {
    // Characters other than digits count by their code: "1a" is 1 * 10 + (97 - 48) = 59.
    value = value * 10 + (static_cast<unsigned char>(text[pos]) - '0');
    if (value > kPartLimit) value = kPartLimit;
    if (value < -kPartLimit) value = -kPartLimit;
    ++pos;
  }
  if (pos < text.size()) ++pos;  // the '.'
  return value;
}

}  // namespace

CFileVersionInfo::~CFileVersionInfo() = default;

bool CFileVersionInfo::Load(std::string modulePath) {
  // The old block goes first, so after a failed Load QueryString gives empty texts instead of the
  // earlier module's.
  versionData_.reset();
  std::u16string path = Utf8ToWide(modulePath);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) {
    TRACE_ERROR("CFileVersionInfo::Load: no version information in %s (error %u)", modulePath.c_str(), GetLastError());
    return false;
  }
  std::unique_ptr<BYTE[]> data(new BYTE[size]());
  if (!GetFileVersionInfoW(path.c_str(), handle, size, data.get())) {
    TRACE_ERROR("CFileVersionInfo::Load: cannot read the version information of %s (error %u)", modulePath.c_str(),
                GetLastError());
    return false;
  }
  versionData_ = std::move(data);

  void* translation = nullptr;
  UINT length = 0;
  if (VerQueryValueW(versionData_.get(), u"\\VarFileInfo\\Translation", &translation, &length) && length >= 4) {
    WORD pair[2];
    std::memcpy(pair, translation, sizeof pair);
    char key[16];
    // Leading zeros keep each half at four digits: 0x0409 and 0x04b0 give "040904b0", the form in
    // which string tables are named.
    std::snprintf(key, sizeof key, "%04x%04x", pair[0], pair[1]);
    translationKey_ = key;
  }
  return true;
}

std::string CFileVersionInfo::QueryString(std::string name) {
  if (!versionData_ || translationKey_.empty()) return std::string();
  std::u16string path = Utf8ToWide("\\StringFileInfo\\" + translationKey_ + "\\" + name);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(versionData_.get(), path.c_str(), &value, &length) || length == 0) return std::string();
  const auto* text = static_cast<const WCHAR*>(value);
  // `value` points into the loaded block; the text ends at the first NUL or after `length`
  // characters, whichever comes first.
  std::size_t count = 0;
  while (count < length && text[count]) ++count;
  return WideToUtf8(text, count);
}

bool CFileVersionInfo::IsUiVersionMatchingMonitor() {
  // Only the monitor's own module answers; without it there is nothing to compare.
  HMODULE monitor = GetModuleHandleW(u"vlq07mon.dll");
  if (!monitor) {
    TRACE_ERROR("IsUiVersionMatchingMonitor: vlq07mon.dll is not loaded (error %u)", GetLastError());
    return false;
  }
  WCHAR monitorPath[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(monitor, monitorPath, MAX_PATH);
  // A return of MAX_PATH means that the path was cut to the buffer.
  if (n == 0 || n >= MAX_PATH) {
    TRACE_ERROR("IsUiVersionMatchingMonitor: no path of vlq07mon.dll (error %u)", GetLastError());
    return false;
  }
  // Puts the monitor's block into this object, replacing what was loaded before.
  if (!Load(WideToUtf8(monitorPath, n))) return false;
  std::string monitorVersion = QueryString("FileVersion");

  BSTR uiPath = GetDriverFilePath(SysAllocString(u"vlq07ui.dll"));
  // Without a readable plug-in the version is empty and its parts count 0, so it differs from a
  // monitor version with a nonzero part.
  std::string uiVersion = uiPath ? GetProductVersion(WideToUtf8(uiPath, SysStringLen(uiPath))) : std::string();
  SysFreeString(uiPath);

  if (CompareVersionNumbers(monitorVersion, uiVersion) != 0) {
    TRACE_ERROR("IsUiVersionMatchingMonitor: monitor version %s, user interface version %s", monitorVersion.c_str(),
                uiVersion.c_str());
    return false;
  }
  return true;
}

std::string GetProductVersion(std::string modulePath) {
  std::u16string path = Utf8ToWide(modulePath);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) {
    TRACE_ERROR("GetProductVersion: no version information in %s (error %u)", modulePath.c_str(), GetLastError());
    return std::string();
  }
  std::unique_ptr<BYTE[]> data(new BYTE[size]());
  if (!GetFileVersionInfoW(path.c_str(), handle, size, data.get())) {
    TRACE_ERROR("GetProductVersion: cannot read the version information of %s (error %u)", modulePath.c_str(),
                GetLastError());
    return std::string();
  }
  std::u16string wide(size / 2, u'\0');
  std::memcpy(wide.data(), data.get(), wide.size() * sizeof(char16_t));
  // The explicit length carries the search past the NULs between the block's entries.
  std::string text = WideToUtf8(wide.data(), wide.size());
  if (text.size() < 14) return std::string();
  std::size_t name = text.find("ProductVersion");
  if (name == std::string::npos) return std::string();
  // An entry's name begins 6 bytes in and takes 30 with its NUL; 36 is a multiple of 4, so no
  // padding comes before the value.
  std::size_t start = name + 15;  // the 14 letters and the NUL that ends the name
  if (start >= text.size()) return std::string();
  std::size_t end = text.find('\0', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int CompareVersionNumbers(std::string first, std::string second) {
  std::size_t i = 0, j = 0;
  while (i < first.size() || j < second.size()) {
    std::int64_t a = NextPart(first, i);
    std::int64_t b = NextPart(second, j);
    if (a > b) return 1;
    if (a < b) return -1;
  }
  return 0;
}
