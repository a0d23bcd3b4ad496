// A language monitor for the spooler's tests: it records every call, chunk and bidi container
// under <machine root>/testmonitor/ (calls.log; <port>.data with the bytes written), passes the
// document to the underlying port monitor, and answers each bidi request with the port's name
// and the request's path. Knobs (DWORD values under its monitor key): "FailStartDoc",
// "FailEndDoc", "FailWrite", "ShortWrite" (at most that many bytes per WritePort), "BusyClose"
// (ClosePort answers FALSE that many times). A text value named "Answer" followed by a schema
// path (REG_SZ) is the answer to that path in place of the port's name and the path; a DWORD
// value "AnswerResult" followed by the path is that answer's result code; a binary value
// "AnswerBytes" followed by the path answers with exactly those bytes as a BLOB (any count, none
// included).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "spooler/MonitorHost.h"
#include "spooler/winsplp.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kName[] = u"Test Language Monitor";

std::mutex logLock;

std::string Folder() {
  std::string folder = win32::MachineFolder("testmonitor");
  win32::CreateFolders(folder);
  return folder;
}

void Log(const std::string& line) {
  std::lock_guard lock(logLock);
  std::ofstream(Folder() + "/calls.log", std::ios::app) << line << "\n";
}

DWORD Knob(const char16_t* name) {
  HKEY key = nullptr;
  std::u16string path = spooler::MonitorKeyPath(kName);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    value = 0;
  RegCloseKey(key);
  return value;
}

// A binary knob: its bytes, or nothing when it is absent or not REG_BINARY.
bool KnobBytes(const std::u16string& name, std::string& bytes) {
  HKEY key = nullptr;
  std::u16string path = spooler::MonitorKeyPath(kName);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0, type = 0;
  bool found =
      RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY;
  if (found) {
    bytes.assign(size, '\0');
    found = size == 0 || RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()),
                                          &size) == ERROR_SUCCESS;
    bytes.resize(size);
  }
  RegCloseKey(key);
  return found;
}

// A text knob: the value, or nothing when it is absent or not REG_SZ.
bool KnobText(const std::u16string& name, std::u16string& text) {
  HKEY key = nullptr;
  std::u16string path = spooler::MonitorKeyPath(kName);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0, type = 0;
  bool found = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ;
  if (found) {
    std::u16string value(size / sizeof(WCHAR) + 1, u'\0');
    found = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
            ERROR_SUCCESS;
    value.resize(std::min<std::size_t>(size / sizeof(WCHAR), value.size()));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    text = value;
  }
  RegCloseKey(key);
  return found;
}

struct Port {
  std::string name;
  LPMONITOR2 underlying = nullptr;
  HANDLE underlyingPort = nullptr;
  DWORD shortWrite = 0;
  DWORD busyClose = 0;
  DWORD failWrite = 0;  // read when a document starts
};

std::string U8(const WCHAR* s) { return s ? win32::Utf16ToUtf8(s) : std::string(); }

BOOL Fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}

BOOL OpenPortEx(HANDLE, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
                LPMONITOR2 pMonitor2) {
  if (!pPortName || !pHandle) return Fail(ERROR_INVALID_PARAMETER);
  if (!pMonitor2 || !pMonitor2->pfnOpenPort || !pMonitor2->pfnStartDocPort || !pMonitor2->pfnWritePort ||
      !pMonitor2->pfnReadPort || !pMonitor2->pfnClosePort)
    return Fail(ERROR_INVALID_PRINT_MONITOR);
  auto* port = new Port{U8(pPortName), pMonitor2, nullptr, Knob(u"ShortWrite"), Knob(u"BusyClose"), 0};
  if (!pMonitor2->pfnOpenPort(hMonitorPort, pPortName, &port->underlyingPort)) {
    DWORD e = GetLastError();
    delete port;
    Log("OpenPortEx " + U8(pPortName) + " failed");
    return Fail(e);
  }
  Log("OpenPortEx " + U8(pPortName) + " " + U8(pPrinterName));
  *pHandle = port;
  return TRUE;
}

BOOL StartDocPort(HANDLE h, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  auto* port = static_cast<Port*>(h);
  const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  Log("StartDocPort " + port->name + " " + U8(pPrinterName) + " " + std::to_string(JobId) + " " +
      std::to_string(Level) + " " + (doc ? U8(doc->pDocName) + " " + U8(doc->pDatatype) : std::string("-")));
  std::remove((Folder() + "/" + port->name + ".data").c_str());
  port->failWrite = Knob(u"FailWrite");
  if (Knob(u"FailStartDoc")) return Fail(ERROR_GEN_FAILURE);
  return port->underlying->pfnStartDocPort(port->underlyingPort, pPrinterName, JobId, Level, pDocInfo);
}

BOOL WritePort(HANDLE h, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  auto* port = static_cast<Port*>(h);
  *pcbWritten = 0;
  if (port->failWrite) return Fail(ERROR_WRITE_FAULT);
  DWORD take = port->shortWrite && cbBuf > port->shortWrite ? port->shortWrite : cbBuf;
  Log("WritePort " + port->name + " " + std::to_string(cbBuf) + " " + std::to_string(take));
  {
    std::lock_guard lock(logLock);
    std::ofstream(Folder() + "/" + port->name + ".data", std::ios::app | std::ios::binary)
        .write(reinterpret_cast<const char*>(pBuffer), take);
  }
  // The underlying port gets the same bytes (nul: and files take everything).
  DWORD done = 0;
  while (done < take) {
    DWORD n = 0;
    if (!port->underlying->pfnWritePort(port->underlyingPort, pBuffer + done, take - done, &n)) return FALSE;
    done += n;
  }
  *pcbWritten = take;
  return TRUE;
}

