/*
 * Reaches WMI through COM in a fixed order: a caller creates a locator, connects it to a namespace
 * and hands the resulting services pointer to the operations below. Ports and queues take one
 * path, CreateInstance, which spawns an object of a WMI class, fills it and stores it. Drivers and
 * registry strings instead run a WMI method through ExecMethod with an object of input parameters.
 * Property writes of both paths end in PutVariant, which consumes the value it is given. Nothing
 * is kept between calls, and COM must already be initialised on the calling thread.
 */
#include "WmiOperations.h"

#include <vector>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "system/Sessions.h"
#include "trace/Trace.h"
#include "win32/Token.h"
#include "win32/WideText.h"

namespace {

const char* Outcome(bool ok) { return ok ? "SUCCESS" : "FAILURE"; }

// A BSTR of the text; E_OUTOFMEMORY when it cannot be made.
HRESULT MakeBstr(const std::u16string& text, CComBSTR& out) {
  out = CComBSTR(std::u16string_view(text));
  return out.m_str ? S_OK : E_OUTOFMEMORY;
}

// Takes over the value: it is cleared on each path, also when the object is null, so a caller must
// not clear it again or use it afterwards. Put makes its own copy, which is why clearing right
// after it is right.
HRESULT PutVariant(const std::u16string& name, VARIANT& value, IWbemClassObject* object) {
  if (!object) {
    VariantClear(&value);
    return E_POINTER;
  }
  const HRESULT hr = object->Put(name.c_str(), 0, &value, 0);
  VariantClear(&value);
  if (FAILED(hr)) TRACE_ERROR("Put %s failed (0x%08X)", win32::Utf16ToUtf8(name).c_str(), static_cast<unsigned>(hr));
  return hr;
}

// Spawns an instance of the class, puts the properties (texts and numbers, in order) and creates
// it with a call result whose status is read within 1000 ms.
struct Property {
  const char16_t* name;
  // Read when number is false; a numeric entry leaves it empty and carries its data in value.
  std::u16string text;
  bool number = false;
  LONG value = 0;
};

// Returns S_OK once WMI has accepted the request and its status could be asked for. The status
// itself goes to the trace and not to the caller, so S_OK does not prove that the object exists.
HRESULT CreateInstance(IWbemServices* services, const char16_t* className, const std::vector<Property>& properties) {
  if (!services) return E_POINTER;
  CComBSTR classBstr;
  HRESULT hr = MakeBstr(className, classBstr);
  if (FAILED(hr)) return hr;
  CComPtr<IWbemClassObject> instance;
  {
    // The class definition is needed just to spawn from; this scope releases it before the
    // properties are put.
    CComPtr<IWbemClassObject> cls;
    hr = services->GetObject(classBstr.m_str, 0, nullptr, &cls, nullptr);
    if (FAILED(hr) || !cls) {
      TRACE_ERROR("CreateInstance: no class %s (0x%08X)", win32::Utf16ToUtf8(className).c_str(),
                  static_cast<unsigned>(hr));
      // A success code that came without an object still has to reach the caller as a failure,
      // hence E_POINTER.
      return FAILED(hr) ? hr : E_POINTER;
    }
    hr = cls->SpawnInstance(0, &instance);
    if (FAILED(hr) || !instance) {
      TRACE_ERROR("CreateInstance: SpawnInstance of %s failed (0x%08X)", win32::Utf16ToUtf8(className).c_str(),
                  static_cast<unsigned>(hr));
      return FAILED(hr) ? hr : E_POINTER;
    }
  }
  for (const Property& p : properties) {
    // The first property that cannot be put ends the creation before anything is sent to WMI, so
    // no half-filled instance is stored.
    hr = p.number ? PutWmiIntProperty(p.name, p.value, instance) : PutWmiStringProperty(p.name, p.text, instance);
    if (FAILED(hr)) return hr;
  }
  CComPtr<IWbemCallResult> call;
  // WBEM_FLAG_CREATE_ONLY makes WMI refuse an instance that already exists instead of updating it.
  // A second port of the same name therefore keeps its first host address.
  hr = services->PutInstance(instance, WBEM_FLAG_CREATE_ONLY, nullptr, &call);
  if (FAILED(hr) || !call) {
    TRACE_ERROR("CreateInstance: PutInstance of %s failed (0x%08X)", win32::Utf16ToUtf8(className).c_str(),
                static_cast<unsigned>(hr));
    return FAILED(hr) ? hr : E_POINTER;
  }
  LONG status = 0;
  // When the creation is still running after 1000 ms, this gives WBEM_S_TIMEDOUT (0x00040004).
  // That is a success code, so the return below turns it into S_OK.
  hr = call->GetCallStatus(1000, &status);
  TRACE_INFO("CreateInstance: %s: GetCallStatus 0x%08X, status 0x%08X", win32::Utf16ToUtf8(className).c_str(),
             static_cast<unsigned>(hr), static_cast<unsigned>(status));
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

DWORD EnableAllTokenPrivileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) return GetLastError();
  DWORD size = 0;
  // Asks for the size first: with no buffer the call is expected to fail with
  // ERROR_INSUFFICIENT_BUFFER and to leave the needed byte count in size.
  if (GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    const DWORD error = GetLastError();
    CloseHandle(token);
    return error;
  }
  // The list has a variable length, so it lives in a byte buffer, at least as large as the fixed
  // structure that is laid over it.
  std::vector<BYTE> buffer(size < sizeof(TOKEN_PRIVILEGES) ? sizeof(TOKEN_PRIVILEGES) : size, 0);
  auto* privileges = reinterpret_cast<PTOKEN_PRIVILEGES>(buffer.data());
  if (!GetTokenInformation(token, TokenPrivileges, privileges, size, &size)) {
    // The error is saved before CloseHandle, which may replace the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(token);
    return error;
  }
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    WCHAR name[256] = {};
    // Set anew for each privilege, because LookupPrivilegeNameW overwrites it with the length of
    // the name it found.
    DWORD length = 256;
    if (LookupPrivilegeNameW(nullptr, &privileges->Privileges[i].Luid, name, &length)) {
      TRACE_VERBOSE(u"EnableAllTokenPrivileges: %s", name);
    } else {
      TRACE_WARNING("EnableAllTokenPrivileges: no name for a privilege (error %u)", GetLastError());
    }
    // Adds the flag and keeps the others, such as enabled-by-default. The name serves the trace
    // alone, so a privilege whose name cannot be looked up is enabled too.
    privileges->Privileges[i].Attributes |= SE_PRIVILEGE_ENABLED;
  }
  // FALSE makes the call apply the edited list; TRUE would disable the privileges and ignore the
  // list.
  const BOOL adjusted = AdjustTokenPrivileges(token, FALSE, privileges, size, nullptr, nullptr);
  // The call returns nonzero even if some privileges were not assigned; just the last error tells
  // (ERROR_NOT_ALL_ASSIGNED). It must be read at once, before CloseHandle or the trace can change
  // it.
  const DWORD error = GetLastError();
  CloseHandle(token);
  TRACE_INFO("EnableAllTokenPrivileges: %s (error %u)", Outcome(adjusted && error == 0), error);
  return error;
}

