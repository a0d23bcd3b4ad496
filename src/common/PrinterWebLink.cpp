/*
 * Works out the web address of a printer's dashboard and opens it in a browser. The constructor
 * takes a printer record or asks the printer for one, and GetPrinterWebPageUrl turns it into
 * either the proxy address published in the registry or a scheme plus the printer's own address.
 * OpenPrinterWebPage checks the text it is given character by character, then uses the shell in a
 * user's session or starts the opener in the console user's session when running in session 0. The
 * free functions serve as the default callbacks, which SetCallbacks can replace. An address that
 * cannot be determined comes back empty, and opening an empty address does nothing.
 */
#include "PrinterWebLink.h"

#include <cctype>
#include <climits>
#include <vector>

#include "BidiPrinterInfo.h"
#include "UserSession.h"
#include "system/Processes.h"
#include "system/shellapi.h"
#include "trace/Trace.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kProxyKey[] = u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\";

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHex(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool IsAlnum(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && win32::EqualIgnoreCaseOrdinal(text.substr(0, prefix.size()), prefix);
}

// A port of 1 to 5 digits with a value 1..65535.
bool IsPort(std::u16string_view text) {
  // The length limit keeps the sum at 99999 or less, so it cannot overflow. "70000" gets past it
  // and fails the range check; "00080" is accepted as 80.
  if (text.empty() || text.size() > 5) return false;
  long value = 0;
  for (char16_t c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - u'0');
  }
  return value >= 1 && value <= 65535;
}

// Quotes, blanks, backslashes and control characters are not in this set, so an address that holds
// one after the host is refused.
bool IsPathCharacter(char16_t c) {
  if (IsAlnum(c)) return true;
  return std::u16string_view(u"-._~/?#[]@!$&()*+,;=%:").find(c) != std::u16string_view::npos;
}

// A bracketed IPv6 address inside a URL puts "%25" for the "%" of its zone.
std::u16string UrlHost(const std::u16string& address) {
  if (address.empty() || address.front() != u'[') return address;
  std::u16string out;
  for (std::size_t i = 0; i < address.size(); ++i) {
    out += address[i];
    // An escape that is already there is kept: "[fe80::1%3]" becomes "[fe80::1%253]", and
    // "[fe80::1%253]" stays as it is.
    if (address[i] == u'%' && address.compare(i + 1, 2, u"25") != 0) out += u"25";
  }
  return out;
}

}  // namespace

// A failed lookup gives 0, the same as a service's session, so OpenPrinterWebPage then takes the
// route through the console user's session.
DWORD GetCurrentSessionId() {
  DWORD session = 0;
  return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
}

bool RunCommandInUserSession(const std::u16string& commandLine) {
  return StartProcessInUserSession(commandLine, false);
}

