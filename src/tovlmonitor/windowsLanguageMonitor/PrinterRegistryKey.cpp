/*
 * Holds one registry handle from construction to destruction and routes reads and writes through
 * it. A failed open does not throw: the handle stays null, and the read and write methods check it
 * first, trace and return false. Registry errors are reported the same way, so callers need only
 * look at the bool.
 */
#include "PrinterRegistryKey.h"

#include <cstring>

#include "trace/Trace.h"

namespace {
constexpr DWORD kStringBufferBytes = 520;
}

// A given key path wins over the printer name, which is then only stored. With neither, the
// constructor returns before touching the registry and the handle keeps its null default.
CPrinterRegistryKey::CPrinterRegistryKey(const std::u16string& printerName, const std::u16string& keyPath,
                                         REGSAM access, HKEY root)
    : m_printerName(printerName) {
  if (!keyPath.empty()) {
    m_keyPath = keyPath;
  } else if (!printerName.empty()) {
    m_keyPath = u"System\\CurrentControlSet\\control\\Print\\Printers\\" + printerName + u"\\PrinterDriverData";
  } else {
    TRACE_ERROR("CPrinterRegistryKey: neither a key path nor a printer name");
    return;
  }
  LSTATUS status =
      RegCreateKeyExW(root, m_keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_key, nullptr);
  if (status != ERROR_SUCCESS) {
    m_key = nullptr;
    TRACE_WARNING(u"CPrinterRegistryKey: cannot create %s (error %d); opening it to set values", m_keyPath.c_str(),
                  static_cast<int>(status));
    // The requested access is not tried again: a key opened here is meant for writes and lacks the
    // right to query values.
    status = RegOpenKeyExW(root, m_keyPath.c_str(), 0, KEY_SET_VALUE, &m_key);
    if (status != ERROR_SUCCESS) {
      m_key = nullptr;
      TRACE_ERROR(u"CPrinterRegistryKey: cannot open %s (error %d)", m_keyPath.c_str(), static_cast<int>(status));
    }
  }
}

CPrinterRegistryKey::~CPrinterRegistryKey() {
  if (m_key) RegCloseKey(m_key);
}

bool CPrinterRegistryKey::QueryString(const std::u16string& valueName, std::u16string& value) {
  if (!m_key) {
    TRACE_ERROR(u"CPrinterRegistryKey::QueryString: %s: key not open", valueName.c_str());
    return false;
  }
  WCHAR buffer[kStringBufferBytes / sizeof(WCHAR)] = {};
  DWORD size = kStringBufferBytes;
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(m_key, valueName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR(u"CPrinterRegistryKey::QueryString: %s: error %d", valueName.c_str(), static_cast<int>(status));
    return false;
  }
  // A registry string may be stored without its terminating zero, so the scan is bounded by the
  // bytes returned.
  std::size_t length = 0;
  const std::size_t limit = size / sizeof(WCHAR);
  while (length < limit && buffer[length]) ++length;
  // Both tests are needed: 259 characters without a terminator return 518 bytes, so length equals
  // limit, yet the text is whole and accepted; 260 without one fill all 520 bytes and are refused.
  if (length >= limit && length == kStringBufferBytes / sizeof(WCHAR)) {
    // The buffer is full without a terminator: the text would be cut.
    TRACE_ERROR(u"CPrinterRegistryKey::QueryString: %s: longer than the buffer", valueName.c_str());
    return false;
  }
  value.assign(buffer, length);
  return true;
}

bool CPrinterRegistryKey::QueryValue(const std::u16string& valueName, void* data, DWORD& size) {
  if (!m_key) {
    TRACE_ERROR(u"CPrinterRegistryKey::QueryValue: %s: key not open", valueName.c_str());
    return false;
  }
  // The type is not asked for, and a buffer too small for the value is a failure like any other.
  const LSTATUS status = RegQueryValueExW(m_key, valueName.c_str(), nullptr, nullptr, static_cast<LPBYTE>(data), &size);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR(u"CPrinterRegistryKey::QueryValue: %s: error %d", valueName.c_str(), static_cast<int>(status));
    return false;
  }
  return true;
}

bool CPrinterRegistryKey::SetStringValue(const std::u16string& valueName, const WCHAR* data, DWORD size) {
  if (!m_key) {
    TRACE_ERROR(u"CPrinterRegistryKey::SetStringValue: %s: key not open", valueName.c_str());
    return false;
  }
  const LSTATUS status = RegSetValueExW(m_key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data), size);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR(u"CPrinterRegistryKey::SetStringValue: %s: error %d", valueName.c_str(), static_cast<int>(status));
    return false;
  }
  return true;
}