HRESULT CreateWmiLocator(IWbemLocator** locator) {
  if (!locator) return E_POINTER;
  *locator = nullptr;
  // Sets the process-wide defaults: packet-level authentication, and impersonation so that WMI can
  // act with the caller's identity. COM accepts this once per process.
  HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                    nullptr, EOAC_NONE, nullptr);
  // RPC_E_TOO_LATE means that the process already has its COM security, set explicitly or by COM
  // itself; the settings in force then stay and the work goes on.
  if (hr != S_OK && hr != RPC_E_TOO_LATE) {
    TRACE_ERROR("CreateWmiLocator: CoInitializeSecurity failed (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  IWbemLocator* created = nullptr;
  hr = CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                        IID_IWbemLocator, reinterpret_cast<void**>(&created));
  if (hr != S_OK) {
    TRACE_ERROR("CreateWmiLocator: no locator (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  *locator = created;
  // A context for the calls to come; none of them is given it.
  CComPtr<IWbemContext> context;
  // The result of this call is what the function returns. The locator is already handed over by
  // now, so after a failure here *locator is still set and the caller has to release it.
  hr = CoCreateInstance(CLSID_WbemContext, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemContext,
                        reinterpret_cast<void**>(&context));
  TRACE_INFO("CreateWmiLocator: %s (0x%08X)", Outcome(SUCCEEDED(hr)), static_cast<unsigned>(hr));
  return hr;
}

HRESULT ConnectWmiNamespace(std::u16string namespacePath, IWbemLocator* locator, IWbemServices** services) {
  if (!locator || !services) return E_POINTER;
  *services = nullptr;
  // ConnectServer takes a BSTR, which carries its length in front of the text, so a plain string
  // pointer will not do.
  CComBSTR path;
  HRESULT hr = MakeBstr(namespacePath, path);
  if (FAILED(hr)) return hr;
  // Null for user and password connects with the identity of the current process or thread.
  hr = locator->ConnectServer(path.m_str, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services);
  if (FAILED(hr)) {
    TRACE_ERROR("ConnectWmiNamespace: %s refused (0x%08X)", win32::Utf16ToUtf8(namespacePath).c_str(),
                static_cast<unsigned>(hr));
    return hr;
  }
  // The proxy needs its own security settings, so that calls made through it let WMI impersonate
  // the caller. If this fails, the error is returned with *services already set, and the caller
  // still releases it.
  hr = CoSetProxyBlanket(*services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  TRACE_INFO("ConnectWmiNamespace: %s %s (0x%08X)", win32::Utf16ToUtf8(namespacePath).c_str(), Outcome(SUCCEEDED(hr)),
             static_cast<unsigned>(hr));
  return hr;
}

// Allocates a BSTR and passes its ownership to PutVariant, which frees it whether or not the put
// succeeds. An empty text gives an empty BSTR, not a null one, and so does not count as out of
// memory.
HRESULT PutWmiStringProperty(std::u16string name, std::u16string text, IWbemClassObject* object) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!value.bstrVal) return E_OUTOFMEMORY;
  return PutVariant(name, value, object);
}

// VT_I4 is also how WMI takes unsigned 32-bit properties: the bits count, not the sign.
// 0x80000002, for instance, travels as -2147483646.
HRESULT PutWmiIntProperty(std::u16string name, LONG number, IWbemClassObject* object) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = number;
  return PutVariant(name, value, object);
}

