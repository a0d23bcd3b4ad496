/*
 * Finds the driver's USB network adapters through WMI and tries to bring back those that are not
 * running. EnableAllNetworkAdapters drives the work: it refreshes a process-wide list of adapters,
 * puts each one whose status is not 1 through up to three enabling methods, queries again, and
 * then links the adapters to the printers found in the spooler. After each method that gets as far
 * as acting there is a wait that the stop event can cut short, and the adapter's status is read
 * afresh. The object's lock covers the recovery steps, while a separate mutex guards the adapter
 * list; where both are needed, the object's lock is taken first.
 */
#include "RestartNetworkAdapter.h"

#include <cstdarg>
#include <mutex>

#include "DeviceEnabling.h"
#include "DriverPrinters.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "common/files/LogLocations.h"
#include "common/files/TextLog.h"
#include "common/system/CoInitializeGuard.h"
#include "common/text/StringRoutines.h"
#include "spooler/winspool.h"
#include "system/Processes.h"
#include "system/Sessions.h"
#include "system/Wbemidl.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Format.h"
#include "win32/GlobalMemory.h"
#include "win32/Wait.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

constexpr DWORD kRecoveryWaitMs = 10000;
// These two are put in place of a status by this code and do not come from WMI. Both differ from
// 1, so an adapter that carries one counts as not enabled.
constexpr LONG kNotSeen = 10000;
constexpr LONG kNotFound = 10001;
constexpr char16_t kNamespace[] = u"ROOT\\StandardCimv2";

std::mutex g_knownMutex;
// The list is shared by all RestartNetworkAdapter objects in the process and is created on first
// use. Callers must hold g_knownMutex for as long as they use the reference.
std::vector<NetAdapterInfo>& KnownNetAdapters() {
  static std::vector<NetAdapterInfo> list;
  return list;
}

// A WQL string literal: quote and backslash escaped, so a description cannot change the query.
std::u16string WqlQuoted(const std::u16string& text) {
  std::u16string out = u"'";
  for (char16_t c : text) {
    if (c == u'\'' || c == u'\\') out += u'\\';
    out += c;
  }
  return out + u"'";
}

std::string Narrow(const std::u16string& text) { return win32::Utf16ToUtf8(text); }

// Leaves `value` as it was when the property is missing or not a string. The text is copied before
// VariantClear frees it, and a null BSTR gives an empty string.
void ReadWmiStringProperty(IWbemClassObject* object, const WCHAR* name, std::u16string& value) {
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(object->Get(name, 0, &v, nullptr, nullptr)) && v.vt == VT_BSTR) {
    value.assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
  } else {
    TRACE_ERROR(u"ReadWmiStringProperty: cannot read %s", name);
  }
  VariantClear(&v);
}

void ReadNetAdapterProperties(IWbemClassObject* object, NetAdapterInfo& info) {
  ReadWmiStringProperty(object, u"Name", info.Name);
  ReadWmiStringProperty(object, u"InterfaceDescription", info.InterfaceDescription);
  VARIANT v;
  VariantInit(&v);
  // WMI hands over a 32-bit integer as VT_I4. With any other type the status keeps its earlier
  // value.
  if (SUCCEEDED(object->Get(u"InterfaceOperationalStatus", 0, &v, nullptr, nullptr)) && v.vt == VT_I4) {
    info.Status = v.lVal;
  } else {
    TRACE_ERROR("ReadNetAdapterProperties: cannot read InterfaceOperationalStatus");
  }
  VariantClear(&v);
  TRACE_VERBOSE(u"ReadNetAdapterProperties: %s, %s, %d", info.Name.c_str(), info.InterfaceDescription.c_str(),
                info.Status);
}

// An adapter is known by its name and description together. For a known one only the status
// changes, so the printer details attached by EnableAllNetworkAdapters survive the next query.
void AddOrUpdateKnownAdapter(const NetAdapterInfo& info) {
  std::lock_guard<std::mutex> lock(g_knownMutex);
  for (NetAdapterInfo& known : KnownNetAdapters()) {
    if (known.Name == info.Name && known.InterfaceDescription == info.InterfaceDescription) {
      known.Status = info.Status;
      return;
    }
  }
  KnownNetAdapters().push_back(info);
}

