// The entry points of the user-interface plug-in: its trace provider, DllMain, which keeps the
// module's handle, and the COM entry points of its class factory.
#include <new>

#include "com/ComBase.h"
#include "inc/Vlq07Export.h"
#include "trace/Trace.h"
#include "ui/ClassFactory.h"
#include "ui/ModuleState.h"
#include "win32/Module.h"
#include "win32/WideText.h"

::trace::Provider& ::trace::ModuleProvider() {
  // Being local to the function, the provider is built on the first call, so code that traces
  // during static initialisation also gets a constructed object.
  static ::trace::Provider provider("vlq07UI",
                                    GUID{0xBCAFE422, 0x52DA, 0x4FB4, {0x8F, 0xAD, 0xBF, 0x44, 0x33, 0x58, 0x13, 0xD3}});
  return provider;
}

BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetPluginModule(module);
    // Thread attach and detach notifications stop here, which leaves DllMain with only the process
    // reasons to handle.
    DisableThreadLibraryCalls(module);
    ::trace::ModuleProvider().Register();
  } else if (reason == DLL_PROCESS_DETACH) {
    ::trace::ModuleProvider().Unregister();
  }
  return TRUE;
}
VLQ07_DLL_ENTRY(DllMain)

extern "C" VLQ07_EXPORT HRESULT DllCanUnloadNow() { return PluginServerLocks() == 0 ? S_OK : S_FALSE; }

extern "C" VLQ07_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsPluginClass(rclsid)) {
    WCHAR text[260] = {};
    StringFromGUID2(rclsid, text, 260);
    TRACE_ERROR("DllGetClassObject: the class %s is not served here (line %d)", win32::Utf16ToUtf8(text).c_str(),
                __LINE__);
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // The nothrow form turns a failed allocation into a null pointer, so the caller gets an HRESULT
  // and no exception crosses the COM boundary.
  auto* factory = new (std::nothrow) CClassFactory();
  if (!factory) {
    TRACE_ERROR("DllGetClassObject failed at line %d (E_OUTOFMEMORY)", __LINE__);
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  // Gives up the reference held since creation, whatever QueryInterface answered: after a success
  // the caller's reference keeps the factory alive, after a failure nothing does.
  factory->Release();
  if (FAILED(hr)) TRACE_ERROR("DllGetClassObject failed at line %d (0x%08X)", __LINE__, static_cast<unsigned>(hr));
  return hr;
}
