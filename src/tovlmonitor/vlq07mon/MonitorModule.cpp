// The language monitor module: what it does when the spooler loads and unloads it. Its one
// export, InitializePrintMonitor2, is the monitor's entry (MonitorEntry).
#include <atomic>

#include "trace/Trace.h"
#include "win32/Module.h"

VLQ07_TRACE_PROVIDER("vlq07mon", {0x39B75E87, 0x1281, 0x419D, {0x9A, 0xB6, 0xC2, 0x2C, 0x5D, 0x18, 0xE8, 0xB7}})

namespace {

std::atomic<bool> g_attached{false};

BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    if (!g_attached.exchange(true)) {
      // The provider stays registered for the life of the process.
      trace::ModuleProvider().Register();
      DisableThreadLibraryCalls(module);
      TRACE_INFO("vlq07mon loaded");
    }
  } else if (reason == DLL_PROCESS_DETACH) {
    g_attached = false;
    TRACE_INFO("vlq07mon unloaded");
  }
  return g_attached ? TRUE : FALSE;
}

}  // namespace

VLQ07_DLL_ENTRY(DllMain)