// Run before a query so that an adapter which has since disappeared does not keep its old status
// of 1.
void MarkAllNotSeen() {
  std::lock_guard<std::mutex> lock(g_knownMutex);
  for (NetAdapterInfo& known : KnownNetAdapters()) known.Status = kNotSeen;
}

// Holds the recovery object's lock for a scope.
class LockHold {
 public:
  // Members that hold the lock call others that take it again on the same thread, so the lock has
  // to be re-entrant. Each hold gives back just its own level.
  explicit LockHold(CPrinterMutex& lock) : m_lock(lock) { m_lock.Lock(); }
  ~LockHold() { Release(); }
  // May be called early, before a wait; the flag then keeps the destructor from unlocking a second
  // time.
  void Release() {
    if (m_held) m_lock.Unlock();
    m_held = false;
  }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  CPrinterMutex& m_lock;
  bool m_held = true;
};

// The connection to the adapters' WMI namespace, with the failure's HRESULT and step.
struct WmiConnection {
  CComPtr<IWbemLocator> locator;
  CComPtr<IWbemServices> services;
  HRESULT hr = S_OK;
  int failedStep = 0;  // 1 security, 2 locator, 3 connect, 4 proxy blanket

  // Needs COM to be initialised on the calling thread. The steps build on each other, and the
  // first failure leaves its HRESULT and step number for the caller to log.
  bool Open() {
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                              nullptr, EOAC_NONE, nullptr);
    // COM security can be set once per process. RPC_E_TOO_LATE means that it is already settled,
    // which is no obstacle to connecting.
    if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
      failedStep = 1;
      return false;
    }
    hr = locator.CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) {
      failedStep = 2;
      return false;
    }
    BSTR ns = SysAllocString(kNamespace);
    hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    SysFreeString(ns);
    if (FAILED(hr)) {
      failedStep = 3;
      return false;
    }
    // Without this the calls through the services proxy would use default authentication settings;
    // WMI needs to impersonate the caller.
    hr = CoSetProxyBlanket(services.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr)) {
      failedStep = 4;
      return false;
    }
    return true;
  }

  HRESULT Query(const std::u16string& query, CComPtr<IEnumWbemClassObject>& out) {
    BSTR language = SysAllocString(u"WQL");
    BSTR text = SysAllocString(query.c_str());
    // The flags make the call return before the results are ready, so success here does not mean
    // that a row exists. The rows are awaited in Next and can be read through once.
    const HRESULT result =
        services->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &out);
    SysFreeString(language);
    SysFreeString(text);
    return result;
  }
};

}  // namespace

// Returns a copy, so the caller can loop over it without the mutex and call methods that lock it
// themselves.
std::vector<NetAdapterInfo> KnownNetAdaptersSnapshot() {
  std::lock_guard<std::mutex> lock(g_knownMutex);
  return KnownNetAdapters();
}

// The lock must be open before ElevatePermissions, which takes it. The event is merely stored and
// stays the caller's to close.
RestartNetworkAdapter::RestartNetworkAdapter(HANDLE stopEvent) : m_stopEvent(stopEvent) {
  m_lock.Open("");
  ElevatePermissions();
}

RestartNetworkAdapter::~RestartNetworkAdapter() { m_lock.Close(); }

void WriteUsbLogMessage(std::string& buffer, const char* format, va_list args) {
  char text[2048];
  // A message longer than 2047 characters is cut and still terminated.
  _vsnprintf_s(text, sizeof text, _TRUNCATE, format, args);
  buffer = text;
  // The finished text goes in as an argument, because a percent sign in it would otherwise be read
  // as a format.
  TRACE_INFO("%s", buffer.c_str());
  WriteUsbLogLine(buffer, kUsbLogFile);
}

