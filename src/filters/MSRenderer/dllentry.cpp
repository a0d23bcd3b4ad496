// The entry points of the renderer module: its trace provider, DllMain, DllCanUnloadNow and
// DllGetClassObject.
#include "filters/MSRenderer/FilterClassFactory.h"
#include "inc/Vlq07Export.h"
#include "trace/Trace.h"
#include "win32/Module.h"

// The provider lives in the module's own storage and goes with it when the module is unloaded.
::trace::Provider& ::trace::ModuleProvider() {
  static ::trace::Provider provider("vlq07MSRenderer",
                                    GUID{0x4FC5CC81, 0x05B9, 0x4743, {0x95, 0xEE, 0x12, 0xFC, 0x34, 0x95, 0xAA, 0x5F}});
  return provider;
}

BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    ::trace::ModuleProvider().Register();
    TRACE_INFO("vlq07MSRenderer loaded");
  } else if (reason == DLL_PROCESS_DETACH) {
    TRACE_INFO("vlq07MSRenderer unloading");
    ::trace::ModuleProvider().Unregister();
  }
  return TRUE;
}
VLQ07_DLL_ENTRY(DllMain)

extern "C" VLQ07_EXPORT HRESULT DllCanUnloadNow() { return RendererCanUnloadNow(); }

extern "C" VLQ07_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return GetRendererClassObject(rclsid, riid, ppv);
}
