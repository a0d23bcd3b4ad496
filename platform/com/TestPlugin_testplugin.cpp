// A small COM in-process server for the tests: one class (CLSID_TestCounter) implementing
// ITestCounter, a class factory, and the module entry points a plug-in exports.
#include <atomic>
#include <new>

#include "com/ComObject.h"
#include "com/TestPlugin_testhelper.h"
#include "win32/Module.h"

namespace {

// Counts live TestCounter and Factory objects plus server locks; DllCanUnloadNow agrees to
// unloading only at zero.
std::atomic<LONG> g_objects{0};
HMODULE g_attachedModule = nullptr;

class TestCounter final : public com::ComObject<ITestCounter> {
 public:
  TestCounter() { ++g_objects; }

  STDMETHODIMP Increment(LONG* value) override {
    if (!value) return E_POINTER;
    *value = ++counter_;
    return S_OK;
  }

 private:
  // Private, so outside code can neither delete an instance nor put one on the stack; its life
  // ends through the reference count.
  ~TestCounter() override { --g_objects; }
  LONG counter_ = 0;
};

class Factory final : public com::ComObject<IClassFactory> {
 public:
  Factory() { ++g_objects; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) TestCounter;
    if (!object) return E_OUTOFMEMORY;
    // QueryInterface gives the caller a reference of its own, and Release drops the one from
    // creation. If riid is not supported, that Release destroys the object.
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  // A lock adds to the same count as an object, so the module stays needed with no object alive.
  // Each lock needs a matching unlock.
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ++g_objects;
    else
      --g_objects;
    return S_OK;
  }

 private:
  ~Factory() override { --g_objects; }
};

BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
  // Process attach is where the handle for TestPluginAttachedModule arrives; before it the handle
  // is null.
  if (reason == DLL_PROCESS_ATTACH) {
    g_attachedModule = module;
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}

}  // namespace

VLQ07_DLL_ENTRY(DllMain)

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

TEST_PLUGIN_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) Factory;
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

TEST_PLUGIN_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

TEST_PLUGIN_EXPORT LONG TestPluginObjectCount() { return g_objects; }

TEST_PLUGIN_EXPORT HMODULE TestPluginOwnModule() {
  // The function's own address lies in this module, so the lookup does not depend on the handle
  // DllMain received.
  return win32::ModuleFromAddress(reinterpret_cast<const void*>(&TestPluginOwnModule));
}

TEST_PLUGIN_EXPORT HMODULE TestPluginAttachedModule() { return g_attachedModule; }