// Each call overwrites m_message, so the members here log while they hold the lock.
void RestartNetworkAdapter::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteUsbLogMessage(m_message, format, args);
  va_end(args);
}

// Gives an adapter up to 10 seconds to come up. Once the stop event has been seen m_stopped stays
// set, so later waits return at once and the callers skip their remaining steps. Without an event
// the full time is slept.
void RestartNetworkAdapter::RecoveryWait() {
  if (m_stopped) return;
  if (!m_stopEvent) {
    Sleep(kRecoveryWaitMs);
    return;
  }
  if (WaitForSingleObject(m_stopEvent, kRecoveryWaitMs) == WAIT_OBJECT_0) m_stopped = true;
}

// Enables every privilege that the process token already holds; it cannot add new ones. Returns 0
// or the Windows error code, and the constructor goes on in either case.
DWORD RestartNetworkAdapter::ElevatePermissions() {
  LockHold hold(m_lock);
  DWORD result = 0;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) {
    result = GetLastError();
    Log("ElevatePermissions: OpenProcessToken failed. error:%d", result);
  } else {
    DWORD size = 0;
    // The call without a buffer is meant to fail with ERROR_INSUFFICIENT_BUFFER and deliver the
    // size. Any other outcome is treated as an error.
    if (GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      result = GetLastError();
      Log("ElevatePermissions: GetTokenInformation FAILED error:%d", result);
    } else {
      std::vector<BYTE> buffer(size);
      auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
      if (!GetTokenInformation(token, TokenPrivileges, privileges, size, &size)) {
        result = GetLastError();
        Log("ElevatePermissions: GetTokenInformation failed. error:%d", result);
      } else {
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
          WCHAR name[MAX_PATH] = {};
          DWORD length = MAX_PATH;
          // The name is just for the trace; the privilege is enabled even when the lookup fails.
          if (LookupPrivilegeNameW(nullptr, &privileges->Privileges[i].Luid, name, &length)) {
            TRACE_VERBOSE(u"ElevatePermissions: %s", name);
          } else {
            Log("LookupPrivilegeName Failed. Error:=0x%X", GetLastError());
          }
          privileges->Privileges[i].Attributes = SE_PRIVILEGE_ENABLED;
        }
        const BOOL adjusted = AdjustTokenPrivileges(token, FALSE, privileges, 0, nullptr, nullptr);
        // AdjustTokenPrivileges can return TRUE although some privileges were not assigned, and
        // only the last error tells. It must be read before another call changes it.
        result = GetLastError();
        if (!adjusted || result != 0) Log("ElevatePermissions: error:%d", result);
      }
    }
    CloseHandle(token);
  }
  Log("ElevatePermissions: %s", result == 0 ? "SUCCESS" : "FAILURE");
  return result;
}

// Ends the process with code 1, but only in the program with this base name. In other programs it
// returns, so callers must carry on with their own error handling.
void RestartNetworkAdapter::ExitApp() {
  if (_stricmp(GetProgramBaseName().c_str(), "vlq07USBPrinterStatus") != 0) return;
  Log("RestartNetworkAdapter::ExitApp");
  ExitProcess(1);
}