BOOL ReadPort(HANDLE h, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
  auto* port = static_cast<Port*>(h);
  Log("ReadPort " + port->name);
  return port->underlying->pfnReadPort(port->underlyingPort, pBuffer, cbBuffer, pcbRead);
}

BOOL EndDocPort(HANDLE h) {
  auto* port = static_cast<Port*>(h);
  Log("EndDocPort " + port->name);
  if (port->underlying->pfnEndDocPort) port->underlying->pfnEndDocPort(port->underlyingPort);
  return Knob(u"FailEndDoc") ? Fail(ERROR_GEN_FAILURE) : TRUE;
}

BOOL ClosePort(HANDLE h) {
  auto* port = static_cast<Port*>(h);
  if (port->busyClose > 0) {
    --port->busyClose;
    Log("ClosePort " + port->name + " busy");
    return FALSE;
  }
  Log("ClosePort " + port->name);
  port->underlying->pfnClosePort(port->underlyingPort);
  delete port;
  return TRUE;
}

BOOL GetPrinterDataFromPort(HANDLE h, DWORD, LPWSTR pValueName, LPWSTR, DWORD, LPWSTR, DWORD, LPDWORD pcbReturned) {
  Log("GetPrinterDataFromPort " + static_cast<Port*>(h)->name + " " + U8(pValueName));
  if (pcbReturned) *pcbReturned = 0;
  return TRUE;
}

void Shutdown(HANDLE) { Log("Shutdown"); }

DWORD SendRecvBidiDataFromPort(HANDLE h, DWORD dwAccessBit, LPCWSTR pAction, PBIDI_REQUEST_CONTAINER pReqData,
                               PBIDI_RESPONSE_CONTAINER* ppResData) {
  auto* port = static_cast<Port*>(h);
  if (!pAction) return ERROR_INVALID_DATA;
  DWORD count = pReqData ? pReqData->Count : 0;
  std::string line =
      "Bidi " + port->name + " " + std::to_string(dwAccessBit) + " " + U8(pAction) + " " + std::to_string(count);
  for (DWORD i = 0; i < count; ++i) {
    line += " " + U8(pReqData->aData[i].pSchema);
    if (pReqData->aData[i].data.dwBidiType == BIDI_BLOB)
      line += "[" +
              std::string(reinterpret_cast<const char*>(pReqData->aData[i].data.u.biData.pData),
                          pReqData->aData[i].data.u.biData.cbBuf) +
              "]";
  }
  Log(line);
  if (!ppResData || count == 0) return ERROR_SUCCESS;
  PBIDI_RESPONSE_CONTAINER response = RouterAllocBidiResponseContainer(count);
  if (!response) return ERROR_OUTOFMEMORY;
  for (DWORD i = 0; i < count; ++i) {
    const std::u16string schema = pReqData->aData[i].pSchema ? pReqData->aData[i].pSchema : u"";
    std::u16string text = win32::Utf8ToUtf16(port->name) + u"|" + schema;
    KnobText(u"Answer" + schema, text);
    BIDI_RESPONSE_DATA& item = response->aData[i];
    item.dwResult = Knob((u"AnswerResult" + schema).c_str());
    item.dwReqNumber = pReqData->aData[i].dwReqNumber;
    std::string bytes;
    if (KnobBytes(u"AnswerBytes" + schema, bytes)) {
      item.data.dwBidiType = BIDI_BLOB;
      item.data.u.biData.cbBuf = static_cast<DWORD>(bytes.size());
      item.data.u.biData.pData = bytes.empty() ? nullptr : static_cast<LPBYTE>(RouterAllocBidiMem(bytes.size()));
      if (item.data.u.biData.pData) std::memcpy(item.data.u.biData.pData, bytes.data(), bytes.size());
      continue;
    }
    item.data.dwBidiType = BIDI_TEXT;
    item.data.u.sData = static_cast<LPWSTR>(RouterAllocBidiMem((text.size() + 1) * sizeof(WCHAR)));
    std::memcpy(item.data.u.sData, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  }
  *ppResData = response;
  return ERROR_SUCCESS;
}

MONITOR2 table = [] {
  MONITOR2 m{};
  m.cbSize = sizeof(MONITOR2);
  m.pfnOpenPortEx = OpenPortEx;
  m.pfnStartDocPort = StartDocPort;
  m.pfnWritePort = WritePort;
  m.pfnReadPort = ReadPort;
  m.pfnEndDocPort = EndDocPort;
  m.pfnClosePort = ClosePort;
  m.pfnGetPrinterDataFromPort = GetPrinterDataFromPort;
  m.pfnShutdown = Shutdown;
  m.pfnSendRecvBidiDataFromPort = SendRecvBidiDataFromPort;
  return m;
}();

char monitorHandle;

}  // namespace

extern "C" __attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(PMONITORINIT pMonitorInit,
                                                                                     PHANDLE phMonitor) {
  if (!phMonitor || !pMonitorInit) return nullptr;
  *phMonitor = &monitorHandle;
  Log("InitializePrintMonitor2");
  // A knob of the monitor key makes the table look short, as a broken monitor's would.
  static MONITOR2 shortTable;
  if (Knob(u"ShortTable")) {
    shortTable = table;
    shortTable.cbSize = 100;
    return &shortTable;
  }
  return &table;
}

// Unloaded with the module: the spooler's FreeLibrary after Shutdown.
__attribute__((destructor)) static void Unloaded() { Log("Unloaded"); }
