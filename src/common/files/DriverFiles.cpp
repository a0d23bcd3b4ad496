/*
 * Helpers around the print spooler, the known folders and files. Most open what they need, copy
 * the answer out and close it again, keeping no state between calls. The printer queries ask the
 * spooler twice, first for the size and then for the data, because the level-2 record carries its
 * strings behind it in the same block. Ownership differs: two routines free the BSTR passed in,
 * and GetPrinterInfo2 hands its block to the caller.
 */
#include "common/files/DriverFiles.h"

#include <cstring>
#include <string>

#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/GlobalMemory.h"
#include "win32/KnownFolders.h"
#include "win32/ShellPath.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

// Changes A to Z only, whatever the locale: 'N' (78) becomes 'n' (110), and other characters pass
// unchanged.
char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The level-2 information in a zero-filled buffer, after asking its size; empty on failure.
std::vector<BYTE> QueryPrinterInfo2(HANDLE printer) {
  // The first call is meant to fail with ERROR_INSUFFICIENT_BUFFER and to set the size; any other
  // outcome leaves nothing to read. The strings in the record point into the same buffer, so
  // callers must keep it while they use them.
  DWORD needed = 0;
  if (GetPrinterW(printer, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
    return {};
  std::vector<BYTE> buffer(needed, 0);
  if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return {};
  return buffer;
}

}  // namespace

// Takes over `fileName` and frees it on success and failure alike, so the caller must not use it
// afterwards. The result is a new BSTR for the caller to free, or null when the driver directory
// is not known.
BSTR GetDriverFilePath(BSTR fileName) {
  WCHAR path[MAX_PATH] = {};
  DWORD needed = 0;
  BSTR result = nullptr;
  // The size is given in bytes, not characters, hence sizeof for a wide buffer.
  if (GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(path), sizeof path, &needed)) {
    PathAppendW(path, u"3");
    // A null BSTR is a valid empty string, so it is replaced by "" before it is appended.
    PathAppendW(path, fileName ? fileName : u"");
    result = SysAllocString(path);
  } else {
    TRACE_ERROR("GetDriverFilePath: no printer-driver directory (error %u)", GetLastError());
  }
  SysFreeString(fileName);
  return result;
}

std::u16string GetPrinterSettingsFilePath() {
  WCHAR path[MAX_PATH] = {};
  HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr)) {
    TRACE_WARNING("GetPrinterSettingsFilePath: no common application-data folder (0x%08X)", static_cast<unsigned>(hr));
    return std::u16string();
  }
  PathAppendW(path, u"\\Mirelda\\");
  PathAppendW(path, u"Orvanta");
  PathAppendW(path, u"PrinterSettings.ini");
  return path;
}

// Only the success of the query counts, so an existing folder gives true as well. Links are
// followed, and one without a target gives false.
bool FileExists(const std::u16string& path) {
  struct _stat st {};
  return _wstat(path.c_str(), &st) == 0;
}

bool FolderContainsAnyFile(const std::u16string& folder, const std::vector<std::u16string>& names) {
  WIN32_FIND_DATAW entry{};
  // The search already delivers its first entry here, so the loop below tests an entry before it
  // asks for the next.
  HANDLE find = FindFirstFileW((folder + u"\\*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    // Leaves out "." and "..", other names starting with a dot, and folders, even when such a name
    // is in the list.
    if (entry.cFileName[0] == u'.' || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    for (const auto& name : names) {
      // A link whose target is gone names no file: what reads the bitmap would not find it.
      if (win32::EqualIgnoreAsciiCase(entry.cFileName, name) && FileExists(folder + u"\\" + entry.cFileName)) {
        found = true;
        break;
      }
    }
  } while (!found && FindNextFileW(find, &entry));
  // Reached from a match as well as from the end of the listing, so the search handle is closed
  // either way.
  FindClose(find);
  return found;
}

// A null stream takes the same failure path as a failed seek: it is traced and comes back as
// E_POINTER.
HRESULT RewindStream(IStream* stream) {
  LARGE_INTEGER start{};
  HRESULT hr = stream ? stream->Seek(start, STREAM_SEEK_SET, nullptr) : E_POINTER;
  if (FAILED(hr)) TRACE_ERROR("RewindStream: seek failed (0x%08X)", static_cast<unsigned>(hr));
  return hr;
}

// A pooled queue lists its ports separated by commas, as in "USB001,USB002", so one comma is
// enough. An unreadable printer or a missing port name counts as not pooled.
bool IsPrinterPooled(HANDLE printer) {
  std::vector<BYTE> buffer = QueryPrinterInfo2(printer);
  if (buffer.empty()) return false;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  return info->pPortName && std::u16string(info->pPortName).find(u',') != std::u16string::npos;
}

// Frees `printerName` on every path, so the caller gives it up. The answer stays true when the
// printer cannot be opened or read; only a printer that was read can turn it to false.
bool IsBidiPrinter(BSTR printerName) {
  bool bidi = true;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName, &printer, nullptr)) {
    TRACE_ERROR("IsBidiPrinter: cannot open the printer (error %u)", GetLastError());
  } else {
    std::vector<BYTE> buffer = QueryPrinterInfo2(printer);
    if (buffer.empty()) {
      TRACE_ERROR("IsBidiPrinter: cannot read the printer (error %u)", GetLastError());
    } else {
      const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
      std::u16string port = info->pPortName ? info->pPortName : u"";
      for (char16_t& c : port) c = LowerAscii(c);
      // The port name overrides the queue's attribute. Lowering it first lets "NUL:" and
      // "C:\Out\Card.XPS" match, and a match anywhere in the name counts.
      if (port.find(u"nul") != std::u16string::npos || port.find(u".zip") != std::u16string::npos ||
          port.find(u".xps") != std::u16string::npos) {
        bidi = false;
      } else {
        bidi = (info->Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI) != 0;
      }
    }
    ClosePrinter(printer);
  }
  SysFreeString(printerName);
  return bidi;
}

