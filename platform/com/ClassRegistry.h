// The in-process class registry behind CoCreateInstance. Classes built into the platform (the
// XML DOM, for example) register a creation function; plug-in classes are found through the
// registry's CLSID keys and created by the plug-in's exported DllGetClassObject.
#pragma once

#include <string_view>

#include "com/Unknwn.h"

namespace com {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// Registers a built-in class. Safe to call from static initialisers; returns true so that a header
// can write `inline const bool registered = com::RegisterBuiltInClass(...)`.
bool RegisterBuiltInClass(REFCLSID clsid, CreateInstanceFn create);

// Registers a plug-in class as an installer does: writes HKEY_CLASSES_ROOT\CLSID\{clsid}
// \InprocServer32 with the module (a Windows module name such as "vlq07MSRenderer.dll", or a path)
// as its default value and the threading model as "ThreadingModel". Returns S_OK or the registry's
// error as an HRESULT.
HRESULT RegisterPlugInClass(REFCLSID clsid, std::u16string_view module, std::u16string_view threadingModel = u"Both");
// Removes the class's HKEY_CLASSES_ROOT\CLSID\{clsid} key; S_OK also when it was not there.
HRESULT UnregisterPlugInClass(REFCLSID clsid);

}  // namespace com
