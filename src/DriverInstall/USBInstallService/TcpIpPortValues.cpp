/*
 * Writes three text values under a Standard TCP/IP port's key through WMI, and reads one of them
 * back to recognise a printer. The writer gets the StdRegProv class, takes the input signature of
 * SetStringValue from it and uses one spawned parameter object for all three writes. The readers
 * go straight to the registry instead: the queues of the driver are listed, and each one's port
 * text is looked up as a key name. The key has to exist before a reader can find anything.
 */
#include "TcpIpPortValues.h"

#include <map>

#include "WmiOperations.h"
#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "common/DriverPrinters.h"
#include "trace/Trace.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

HRESULT SetStandardTcpIpPortValues(IWbemServices* services, std::u16string portName, std::u16string instanceName,
                                   std::u16string ipAddress, std::u16string protocolPort) {
  const std::u16string subKey = kTcpIpPortsKey + portName + u"\\";
  // A null `services` takes neither branch below, so this value survives, the writes are skipped
  // and E_POINTER is returned.
  HRESULT hr = E_POINTER;
  CComPtr<IWbemClassObject> cls, signature, inParams;
  CComBSTR className(u"StdRegProv"), methodName(u"SetStringValue");
  if (!className.m_str || !methodName.m_str) {
    hr = E_OUTOFMEMORY;
  } else if (services) {
    hr = services->GetObject(className.m_str, 0, nullptr, &cls, nullptr);
    // A call that succeeds but hands back no object is turned into E_POINTER, so the next step
    // does not go through a null pointer.
    if (SUCCEEDED(hr)) hr = cls ? cls->GetMethod(methodName.m_str, 0, &signature, nullptr) : E_POINTER;
    if (SUCCEEDED(hr)) hr = signature ? signature->SpawnInstance(0, &inParams) : E_POINTER;
    if (SUCCEEDED(hr) && !inParams) hr = E_POINTER;
  }
  if (SUCCEEDED(hr)) {
    const std::pair<const char16_t*, const std::u16string*> values[] = {{u"PrinterInstanceName", &instanceName},
                                                                        {u"ZadoraroIPAddress", &ipAddress},
                                                                        {u"gSoapPortNumber", &protocolPort}};
    for (const auto& [name, text] : values) {
      // The same inParams object serves each round, so SetWmiRegistryString has to set the name
      // and the text anew every time.
      hr = SetWmiRegistryString(services, inParams, subKey, name, *text, u"StdRegProv", u"SetStringValue");
      if (FAILED(hr)) break;
    }
  }
  TRACE_INFO("SetStandardTcpIpPortValues: %s %s (0x%08X)", win32::Utf16ToUtf8(portName).c_str(),
             SUCCEEDED(hr) ? "SUCCESS" : "FAILURE", static_cast<unsigned>(hr));
  return hr;
}

bool ReadPortPrinterInstanceName(std::u16string portName, std::u16string expected) {
  const std::u16string path = kTcpIpPortsKey + portName;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    TRACE_VERBOSE("ReadPortPrinterInstanceName: no key %s (%d)", win32::Utf16ToUtf8(path).c_str(), status);
    return false;
  }
  WCHAR buffer[260] = {};
  // The size is in bytes: 260 characters are 520. A text of 259 characters with its terminator
  // just fits, while one of 260 needs 522, so the query fails and the answer is false.
  DWORD size = sizeof buffer;
  status = RegQueryValueExW(key, u"PrinterInstanceName", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR("ReadPortPrinterInstanceName: cannot read the instance name of %s (%d)",
                win32::Utf16ToUtf8(path).c_str(), status);
    return false;
  }
  // The text ends at the first null character within the buffer (a value without one ends there).
  std::size_t length = 0;
  while (length < 260 && buffer[length] != 0) ++length;
  return std::u16string(buffer, length) == expected;
}

bool HasDriverPrinterWithInstanceName(std::u16string instanceName) {
  std::map<std::u16string, std::u16string> printers;
  if (!EnumDriverPrinters(printers)) return false;
  // The port text is used whole as the key name. A queue on "A,B" therefore looks for a key called
  // "A,B" and does not match through either port.
  for (const auto& [queue, port] : printers)
    if (ReadPortPrinterInstanceName(port, instanceName)) return true;
  return false;
}