// Without a description it refreshes the shared list and returns 1. With one it returns the status
// of the first matching adapter, or 10001 if there is none, and does not write that status to the
// list. A failed connection or query returns 0, which callers treat as not enabled.
LONG RestartNetworkAdapter::QueryNetworkAdapters(const WCHAR* description) {
  LockHold hold(m_lock);
  WmiConnection wmi;
  if (!wmi.Open()) {
    const unsigned code = static_cast<unsigned>(wmi.hr);
    switch (wmi.failedStep) {
      case 1: Log("Failed to initialize security. Error code = %0x", code); break;
      case 2: Log("Failed to create IWbemLocator object.. Error code = %0x", code); break;
      case 3: Log("ConnectServer failed Error code = %0x", code); break;
      default: Log("Could not set proxy blanket Error code = %0x. Moving on...", code); break;
    }
    // Released by hand because ExitApp may end the process, and local destructors would then not
    // run.
    wmi.services = nullptr;
    wmi.locator = nullptr;
    ExitApp();
    MarkAllNotSeen();
    Log("Failed to initialize COM.Error code = % 0x", code);
    ExitApp();
    return 0;
  }
  // This also happens for a query by description, which leaves the whole list marked as not seen
  // until the next full query.
  MarkAllNotSeen();
  const std::u16string query =
      description ? u"SELECT * FROM MSFT_NetAdapter Where InterfaceDescription=" + WqlQuoted(description)
                  : u"SELECT * FROM MSFT_NetAdapter Where InterfaceDescription Like '%Orvanta%'";
  CComPtr<IEnumWbemClassObject> results;
  const HRESULT hr = wmi.Query(query, results);
  if (FAILED(hr)) {
    wmi.services = nullptr;
    wmi.locator = nullptr;
    Log("pSvc->ExecQuery failed Error code = %0x", static_cast<unsigned>(hr));
    ExitApp();
    return 0;
  }
  for (;;) {
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    results->Next(WBEM_INFINITE, 1, &object, &returned);
    if (returned == 0 || !object) break;
    std::u16string driver;
    ReadWmiStringProperty(object, u"DriverName", driver);
    // The description alone does not decide: an adapter run by another driver is skipped.
    if (driver.find(u"vlq07bdblan.sys") == std::u16string::npos) {
      object->Release();
      continue;
    }
    NetAdapterInfo info;
    ReadWmiStringProperty(object, u"PnPDeviceID", info.PnPDeviceID);
    ReadNetAdapterProperties(object, info);
    object->Release();
    // The object is released before this early return, as it is a raw pointer without an owner.
    if (description) return info.Status;
    AddOrUpdateKnownAdapter(info);
  }
  return description ? kNotFound : 1;
}

// Calls the Enable method of the adapter's WMI object. False means that the adapter was not found,
// a step failed, or the method returned something other than 0. The wait is reached only after the
// method has been called, so the early failures return without delay.
bool RestartNetworkAdapter::ResetAdapterUsingWmi(const std::u16string& description) {
  LockHold hold(m_lock);
  Log("ResetAdapterUsingWmi: enabling adapter '%ws' via MSFT_NetAdapter::Enable", description.c_str());
  WmiConnection wmi;
  if (!wmi.Open()) {
    const unsigned code = static_cast<unsigned>(wmi.hr);
    switch (wmi.failedStep) {
      case 1: Log("ResetAdapterUsingWmi: CoInitializeSecurity failed 0x%x", code); break;
      case 2: Log("ResetAdapterUsingWmi: CoCreateInstance(IWbemLocator) failed 0x%x", code); break;
      case 3: Log("ResetAdapterUsingWmi: ConnectServer failed 0x%x", code); break;
      default: Log("ResetAdapterUsingWmi: CoSetProxyBlanket failed 0x%x", code); break;
    }
    return false;
  }
  CComPtr<IEnumWbemClassObject> results;
  HRESULT hr =
      wmi.Query(u"SELECT * FROM MSFT_NetAdapter WHERE InterfaceDescription=" + WqlQuoted(description), results);
  if (FAILED(hr)) {
    Log("ResetAdapterUsingWmi: ExecQuery failed 0x%x", static_cast<unsigned>(hr));
    return false;
  }
  CComPtr<IWbemClassObject> adapter;
  ULONG returned = 0;
  results->Next(WBEM_INFINITE, 1, &adapter, &returned);
  if (returned == 0 || !adapter) {
    Log("ResetAdapterUsingWmi: adapter '%ws' not found via WMI", description.c_str());
    return false;
  }
  VARIANT path;
  VariantInit(&path);
  // A WMI method is called on an object path, so the adapter's own path is fetched first.
  hr = adapter->Get(u"__PATH", 0, &path, nullptr, nullptr);
  if (FAILED(hr) || path.vt != VT_BSTR) {
    Log("ResetAdapterUsingWmi: Get(__PATH) failed 0x%x", static_cast<unsigned>(hr));
    VariantClear(&path);
    return false;
  }
  CComPtr<IWbemClassObject> adapterClass, inSignature, inParams, outParams;
  BSTR className = SysAllocString(u"MSFT_NetAdapter");
  BSTR method = SysAllocString(u"Enable");
  // The input object is built from the method's signature in the class definition. If that cannot
  // be had, inParams stays null and the method is called without it.
  if (SUCCEEDED(wmi.services->GetObject(className, 0, nullptr, &adapterClass, nullptr)) && adapterClass &&
      SUCCEEDED(adapterClass->GetMethod(u"Enable", 0, &inSignature, nullptr)) && inSignature) {
    inSignature->SpawnInstance(0, &inParams);
  }
  hr = wmi.services->ExecMethod(path.bstrVal, method, 0, nullptr, inParams.p, &outParams, nullptr);
  SysFreeString(className);
  SysFreeString(method);
  VariantClear(&path);
  bool result = false;
  if (FAILED(hr)) {
    Log("ResetAdapterUsingWmi: ExecMethod(Enable) failed 0x%x for '%ws'", static_cast<unsigned>(hr),
        description.c_str());
  } else {
    result = true;
    VARIANT value;
    VariantInit(&value);
    // When no readable ReturnValue comes back, the successful call itself counts as the result.
    if (outParams && SUCCEEDED(outParams->Get(u"ReturnValue", 0, &value, nullptr, nullptr)) && value.vt == VT_I4) {
      Log("ResetAdapterUsingWmi: MSFT_NetAdapter::Enable returned %d for '%ws'", value.lVal, description.c_str());
      result = value.lVal == 0;
    }
    VariantClear(&value);
  }
  // Gives up this method's hold for the wait. When EnableNetworkAdapter is the caller, its own
  // hold remains.
  hold.Release();
  RecoveryWait();
  return result;
}

