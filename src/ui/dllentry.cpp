// The entry points of the user-interface plug-in: its trace provider and DllMain, which keeps
// the module's handle.
#include "trace/Trace.h"
#include "ui/ModuleState.h"
#include "win32/Module.h"

::trace::Provider& ::trace::ModuleProvider() {
  static ::trace::Provider provider("vlq07UI",
                                    GUID{0xBCAFE422, 0x52DA, 0x4FB4, {0x8F, 0xAD, 0xBF, 0x44, 0x33, 0x58, 0x13, 0xD3}});
  return provider;
}

BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetPluginModule(module);
    DisableThreadLibraryCalls(module);
    ::trace::ModuleProvider().Register();
  } else if (reason == DLL_PROCESS_DETACH) {
    ::trace::ModuleProvider().Unregister();
  }
  return TRUE;
}
VLQ07_DLL_ENTRY(DllMain)