// In the list below, texts have two fields, while numbers have an empty text, true and the value.
// Protocol 1 is raw printing, which goes with port 9100.
HRESULT CreateTcpIpPrinterPort(IWbemServices* services, std::u16string portName, std::u16string hostAddress) {
  const HRESULT hr = CreateInstance(services, u"Win32_TCPIPPrinterPort",
                                    {{u"Name", portName},
                                     {u"PortNumber", u"", true, 9100},
                                     {u"HostAddress", hostAddress},
                                     {u"Protocol", u"", true, 1}});
  TRACE_INFO("CreateTcpIpPrinterPort: %s %s (0x%08X)", win32::Utf16ToUtf8(portName).c_str(), Outcome(SUCCEEDED(hr)),
             static_cast<unsigned>(hr));
  return hr;
}

// DeviceID is the key of Win32_Printer and becomes the queue's name. The driver has to be
// installed beforehand: without it WMI refuses the queue, yet the result is still S_OK.
HRESULT CreateWmiPrinter(IWbemServices* services, std::u16string driverName, std::u16string printerName,
                         std::u16string portName) {
  const HRESULT hr = CreateInstance(services, u"Win32_Printer",
                                    {{u"DriverName", driverName}, {u"DeviceID", printerName}, {u"PortName", portName}});
  TRACE_INFO("CreateWmiPrinter: %s %s (0x%08X)", win32::Utf16ToUtf8(printerName).c_str(), Outcome(SUCCEEDED(hr)),
             static_cast<unsigned>(hr));
  return hr;
}