void RestartNetworkAdapter::ResetAdapterUsingPnpUtil(const std::u16string& instanceId) {
  {
    LockHold hold(m_lock);
    // The block ends this hold before the wait begins.
    EnableDevice(WideToAnsi(instanceId.c_str(), instanceId.size()));
  }
  RecoveryWait();
}

// Looks through the network devices that are present and restarts the first one whose text equals
// the description. The list handle is released on each path once it has been obtained.
void RestartNetworkAdapter::ResetAdapterUsingSetupAPI(const std::u16string& description) {
  LockHold hold(m_lock);
  HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) {
    Log("ResetAdapterUsingSetupAPI: Getting device class info failed with error : % u\n ", GetLastError());
    return;
  }
  const std::string wanted = Narrow(description);
  SP_DEVINFO_DATA device{};
  // SetupAPI checks this size to recognise the structure, and the enumeration fails if it is not
  // set.
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    char text[256] = {};
    // The friendly name is preferred, and the device description is read when there is none. One
    // byte less than the zeroed buffer is offered, so the text stays terminated.
    if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(text),
                                           255, nullptr) &&
        !SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<BYTE*>(text),
                                           255, nullptr)) {
      Log("ResetAdapterUsingSetupAPI: SetupDiGetDeviceRegistryPropertyA() for # failed with error: %u\n ",
          GetLastError());
      break;
    }
    if (wanted == text) {
      Log("ResetAdapterUsingSetupAPI: RestartDevice: %ws\n ", description.c_str());
      RestartDevice(devices, &device);
      break;
    }
  }
  SetupDiDestroyDeviceInfoList(devices);
}