bool IsUncPrinterName(const std::u16string& printerName) { return printerName.starts_with(u"\\\\"); }

// The caller owns the returned block and releases it with one GlobalFree; the strings lie inside
// it and must not be freed separately or used afterwards. Null means that the query, the
// allocation or the read failed.
PRINTER_INFO_2W* GetPrinterInfo2(HANDLE printer) {
  DWORD needed = 0;
  if (!GetPrinterW(printer, 2, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    TRACE_ERROR("GetPrinterInfo2: size query failed (error %u)", GetLastError());
    return nullptr;
  }
  if (needed == 0) return nullptr;
  auto* info = static_cast<PRINTER_INFO_2W*>(GlobalAlloc(GPTR, needed));
  if (!info) return nullptr;
  if (!GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info), needed, &needed)) {
    TRACE_ERROR("GetPrinterInfo2: read failed (error %u)", GetLastError());
    // The block has not reached the caller yet, so it is released here.
    GlobalFree(info);
    return nullptr;
  }
  return info;
}

// Writes two values under the queue's "DsDriver" key. The engine kind selects the medium and the
// resolution, and the two flags matter for kind 0 only.
void PublishDsDriverProperties(DWORD printEngineKind, const std::u16string& printerName, bool color600x600,
                               bool mono600x600) {
  // Writing printer data needs administer access, which the default open does not ask for.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName.c_str(), &printer, &defaults)) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PRINTER_NAME)
      TRACE_ERROR("PublishDsDriverProperties: invalid printer name %s", win32::Utf16ToUtf8(printerName).c_str());
    else
      TRACE_ERROR("PublishDsDriverProperties: cannot open printer %s (error %u)",
                  win32::Utf16ToUtf8(printerName).c_str(), error);
    return;
  }

  // These defaults hold for kind 0 without a 600x600 flag and also for an unknown kind, which is
  // traced but still published. Kind 1 is always published with 600.
  std::u16string medium = u"ISO ID-1 (85.60 x 53.98 mm)";
  DWORD resolution = 300;
  if (printEngineKind == 1) {
    medium = u"ISO ID-1 Retransfer";
    resolution = 600;
  } else if (printEngineKind == 0) {
    if (color600x600 || mono600x600) resolution = 600;
  } else {
    TRACE_WARNING("PublishDsDriverProperties: unknown print engine kind %u", printEngineKind);
  }

  // REG_MULTI_SZ: the medium name, its NUL and the empty string that ends the list.
  std::u16string list = medium;
  // The NULs are pushed explicitly because size() does not count the string's own terminator. "ISO
  // ID-1 Retransfer" has 19 characters, so 21 are written, which makes 42 bytes.
  list.push_back(u'\0');
  list.push_back(u'\0');
  DWORD rc =
      SetPrinterDataExW(printer, u"DsDriver", u"printMediaReady", REG_MULTI_SZ,
                        reinterpret_cast<const BYTE*>(list.data()), static_cast<DWORD>(list.size() * sizeof(char16_t)));
  if (rc != ERROR_SUCCESS) TRACE_ERROR("PublishDsDriverProperties: printMediaReady not written (error %u)", rc);
  // Written even if the medium name failed, as the two values do not depend on each other.
  rc = SetPrinterDataExW(printer, u"DsDriver", u"printMaxResolutionSupported", REG_DWORD,
                         reinterpret_cast<const BYTE*>(&resolution), sizeof resolution);
  if (rc != ERROR_SUCCESS)
    TRACE_ERROR("PublishDsDriverProperties: printMaxResolutionSupported not written (error %u)", rc);
  ClosePrinter(printer);
}
