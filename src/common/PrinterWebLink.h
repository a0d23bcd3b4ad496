// The address of a printer's web dashboard, and opening it in the user's browser. A USB printer
// reached through the USB port monitor is addressed by the local proxy address that the USB web
// proxy service publishes ("ProxyURL" under SOFTWARE\Mirelda\UsbWebProxy\Printers\<serial>).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/status/PrinterInfo.h"
#include "win32/Registry.h"
#include "win32/WinTypes.h"

struct PrinterWebLinkCallbacks {
  std::function<DWORD()> _getSessionId;
  std::function<bool(const std::u16string& commandLine)> _runInUserSession;
  std::function<INT_PTR(const std::u16string& address)> _openUrl;
};

DWORD GetCurrentSessionId();
bool RunCommandInUserSession(const std::u16string& commandLine);
INT_PTR OpenUrlWithShell(const std::u16string& address);

// "http://" for a firmware number that begins with "Q3" (any case), else "https://".
std::u16string SelectUrlScheme(const std::u16string& firmwareNumber);
// The published proxy address of the printer with that serial number, or empty.
std::u16string GetUsbProxyUrl(const std::u16string& serialNumber);
// True for "http://" + serial + ".localhost:" + a port 1..65535 and nothing after it.
bool ParseProxyUrl(const std::u16string& address, const std::u16string& serialNumber);
// Reads "ProxyURL" of the key into the buffer (`length` characters in, characters read with the
// terminator out); ERROR_INVALID_DATA for a value that is not a terminated string.
LONG ReadProxyUrlValue(HKEY key, WCHAR* buffer, DWORD& length);
// True when the address may be handed to a browser: http or https; an IPv4 address, a bracketed
// IPv6 address ("%25" for a zone's "%") or a host name; an optional port and path; no quote,
// blank or control character.
bool IsSafeWebAddress(const std::u16string& address);

class PrinterWebLink {
 public:
  using ProxyUrlCallback = std::function<std::u16string(const std::u16string& serialNumber)>;

  PrinterWebLink(std::u16string printerName, std::unique_ptr<CPrinterInfo> printerInfo, ProxyUrlCallback getProxyUrl);
  PrinterWebLink(std::u16string printerName, std::unique_ptr<CPrinterInfo> printerInfo);

  std::u16string GetPrinterWebPageUrl();
  void OpenPrinterWebPage(const std::u16string& address);

  // Replaces how the page is opened (the session, the start in the user's session, the shell).
  void SetCallbacks(PrinterWebLinkCallbacks callbacks) { _callbacks = std::move(callbacks); }

 private:
  std::u16string _printerName;
  bool _isUsbPrinter = false;
  std::unique_ptr<CPrinterInfo> _printerInfo;
  ProxyUrlCallback _getProxyUrl;
  PrinterWebLinkCallbacks _callbacks;
};

void DeletePrinterWebLink(std::unique_ptr<PrinterWebLink>& link);