// Asks the class installer to start the device. False is returned only when the parameters cannot
// be set; later failures are logged and the wait still follows. EnableNetworkAdapter judges the
// outcome by a new status query.
bool RestartNetworkAdapter::RestartDevice(HDEVINFO devices, SP_DEVINFO_DATA* device) {
  LockHold hold(m_lock);
  SP_PROPCHANGE_PARAMS params{};
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
  params.StateChange = DICS_START;
  // DICS_START works on one hardware profile, and profile 0 means the current one.
  params.Scope = DICS_FLAG_CONFIGSPECIFIC;
  params.HwProfile = 0;
  if (!SetupDiSetClassInstallParamsW(devices, device, &params.ClassInstallHeader, sizeof params)) {
    Log("RestartDevice(): couldn't set the install parameters to start! error: %u\n ", GetLastError());
    return false;
  }
  if (!SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, devices, device))
    Log("RestartDevice(): call to class installer (START) failed! error: %u\n ", GetLastError());
  SP_DEVINSTALL_PARAMS_W installParams{};
  installParams.cbSize = sizeof installParams;
  if (!SetupDiGetDeviceInstallParamsW(devices, device, &installParams))
    Log("RestartDevice(): couldn't get the device install params to check status! error: %u\n ", GetLastError());
  // This call's own hold ends before the wait; a caller's hold stays as the caller took it.
  hold.Release();
  RecoveryWait();
  return true;
}

// Tries WMI, then the instance id, then SetupAPI, and goes on only while the status is not 1 and
// no stop was requested. The result is the last status read, not what the methods themselves
// reported.
bool RestartNetworkAdapter::EnableNetworkAdapter(const std::u16string& description, const std::u16string& instanceId) {
  LockHold hold(m_lock);
  Log("EnableNetworkAdapter: adapter name: %ws disabled. Try ResetAdapterUsingWmi", description.c_str());
  ResetAdapterUsingWmi(description);
  // The result of the WMI step is not used, because an accepted request does not prove that the
  // adapter is running.
  LONG status = QueryNetworkAdapters(description.c_str());
  if (status != 1 && !m_stopped) {
    Log("EnableNetworkAdapter: adapter name: %ws disabled. deviceid:%ws call ResetAdapterUsingPnpUtil",
        description.c_str(), instanceId.c_str());
    ResetAdapterUsingPnpUtil(instanceId);
    status = QueryNetworkAdapters(description.c_str());
  }
  if (status != 1 && !m_stopped) {
    Log("EnableNetworkAdapter: adapter name: %ws disabled. deviceid:%ws call ResetAdapterUsingSetupAPI",
        description.c_str(), instanceId.c_str());
    ResetAdapterUsingSetupAPI(description);
    status = QueryNetworkAdapters(description.c_str());
  }
  Log("EnableNetworkAdapter: adapter name:%ws deviceid:%ws status:%s ", description.c_str(), instanceId.c_str(),
      status == 1 ? "Enabled" : "Disabled");
  return status == 1;
}