INT_PTR OpenUrlWithShell(const std::u16string& address) {
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

std::u16string SelectUrlScheme(const std::u16string& firmwareNumber) {
  // The length test comes first because a firmware number may be empty or a lone "Q"; both get
  // https.
  if (firmwareNumber.size() >= 2 && win32::UpperCase(firmwareNumber[0]) == u'Q' && firmwareNumber[1] == u'3')
    return u"http://";
  return u"https://";
}

bool IsSafeWebAddress(const std::u16string& address) {
  std::size_t i;
  if (StartsWithNoCase(address, u"http://")) {
    i = 7;
  } else if (StartsWithNoCase(address, u"https://")) {
    i = 8;
  } else {
    return false;
  }
  const std::size_t n = address.size();
  if (i < n && address[i] == u'[') {
    ++i;
    const std::size_t start = i;
    while (i < n && (IsHex(address[i]) || address[i] == u':' || address[i] == u'.')) ++i;
    if (i == start) return false;
    if (i < n && address[i] == u'%') {
      // A bare "%" is refused, so a zone must already have the escaped form that UrlHost produces.
      if (address.compare(i, 3, u"%25") != 0) return false;
      i += 3;
      const std::size_t zone = i;
      while (i < n && (IsAlnum(address[i]) || address[i] == u'.' || address[i] == u'-' || address[i] == u'_')) ++i;
      if (i == zone) return false;
    }
    if (i >= n || address[i] != u']') return false;
    ++i;
  } else {
    const std::size_t start = i;
    while (i < n && (IsAlnum(address[i]) || address[i] == u'-' || address[i] == u'.')) ++i;
    if (i == start || address[start] == u'-' || address[start] == u'.') return false;
  }
  if (i < n && address[i] == u':') {
    const std::size_t start = ++i;
    while (i < n && IsDigit(address[i])) ++i;
    if (!IsPort(std::u16string_view(address).substr(start, i - start))) return false;
  }
  if (i == n) return true;
  if (address[i] != u'/') return false;
  for (; i < n; ++i)
    if (!IsPathCharacter(address[i])) return false;
  return true;
}

// The prefix is compared with case, so the address must spell the serial number exactly as the
// caller does.
bool ParseProxyUrl(const std::u16string& address, const std::u16string& serialNumber) {
  if (address.empty()) return false;
  const std::u16string prefix = u"http://" + serialNumber + u".localhost:";
  if (address.compare(0, prefix.size(), prefix) != 0) return false;
  const std::size_t host = address.find(u".localhost:");
  if (host == std::u16string::npos) return false;
  const std::size_t colon = address.find(u':', host);
  const std::u16string port = address.substr(colon + 1);
  // As std::stoi reads it: leading white space and a sign, then digits; the whole text used.
  std::size_t i = 0;
  while (i < port.size() && (port[i] == u' ' || (port[i] >= u'\t' && port[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < port.size() && (port[i] == u'+' || port[i] == u'-')) negative = port[i++] == u'-';
  if (i >= port.size() || !IsDigit(port[i])) return false;
  long long value = 0;
  for (; i < port.size(); ++i) {
    if (!IsDigit(port[i])) return false;
    value = value * 10 + (port[i] - u'0');
    // Checked after each digit, so a long run such as 99999999999 stops well before long long
    // overflows. One more than INT_MAX may pass here because a minus sign would still bring it
    // into the range of an int.
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return false;
  return value >= 1 && value <= 65535;
}

// The registry stores whatever bytes were written, with no promise of whole characters or a
// terminator, so both are checked before the text is used. On an error `length` keeps the value
// the caller passed in.
LONG ReadProxyUrlValue(HKEY key, WCHAR* buffer, DWORD& length) {
  DWORD type = 0;
  DWORD bytes = length * sizeof(WCHAR);
  const LONG status = RegQueryValueExW(key, u"ProxyURL", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &bytes);
  if (status != ERROR_SUCCESS) return status;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % sizeof(WCHAR) != 0) return ERROR_INVALID_DATA;
  // An empty value is a success with length 0. It has to be handled before `chars - 1` is used as
  // an index.
  if (bytes == 0) {
    if (length > 0) buffer[0] = 0;
    length = 0;
    return ERROR_SUCCESS;
  }
  const DWORD chars = bytes / sizeof(WCHAR);
  if (buffer[chars - 1] != 0) return ERROR_INVALID_DATA;
  length = chars;
  return ERROR_SUCCESS;
}

std::u16string GetUsbProxyUrl(const std::u16string& serialNumber) {
  // An empty serial number would open the Printers key itself, and a backslash would reach into a
  // subkey.
  if (serialNumber.empty() || serialNumber.find(u'\\') != std::u16string::npos) return {};
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kProxyKey + serialNumber).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  std::u16string result;
  DWORD type = 0, size = 0;
  // This first query has no buffer and just fetches the type and the size in bytes.
  if (RegQueryValueExW(key, u"ProxyURL", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 1) {
    // One character per byte is twice the room needed. A value that outgrows even this before the
    // second read makes that read fail, and the address stays empty.
    std::vector<WCHAR> buffer(size, 0);
    DWORD length = size;
    if (ReadProxyUrlValue(key, buffer.data(), length) == ERROR_SUCCESS) {
      // The length read back includes the terminator, which must not become part of the text.
      std::u16string text(buffer.data(), length > 0 ? length - 1 : 0);
      if (ParseProxyUrl(text, serialNumber)) {
        result = text;
      } else {
        TRACE_WARNING(u"GetUsbProxyUrl: the proxy address of %s is not valid", serialNumber.c_str());
      }
    } else {
      TRACE_WARNING(u"GetUsbProxyUrl: the proxy address of %s cannot be read", serialNumber.c_str());
    }
  }
  RegCloseKey(key);
  return result;
}

// A record passed in is taken over and used as it is; with none, the printer is asked by name. If
// that fails the default record stays and the printer does not count as a USB printer, whatever
// its PortType.
PrinterWebLink::PrinterWebLink(std::u16string printerName, std::unique_ptr<CPrinterInfo> printerInfo,
                               ProxyUrlCallback getProxyUrl)
    : _printerName(std::move(printerName)), _getProxyUrl(std::move(getProxyUrl)) {
  _callbacks = PrinterWebLinkCallbacks{&GetCurrentSessionId, &RunCommandInUserSession, &OpenUrlWithShell};
  bool obtained = false;
  if (printerInfo) {
    _printerInfo = std::move(printerInfo);
    obtained = true;
  } else {
    _printerInfo = std::make_unique<CPrinterInfo>();
    obtained = BidiGetPrinterInfo(_printerName, u"\\Printer.PrinterOptionsUI:Read", *_printerInfo) == S_OK;
  }
  _isUsbPrinter = obtained && _printerInfo->PortType == 1;
}

PrinterWebLink::PrinterWebLink(std::u16string printerName, std::unique_ptr<CPrinterInfo> printerInfo)
    : PrinterWebLink(std::move(printerName), std::move(printerInfo), &GetUsbProxyUrl) {}

std::u16string PrinterWebLink::GetPrinterWebPageUrl() {
  try {
    if (!_printerInfo) return {};
    const std::u16string scheme = SelectUrlScheme(_printerInfo->FirmwareNumber);
    // A USB printer with USBPCD set is reached through the proxy alone: with no published address
    // the result is empty and does not fall back to PrinterAddress.
    if (_isUsbPrinter && _printerInfo->USBPCD)
      return _getProxyUrl ? _getProxyUrl(_printerInfo->PrinterSerialNumber) : u"";
    if (_printerInfo->PrinterAddress == u"0.0.0.0") return {};
    return scheme + UrlHost(_printerInfo->PrinterAddress);
  } catch (...) {
    return {};
  }
}

void PrinterWebLink::OpenPrinterWebPage(const std::u16string& address) {
  if (address.empty()) return;
  // The address comes from the printer or the registry: only a plain web address is opened, and
  // always from an argument vector.
  if (!IsSafeWebAddress(address)) {
    TRACE_ERROR(u"OpenPrinterWebPage: refused the address %s", address.c_str());
    return;
  }
  // A missing session callback is treated like session 0 and leads to the opener in the user's
  // session.
  if (_callbacks._getSessionId && _callbacks._getSessionId() != 0) {
    if (_callbacks._openUrl) _callbacks._openUrl(address);
    return;
  }
  // In a service's session: the opener runs in the console user's session.
  const std::u16string commandLine = sys::JoinCommandLine(sys::OpenerArguments(address));
  if (!_callbacks._runInUserSession || !_callbacks._runInUserSession(commandLine))
    TRACE_ERROR(u"OpenPrinterWebPage: cannot open %s in the user's session", address.c_str());
}

void DeletePrinterWebLink(std::unique_ptr<PrinterWebLink>& link) { link.reset(); }
