// The entry points of a framework filter DLL. A DLL's entry source defines its class identifier
// and trace provider and names its filter class, at namespace scope:
//
//   const CLSID kFilterClassId = {...};
//   VLQ07_FILTER_TRACE_PROVIDER("vlq07Separator", {...})
//   VLQ07_FILTER_DLL(SeparatorFilter)
//
// which defines the creation of its filter object, DllMain (registers the trace provider while
// the DLL is loaded), DllCanUnloadNow and DllGetClassObject.
//
// A filter DLL is unloaded once unused (CoFreeUnusedLibrariesEx), so its trace provider lives in
// the DLL's own storage and goes with it, after DllMain's detach (it is made during the attach),
// instead of the never-destroyed provider of VLQ07_TRACE_PROVIDER, which an unloaded DLL would leak.
#pragma once

#include <new>

#include "FilterClassFactory.h"
#include "inc/Vlq07Export.h"
#include "trace/Trace.h"
#include "win32/Module.h"

#define VLQ07_FILTER_TRACE_PROVIDER(name, ...)                      \
  ::trace::Provider& ::trace::ModuleProvider() {                    \
    static ::trace::Provider vlq07Provider(name, GUID __VA_ARGS__); \
    return vlq07Provider;                                           \
  }

#define VLQ07_FILTER_DLL(FilterClass)                                                            \
  PipelineFilterBase* NewFilterObject() { return new FilterClass(); }                            \
  BOOL DllMain(HMODULE, DWORD reason, LPVOID) {                                                  \
    if (reason == DLL_PROCESS_ATTACH) ::trace::ModuleProvider().Register();                      \
    if (reason == DLL_PROCESS_DETACH) ::trace::ModuleProvider().Unregister();                    \
    return TRUE;                                                                                 \
  }                                                                                              \
  VLQ07_DLL_ENTRY(DllMain)                                                                       \
  extern "C" VLQ07_EXPORT HRESULT DllCanUnloadNow() { return FilterModuleCanUnloadNow(); }       \
  extern "C" VLQ07_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) { \
    const HRESULT hr = GetFilterClassObject(rclsid, riid, ppv, kFilterClassId);                  \
    if (FAILED(hr)) TRACE_ERROR("DllGetClassObject failed: 0x%08X", static_cast<unsigned>(hr));  \
    return hr;                                                                                   \
  }
