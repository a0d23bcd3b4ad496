/*
 * Holds the handles and lock count that the whole module shares; the resource module falls back to
 * the plug-in handle, and that one to a lookup by code address.
 */
#include "ui/ModuleState.h"

#include <atomic>

#include "win32/Module.h"

namespace {

std::atomic<HINSTANCE> g_pluginModule{nullptr};
std::atomic<LONG> g_serverLocks{0};
// Null: the plug-in module.
HINSTANCE g_resourceModule = nullptr;

}  // namespace

HINSTANCE GetPluginModule() {
  HINSTANCE module = g_pluginModule.load();
  return module ? module : win32::ModuleFromAddress(reinterpret_cast<const void*>(&GetPluginModule));
}

void SetPluginModule(HINSTANCE module) { g_pluginModule.store(module); }

void LockPluginServer(BOOL lock) {
  if (lock)
    g_serverLocks.fetch_add(1);
  else
    g_serverLocks.fetch_sub(1);
}

LONG PluginServerLocks() { return g_serverLocks.load(); }

HINSTANCE GetUiResourceModule() { return g_resourceModule ? g_resourceModule : GetPluginModule(); }

// Only stores the handle: the caller keeps that module loaded while it is set.
void SetUiResourceModule(HINSTANCE module) { g_resourceModule = module; }
