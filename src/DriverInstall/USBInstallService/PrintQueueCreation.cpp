/*
 * Makes a print queue on a port and answers what WMI knows about queues and ports. The lookups
 * build a WQL query, escape the text placed in it and share FirstObject, where a null object means
 * no match. The naming functions repeat such a lookup until a name is free. InstallPrintQueue
 * tries the print UI first and WMI second, and judges each by whether the spooler can open the new
 * queue.
 */
#include "PrintQueueCreation.h"

#include <new>

#include "TcpIpPortValues.h"
#include "WmiOperations.h"
#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "common/UserSession.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Format.h"
#include "win32/WideText.h"

namespace {

// The first object the WQL query gives; null when it fails or gives none. A BSTR that cannot be
// made raises std::bad_alloc.
CComPtr<IWbemClassObject> FirstObject(IWbemServices* services, const std::u16string& query) {
  CComPtr<IWbemClassObject> first;
  if (!services) return first;
  CComBSTR language(u"WQL");
  CComBSTR text{std::u16string_view(query)};
  if (!language.m_str || !text.m_str) throw std::bad_alloc();
  CComPtr<IEnumWbemClassObject> results;
  // WBEM_FLAG_RETURN_IMMEDIATELY makes the call return before the query has run, so an error may
  // show up only when the first object is fetched below.
  const HRESULT hr = services->ExecQuery(language.m_str, text.m_str, WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &results);
  if (FAILED(hr) || !results) {
    TRACE_ERROR("WQL query failed (0x%08X): %s", static_cast<unsigned>(hr), win32::Utf16ToUtf8(query).c_str());
    return first;
  }
  results->Reset();
  ULONG returned = 0;
  IWbemClassObject* object = nullptr;
  // Success alone is not enough: Next also returns a success code when it has fewer objects than
  // asked for, so the count and the pointer are checked too.
  if (SUCCEEDED(results->Next(WBEM_INFINITE, 1, &object, &returned)) && returned == 1 && object) {
    // Attach takes over the reference that Next handed out; an ordinary assignment would add a
    // second one and leak the object.
    first.Attach(object);
  } else if (object) {
    object->Release();
  }
  return first;
}

// The object's text property; empty when it is not a VT_BSTR.
std::u16string TextOf(IWbemClassObject* object, const char16_t* name) {
  VARIANT value;
  // Must come before Get, because VariantClear runs even when Get fails and needs a valid variant.
  VariantInit(&value);
  std::u16string text;
  if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
    text.assign(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return text;
}

// Unlike an empty result of TextOf, this tells a text property that is empty from one that is
// missing or null.
bool IsTextProperty(IWbemClassObject* object, const char16_t* name) {
  VARIANT value;
  VariantInit(&value);
  const bool text = SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR;
  VariantClear(&value);
  return text;
}

// The base name, or the base name with " (Copy n)" for the smallest n that the query finds free.
std::u16string FreeName(IWbemServices* services, const std::u16string& base, const std::u16string& queryStart) {
  // queryStart has to end with the opening quote of the literal; the closing one is added here.
  // Each try starts from the base name again, so with "Orvanta" and "Orvanta (Copy 1)" taken the
  // result is "Orvanta (Copy 2)", not a name with two suffixes.
  std::u16string name = base;
  for (int n = 1; FirstObject(services, queryStart + EscapeWqlLiteral(name) + u"'"); ++n)
    name = base + win32::FormatWide(u" (Copy %d)", n);
  return name;
}

}  // namespace

std::u16string EscapeWqlLiteral(const std::u16string& text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  for (char16_t c : text) {
    // The backslash is WQL's escape character, so it must be doubled itself, and a bare quote
    // would end the literal early. For example, a\b'c becomes a\\b\'c.
    if (c == u'\\' || c == u'\'') escaped += u'\\';
    escaped += c;
  }
  return escaped;
}

// The name is output only: whatever it held is replaced, and the search starts from "Orvanta".
HRESULT MakeUniquePrinterName(IWbemServices* services, std::u16string& name) {
  name = FreeName(services, u"Orvanta", u"Select * From Win32_Printer Where DeviceID='");
  TRACE_INFO("MakeUniquePrinterName: %s", win32::Utf16ToUtf8(name).c_str());
  return S_OK;
}

HRESULT MakeUniquePortName(IWbemServices* services, std::u16string& portName) {
  // Here the parameter is input as well: the wanted name comes in and the free one goes out.
  const std::u16string base = portName;
  portName = FreeName(services, base, u"Select * From Win32_TCPIPPrinterPort Where Name='");
  TRACE_INFO("MakeUniquePortName: %s", win32::Utf16ToUtf8(portName).c_str());
  return S_OK;
}

bool FindQueueOnPort(IWbemServices* services, std::u16string portName, std::u16string* printerName) {
  // Cleared before the query, so a caller that gets false does not see an old name. Callers that
  // only need the yes or no may pass null.
  if (printerName) printerName->clear();
  CComPtr<IWbemClassObject> queue =
      FirstObject(services, u"Select * From Win32_Printer Where PortName='" + EscapeWqlLiteral(portName) + u"'");
  if (!queue) return false;
  if (printerName && printerName->empty()) *printerName = TextOf(queue, u"Name");
  TRACE_INFO("FindQueueOnPort: %s", win32::Utf16ToUtf8(portName).c_str());
  return true;
}

bool IsUsbLanPrinterInstalled(IWbemServices* services, std::u16string instanceName) {
  CComPtr<IWbemClassObject> port =
      FirstObject(services, u"Select * From Win32_TCPIPPrinterPort Where HostAddress Like '%" +
                                EscapeWqlLiteral(instanceName) + u"%'");
  bool installed = false;
  if (port && IsTextProperty(port, u"Name")) {
    TRACE_VERBOSE("IsUsbLanPrinterInstalled: port %s", win32::Utf16ToUtf8(TextOf(port, u"Name")).c_str());
    // A matching port is not enough, since it may remain without a queue; the answer comes from
    // the driver's own printers.
    installed = HasDriverPrinterWithInstanceName(instanceName);
  }
  TRACE_INFO("IsUsbLanPrinterInstalled: %s %s", win32::Utf16ToUtf8(instanceName).c_str(), installed ? "Yes" : "No");
  return installed;
}

// The return value says only that the command was issued. Whether the queue exists is found out by
// WaitForPrinter, as InstallPrintQueue does.
bool InstallPrinterWithPrintUI(std::u16string driverName, std::u16string printerName, std::u16string portName) {
  RunCmdCommand(u"/C rundll32 printui.dll,PrintUIEntry /q /if /b \"" + printerName + u"\" /r \"" + portName +
                u"\" /m \"" + driverName + u"\"");
  TRACE_INFO("InstallPrinterWithPrintUI: SUCCESS");
  return true;
}

// Makes up to 60 attempts. With pause there is 1000 ms after each failed one, about a minute in
// all; without it they follow one another directly.
bool WaitForPrinter(std::u16string printerName, bool pause) {
  for (int attempt = 0; attempt < 60; ++attempt) {
    HANDLE printer = nullptr;
    if (OpenPrinterW(printerName.data(), &printer, nullptr)) {
      ClosePrinter(printer);
      TRACE_INFO("WaitForPrinter: %s SUCCESS", win32::Utf16ToUtf8(printerName).c_str());
      return true;
    }
    if (pause) {
      TRACE_VERBOSE("WaitForPrinter: %s not there yet (error %u)", win32::Utf16ToUtf8(printerName).c_str(),
                    GetLastError());
      Sleep(1000);
    }
  }
  TRACE_ERROR("WaitForPrinter: %s FAILURE", win32::Utf16ToUtf8(printerName).c_str());
  return false;
}

int InstallPrintQueue(IWbemServices* services, std::u16string driverName, std::u16string printerName,
                      std::u16string portName) {
  InstallPrinterWithPrintUI(driverName, printerName, portName);
  // The pauses give the print UI time to finish; WMI is tried only once they have run out.
  if (WaitForPrinter(printerName, true)) {
    TRACE_INFO("InstallPrintQueue: print UI SUCCESS");
    return 0;
  }
  TRACE_WARNING("InstallPrintQueue: print UI FAILURE");
  if (FAILED(CreateWmiPrinter(services, driverName, printerName, portName))) {
    TRACE_ERROR("InstallPrintQueue: WMI FAILURE");
    return -1;
  }
  // No pauses here: CreateWmiPrinter has already reported success, so the queue should open
  // straight away.
  const bool made = WaitForPrinter(printerName, false);
  TRACE_INFO("InstallPrintQueue: WMI %s", made ? "SUCCESS" : "FAILURE");
  return made ? 0 : -1;
}