// Returns true when some known adapter still does not have status 1 at the end, and false when all
// are running or none is known.
bool RestartNetworkAdapter::EnableAllNetworkAdapters(HANDLE stopEvent) {
  if (stopEvent) m_stopEvent = stopEvent;
  // Declared ahead of the work so that COM outlives the WMI objects of the calls below.
  CoInitializeGuard com;
  LockHold hold(m_lock);
  QueryNetworkAdapters();
  // The statuses as the list query found them: the enable steps re-query by description, which
  // marks every other adapter unseen; those must not be taken for disabled ones.
  const std::vector<NetAdapterInfo> seen = KnownNetAdaptersSnapshot();
  for (const NetAdapterInfo& adapter : seen) {
    if (adapter.Status == 1 || m_stopped) continue;
    Log("Found a disabled adapter: %ws . Enable by using pnputil, setup API and WMI",
        adapter.InterfaceDescription.c_str());
    EnableNetworkAdapter(adapter.InterfaceDescription, adapter.PnPDeviceID);
  }
  Log("  EnableAllAdapterUsingPnpUtil: call pnputil. ");
  EnableAllAdapterUsingPnpUtil();
  // A full query again, since the queries by description marked the list as not seen. An adapter
  // that does not show up now keeps 10000 and is reported as disabled.
  QueryNetworkAdapters();
  bool result = false;
  {
    std::lock_guard<std::mutex> lock(g_knownMutex);
    for (const NetAdapterInfo& adapter : KnownNetAdapters()) {
      if (adapter.Status == 1) continue;
      Log("EnableAllNetworkAdapters: adapter: % ws disabled. Could not start it", adapter.InterfaceDescription.c_str());
      result = true;
    }
  }
  // Done before g_knownMutex is taken, so the list is not blocked during the spooler calls.
  CollectPrinterAddresses();
  {
    std::lock_guard<std::mutex> lock(g_knownMutex);
    for (const auto& [instance, entry] : m_printers) {
      for (NetAdapterInfo& adapter : KnownNetAdapters()) {
        // The printer's key must occur inside the adapter's id, behind some prefix: "X\5" is found
        // at 4 in "USB\X\5" and matches, while a hit at 0 does not. Each printer is given to the
        // first adapter that fits.
        const std::size_t at = adapter.PnPDeviceID.find(instance);
        if (at == std::u16string::npos || at == 0) continue;
        adapter.PortName = entry.PortName;
        adapter.PrinterName = entry.PrinterName;
        adapter.IpAddress = entry.IpAddress;
        adapter.MatchedToPrinter = true;
        break;
      }
    }
    TRACE_VERBOSE("EnableAllNetworkAdapters: %zu known adapters", KnownNetAdapters().size());
    for (const NetAdapterInfo& a : KnownNetAdapters())
      TRACE_VERBOSE(u"adapter %s (%s) %s status %d port %s printer %s address %s matched %d", a.Name.c_str(),
                    a.InterfaceDescription.c_str(), a.PnPDeviceID.c_str(), a.Status, a.PortName.c_str(),
                    a.PrinterName.c_str(), a.IpAddress.c_str(), a.MatchedToPrinter ? 1 : 0);
  }
  return result;
}

// Adds this driver's printers to the map, keyed by the device instance that their port leads to.
// Entries already in the map stay unless a printer of another name has the same key. If the
// enumeration fails, the map is left unchanged.
void CollectPrinterAddresses(std::map<std::u16string, PrinterPortEntry>& printers) {
  DWORD needed = 0, returned = 0;
  // The first call only asks for the size. A size of 0 means that there is nothing to list.
  EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return;
  auto* block = static_cast<LPBYTE>(GlobalAlloc(GPTR, needed));
  if (!block) return;
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, block, needed, &needed, &returned)) {
    TRACE_ERROR("CollectPrinterAddresses: EnumPrinters failed (error %u)", GetLastError());
    GlobalFree(block);
    return;
  }
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block);
  for (DWORD i = 0; i < returned; ++i) {
    // Both names may be null and are checked before use. The driver name is compared without
    // regard to case.
    if (!info[i].pDriverName || !info[i].pPrinterName || lstrcmpiW(info[i].pDriverName, u"Orvanta") != 0) continue;
    std::u16string ip;
    int kind = 2;
    const std::u16string instance = GetPrinterPortAddress(info[i].pPrinterName, ip, kind);
    // A printer whose port gives no device instance has no key and cannot be linked to an adapter.
    if (instance.empty()) continue;
    PrinterPortEntry entry{info[i].pPrinterName, info[i].pPortName ? info[i].pPortName : u"", ip, u"", kind};
    auto it = printers.find(instance);
    if (it == printers.end()) {
      printers.emplace(instance, entry);
    } else if (lstrcmpiW(it->second.PrinterName.c_str(), entry.PrinterName.c_str()) != 0) {
      printers.erase(it);
      printers.emplace(instance, entry);
    }
  }
  // The strings of the printer records lie in this block too, so it is freed after the last one
  // has been copied.
  GlobalFree(block);
}

// Fills the object's own map under its lock. The call names the global scope because this member
// hides the free function of the same name.
void RestartNetworkAdapter::CollectPrinterAddresses() {
  LockHold hold(m_lock);
  ::CollectPrinterAddresses(m_printers);
}
