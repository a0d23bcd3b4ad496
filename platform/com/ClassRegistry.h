// The in-process class registry behind CoCreateInstance. Classes built into the platform (the
// XML DOM, for example) register a creation function; plug-in classes are found through the
// registry's CLSID keys and created by the plug-in's exported DllGetClassObject.
#pragma once

#include "com/Unknwn.h"

namespace com {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// Registers a built-in class. Safe to call from static initialisers; returns true so that a header
// can write `inline const bool registered = com::RegisterBuiltInClass(...)`.
bool RegisterBuiltInClass(REFCLSID clsid, CreateInstanceFn create);

}  // namespace com