// Builds two objects, one nested in the other: a Win32_PrinterDriver with the model's name and INF
// path, and the method's input parameters, whose DriverInfo property holds it. Both the call and
// the method's own ReturnValue must succeed for true.
bool AddPrinterDriverByWmi(IWbemServices* services, std::u16string driverName, std::u16string infPath) {
  if (!services) return false;
  CComBSTR className, methodName;
  if (FAILED(MakeBstr(u"Win32_PrinterDriver", className)) || FAILED(MakeBstr(u"AddPrinterDriver", methodName)))
    return false;
  CComPtr<IWbemClassObject> cls, signature, inParams, driverClass, driver, outParams;
  HRESULT hr = services->GetObject(className.m_str, 0, nullptr, &cls, nullptr);
  if (FAILED(hr) || !cls) {
    TRACE_ERROR("AddPrinterDriverByWmi: no class (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  // Fetches the method's input signature, a class from which the parameter object is spawned; the
  // output signature is not asked for.
  hr = cls->GetMethod(methodName.m_str, 0, &signature, nullptr);
  if (FAILED(hr) || !signature) {
    TRACE_ERROR("AddPrinterDriverByWmi: no method AddPrinterDriver (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  if (FAILED(signature->SpawnInstance(0, &inParams)) || !inParams) return false;
  // This time the class serves as the template of the driver instance that goes into DriverInfo.
  hr = services->GetObject(className.m_str, 0, nullptr, &driverClass, nullptr);
  if (FAILED(hr) || !driverClass || FAILED(driverClass->SpawnInstance(0, &driver)) || !driver) return false;
  if (FAILED(PutWmiStringProperty(u"Name", driverName, driver)) ||
      FAILED(PutWmiStringProperty(u"InfName", infPath, driver)))
    return false;
  VARIANT info;
  VariantInit(&info);
  info.vt = VT_UNKNOWN;
  info.punkVal = driver;
  // The variant needs a reference of its own: PutVariant releases one when it clears the value,
  // and the smart pointer releases its own at the end. Without this the object would be released
  // once too often.
  driver->AddRef();
  if (FAILED(PutVariant(u"DriverInfo", info, inParams))) return false;
  // With flags 0 the call waits until the method has finished, so the output object holds its
  // final ReturnValue.
  hr = services->ExecMethod(className.m_str, methodName.m_str, 0, nullptr, inParams, &outParams, nullptr);
  TRACE_INFO("AddPrinterDriverByWmi: ExecMethod 0x%08X", static_cast<unsigned>(hr));
  if (FAILED(hr) || !outParams) return false;
  VARIANT result;
  VariantInit(&result);
  bool ok = false;
  if (FAILED(outParams->Get(u"ReturnValue", 0, &result, nullptr, nullptr))) {
    TRACE_ERROR("AddPrinterDriverByWmi: no ReturnValue");
  } else if (result.vt == VT_I4) {
    ok = result.lVal == 0;
    TRACE_INFO("AddPrinterDriverByWmi: ReturnValue %d", result.lVal);
  } else if (result.vt == VT_UI4) {
    ok = result.ulVal == 0;
    TRACE_INFO("AddPrinterDriverByWmi: ReturnValue %u", result.ulVal);
  } else if (result.vt == VT_BOOL) {
    // A boolean is read as a number here: false is 0 and so success, true is a failure.
    ok = result.boolVal == VARIANT_FALSE;
    TRACE_INFO("AddPrinterDriverByWmi: ReturnValue %s", ok ? "false" : "true");
  } else {
    // Other types, an empty value or a text "0" among them, leave ok false.
    TRACE_ERROR("AddPrinterDriverByWmi: ReturnValue of type %u", static_cast<unsigned>(result.vt));
  }
  VariantClear(&result);
  TRACE_INFO("AddPrinterDriverByWmi: %s %s", win32::Utf16ToUtf8(driverName).c_str(), Outcome(ok));
  return ok;
}

// The caller supplies inParams, spawned from the input signature of the method named here. Its
// four properties are overwritten on each call.
HRESULT SetWmiRegistryString(IWbemServices* services, IWbemClassObject* inParams, std::u16string subKeyPath,
                             std::u16string valueName, std::u16string valueText, std::u16string className,
                             std::u16string methodName) {
  if (!inParams) return E_POINTER;
  if (!services) return E_POINTER;
  // The cast keeps the bits of HKEY_LOCAL_MACHINE, which does not fit a positive LONG.
  HRESULT hr = PutWmiIntProperty(u"hDefKey", static_cast<LONG>(0x80000002u), inParams);
  // From here each put runs only if the one before it succeeded, so hr holds the first failure and
  // the method is not run with incomplete parameters.
  if (SUCCEEDED(hr)) hr = PutWmiStringProperty(u"sSubKeyName", subKeyPath, inParams);
  if (SUCCEEDED(hr)) hr = PutWmiStringProperty(u"sValueName", valueName, inParams);
  if (SUCCEEDED(hr)) hr = PutWmiStringProperty(u"sValue", valueText, inParams);
  if (FAILED(hr)) return hr;
  CComBSTR classBstr, methodBstr;
  if (FAILED(MakeBstr(className, classBstr)) || FAILED(MakeBstr(methodName, methodBstr))) return E_OUTOFMEMORY;
  CComPtr<IWbemClassObject> outParams;
  hr = services->ExecMethod(classBstr.m_str, methodBstr.m_str, 0, nullptr, inParams, &outParams, nullptr);
  if (FAILED(hr)) {
    TRACE_ERROR("SetWmiRegistryString: %s FAILURE %s = %s (0x%08X)", win32::Utf16ToUtf8(methodName).c_str(),
                win32::Utf16ToUtf8(valueName).c_str(), win32::Utf16ToUtf8(valueText).c_str(),
                static_cast<unsigned>(hr));
    return hr;
  }
  // A method that ran but gave no output object counts as failed.
  hr = outParams ? S_OK : E_POINTER;
  if (outParams) {
    VARIANT result;
    VariantInit(&result);
    // The provider's answer is traced and leaves hr alone, so a nonzero ReturnValue still ends in
    // S_OK. Types other than VT_I4 and VT_UI4 are shown as value 0.
    if (SUCCEEDED(outParams->Get(u"ReturnValue", 0, &result, nullptr, nullptr)))
      TRACE_INFO("SetWmiRegistryString: ReturnValue of type %u, value %d", static_cast<unsigned>(result.vt),
                 result.vt == VT_I4 || result.vt == VT_UI4 ? result.lVal : 0);
    VariantClear(&result);
  }
  TRACE_INFO("SetWmiRegistryString: %s %s = %s", Outcome(SUCCEEDED(hr)), win32::Utf16ToUtf8(valueName).c_str(),
             win32::Utf16ToUtf8(valueText).c_str());
  return hr;
}
