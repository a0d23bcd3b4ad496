/*
 * Helpers for the filters: switching the thread to a user's token and back, writing the version
 * record as XML, judging whether a printer's port can talk both ways, and converting text to
 * UTF-8. The impersonation calls belong in pairs around the work done as the user. The port check
 * asks the spooler for the printer's record and decides by port name first, then by the printer's
 * attributes.
 */
#include "filters/common/FilterHelpers.h"

#include <cstring>
#include <vector>

#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/Module.h"
#include "win32/Token.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

HRESULT HresultFromError(DWORD error) { return HRESULT_FROM_WIN32(error); }

}  // namespace

void ImpersonateUser(HANDLE token) {
  // A null thread means the calling thread, so other threads keep their identity.
  if (!SetThreadToken(nullptr, token)) {
    const HRESULT hr = HresultFromError(GetLastError());
    TRACE_ERROR("ImpersonateUser: SetThreadToken failed (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
}

void RevertImpersonation() {
  // A null token ends the impersonation. A failure is only traced, so the caller gets no sign that
  // the thread still carries the user's token.
  if (!SetThreadToken(nullptr, nullptr))
    TRACE_ERROR("RevertImpersonation: SetThreadToken failed (0x%08X)",
                static_cast<unsigned>(HresultFromError(GetLastError())));
}

std::string FormatOsVersionXml(const RTL_OSVERSIONINFOEXW& v) {
  // The last two fields are eight hexadecimal digits, so a suite mask of 0x100 appears as
  // 00000100; the others are decimal.
  const std::string text = win32::FormatNarrow(
      "<OSVersionInfoEx><MajorVersion>%d</MajorVersion><MinorVersion>%d</MinorVersion><BuildNumber>%d</BuildNumber>"
      "<PlatformId>%d</PlatformId><ServicePackMajor>%d</ServicePackMajor><ServicePackMinor>%d</ServicePackMinor>"
      "<SuiteMask>%08x</SuiteMask><ProductType>%08x</ProductType></OSVersionInfoEx>",
      static_cast<int>(v.dwMajorVersion), static_cast<int>(v.dwMinorVersion), static_cast<int>(v.dwBuildNumber),
      static_cast<int>(v.dwPlatformId), static_cast<int>(v.wServicePackMajor), static_cast<int>(v.wServicePackMinor),
      static_cast<unsigned>(v.wSuiteMask), static_cast<unsigned>(v.wProductType));
  TRACE_VERBOSE("FormatOsVersionXml: %s", text.c_str());
  return text;
}

bool IsBidiCapablePort(BSTR printerName) {
  // The function takes over the name and frees it on every return path, so the caller must not use
  // or free it afterwards.
  struct NameOwner {
    BSTR name;
    ~NameOwner() { SysFreeString(name); }
  } owner{printerName};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName, &printer, nullptr)) {
    const DWORD error = GetLastError();
    TRACE_ERROR("IsBidiCapablePort: OpenPrinter %s failed (error %u)",
                widetoutf8(printerName ? printerName : u"").c_str(), error);
    // When the spooler cannot answer, the port counts as bidirectional; the failures of GetPrinter
    // below give the same answer.
    if (error != ERROR_INVALID_PRINTER_NAME) return true;
    printer = nullptr;
  }
  struct PrinterOwner {
    HANDLE printer;
    ~PrinterOwner() {
      if (printer) ClosePrinter(printer);
    }
  } printerOwner{printer};
  DWORD needed = 0;
  // The first call has no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER, leaving
  // the required size in needed.
  if (!GetPrinterW(printer, 2, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    TRACE_ERROR("IsBidiCapablePort: GetPrinter failed (error %u)", GetLastError());
    return true;
  }
  std::vector<BYTE> buffer(needed, 0);
  if (needed == 0 || !GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
    TRACE_ERROR("IsBidiCapablePort: GetPrinter failed (error %u)", GetLastError());
    return true;
  }
  // The strings of the record lie in the same buffer, so it must outlive info.
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  std::u16string port = info->pPortName ? info->pPortName : u"";
  for (auto& c : port) c = win32::FoldCase(c);
  // These are matched anywhere in the folded name, so "NUL:" and "C:\out.XPS" both answer false
  // whatever the attributes say.
  if (port.find(u"nul") != std::u16string::npos || port.find(u".zip") != std::u16string::npos ||
      port.find(u".xps") != std::u16string::npos)
    return false;
  return (info->Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI) != 0;
}

std::string widetoutf8(const std::u16string& text) { return win32::Utf16ToUtf8(text); }
