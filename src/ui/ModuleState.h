// The state of the plug-in module as a whole: its own handle (kept at load), the server lock
// count of its class factory, and the UI resource module from which pages take their templates,
// strings and icons (the plug-in itself until a language module is loaded).
#pragma once

#include "win32/WinTypes.h"

// The plug-in's module handle; the module the calling code is linked into until the module's
// entry function has kept its own.
HINSTANCE GetPluginModule();
void SetPluginModule(HINSTANCE module);

// LockServer's count: a non-zero flag increments it, zero decrements it (interlocked).
void LockPluginServer(BOOL lock);
LONG PluginServerLocks();

// The UI resource module; null given to SetUiResourceModule returns it to the plug-in module.
HINSTANCE GetUiResourceModule();
void SetUiResourceModule(HINSTANCE module);
