// Object creation: the built-in classes, the plug-in classes of the registry and their modules.
#include "com/ClassRegistry.h"
#include "com/BuiltInClass.h"
#include "com/ComObject.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "win32/Clock.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFn = HRESULT (*)();

// Orders GUIDs by their raw bytes. This is not numeric order on a little-endian machine, but the
// map needs just a consistent order, and the 16 bytes of a GUID hold no padding.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// Built-in classes register from static initialisers of any translation unit, so the table is
// made on first use. A class keeps every registration in order and the latest serves it: a module
// that unloads withdraws its own, and the one before it serves again.
struct BuiltInTable {
  std::mutex lock;
  std::map<GUID, std::vector<com::CreateInstanceFn>, GuidLess> classes;
};

BuiltInTable& BuiltIns() {
  static BuiltInTable table;
  return table;
}

// Copies the pointer out and drops the lock before anyone calls it, so a creation function may
// itself create built-in classes without deadlocking on this non-recursive mutex. back() is valid
// because UnregisterBuiltInClass removes a class whose list has become empty.
com::CreateInstanceFn FindBuiltIn(REFCLSID clsid) {
  BuiltInTable& table = BuiltIns();
  std::lock_guard<std::mutex> lock(table.lock);
  auto it = table.classes.find(clsid);
  return it == table.classes.end() ? nullptr : it->second.back();
}

// The class object of a built-in class: a factory over its creation function.
class BuiltInFactory final : public com::ComObject<IClassFactory> {
 public:
  explicit BuiltInFactory(com::CreateInstanceFn create) : create_(create) {}

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return create_(outer, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  ~BuiltInFactory() override = default;
  com::CreateInstanceFn create_;
};

std::u16string GuidText(REFGUID guid) {
  // The braced text form takes 38 characters and a terminator, so 40 is enough.
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + GuidText(clsid); }

// The module named by the class's InprocServer32 key; empty when the class is not registered.
std::u16string PlugInModule(REFCLSID clsid) {
  HKEY key = nullptr;
  const std::u16string path = ClassKey(clsid) + u"\\InprocServer32";
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD size = 0;
  std::u16string module;
  // The first query asks for type and size alone; the second, below, fetches the data into a
  // buffer made to fit.
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
    // The extra zero element ends the text even if the value was stored without a terminator. A
    // 19-character name stored with its terminator is 40 bytes and gets 21 elements.
    std::vector<WCHAR> data(size / sizeof(WCHAR) + 1, 0);
    DWORD got = size;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &got) == ERROR_SUCCESS)
      module.assign(data.data(), win32::WideLength(data.data()));
  }
  RegCloseKey(key);
  return module;
}

// Plug-in modules stay loaded until CoFreeUnusedLibraries finds them unused, as on Windows, so
// objects they created never outlive their code. The lock is held while a module hands out a
// class object (which may itself create objects of other plug-ins on the same thread), so no
// module is unloaded in the middle of that call.
std::recursive_mutex g_modulesLock;
// Keyed by ModuleKey. Each entry stands for one successful LoadLibraryW, which the FreeLibrary in
// the two clean-up functions balances.
std::map<std::u16string, HMODULE> g_modules;
// The tick at which CoFreeUnusedLibrariesEx first found a module unused (by module key).
std::map<std::u16string, ULONGLONG> g_unusedSince;

// Folds ASCII capitals only, so names that differ just in the case of those letters share one
// entry. A bare name and a full path to the same module remain different keys.
std::u16string ModuleKey(std::u16string module) {
  for (auto& c : module)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return module;
}

HRESULT GetPlugInClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  const std::u16string module = PlugInModule(clsid);
  if (module.empty()) return REGDB_E_CLASSNOTREG;
  std::lock_guard<std::recursive_mutex> lock(g_modulesLock);
  HMODULE handle = nullptr;
  if (auto it = g_modules.find(ModuleKey(module)); it != g_modules.end()) {
    handle = it->second;
  } else {
    handle = LoadLibraryW(module.c_str());
    if (!handle) return HRESULT_FROM_WIN32(GetLastError());
    g_modules[ModuleKey(module)] = handle;
  }
  // A new request ends the module's idle period: CoFreeUnusedLibrariesEx has to find it unused and
  // mark it again before the delay can run out.
  g_unusedSince.erase(ModuleKey(module));
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(handle, "DllGetClassObject"));
  if (!getClassObject) return CO_E_ERRORINDLL;
  return getClassObject(clsid, riid, ppv);
}

HRESULT GetClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** ppv) {
  if (com::CreateInstanceFn create = FindBuiltIn(clsid)) {
    auto* factory = new (std::nothrow) BuiltInFactory(create);
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    // Drops the reference held since creation. After a successful QueryInterface the caller's
    // reference keeps the factory alive; after a failed one this call destroys it.
    factory->Release();
    return hr;
  }
  // The context is tested after the built-in lookup, so it restricts plug-in classes but not
  // built-in ones.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return GetPlugInClassObject(clsid, riid, ppv);
}

// ERROR_SUCCESS becomes S_OK, and an error such as ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
HRESULT FromWin32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

}  // namespace

namespace com {

bool RegisterBuiltInClass(REFCLSID clsid, CreateInstanceFn create) {
  BuiltInTable& table = BuiltIns();
  std::lock_guard<std::mutex> lock(table.lock);
  // Duplicates are kept: a function registered twice has to be withdrawn twice.
  table.classes[clsid].push_back(create);
  return true;
}

void UnregisterBuiltInClass(REFCLSID clsid, CreateInstanceFn create) {
  BuiltInTable& table = BuiltIns();
  std::lock_guard<std::mutex> lock(table.lock);
  auto it = table.classes.find(clsid);
  if (it == table.classes.end()) return;
  auto& registered = it->second;
  for (auto r = registered.rbegin(); r != registered.rend(); ++r) {
    if (*r == create) {
      // A reverse iterator's base() lies one past the element it refers to, so the next one's
      // base() is the element itself. With A, B, A registered, withdrawing A matches index 2
      // first; next(r).base() is index 2, and B then serves the class.
      registered.erase(std::next(r).base());
      break;
    }
  }
  // An empty list must not stay in the table, since FindBuiltIn calls back() on whatever it finds.
  if (registered.empty()) table.classes.erase(it);
}

HRESULT RegisterPlugInClass(REFCLSID clsid, std::u16string_view module, std::u16string_view threadingModel) {
  HKEY key = nullptr;
  const std::u16string path = ClassKey(clsid) + u"\\InprocServer32";
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return FromWin32(status);
  const std::u16string moduleText(module);
  const std::u16string modelText(threadingModel);
  // The registry counts bytes and the terminator belongs to the value: 19 characters are written
  // as (19 + 1) * 2 = 40 bytes.
  status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(moduleText.c_str()),
                          static_cast<DWORD>((moduleText.size() + 1) * sizeof(WCHAR)));
  // Runs only if the module name was written, so status keeps the first error. If this second
  // write fails, the key and its module name stay behind.
  if (status == ERROR_SUCCESS && !modelText.empty())
    status = RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(modelText.c_str()),
                            static_cast<DWORD>((modelText.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return FromWin32(status);
}

HRESULT UnregisterPlugInClass(REFCLSID clsid) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(status);
}

}  // namespace com

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!com::IsThreadInitialized()) return CO_E_NOTINITIALIZED;
  return GetClassObject(rclsid, dwClsContext, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!com::IsThreadInitialized()) return CO_E_NOTINITIALIZED;
  // Calls the creation function directly, without the BuiltInFactory that CoGetClassObject would
  // make.
  if (com::CreateInstanceFn create = FindBuiltIn(rclsid)) return create(pUnkOuter, riid, ppv);
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  IClassFactory* factory = nullptr;
  HRESULT hr = GetPlugInClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // Guards against a module that reports success but hands out no class object.
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  // A failing class may have left something in the output; the caller gets null with an error.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void CoFreeUnusedLibraries() {
  std::lock_guard<std::recursive_mutex> lock(g_modulesLock);
  for (auto it = g_modules.begin(); it != g_modules.end();) {
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(it->second, "DllCanUnloadNow"));
    // A module that does not export DllCanUnloadNow cannot say that it is unused, so it stays
    // loaded.
    if (canUnload && canUnload() == S_OK) {
      // The mark goes first because the key it is looked up by lives in the entry erased below.
      g_unusedSince.erase(it->first);
      FreeLibrary(it->second);
      it = g_modules.erase(it);
    } else {
      ++it;
    }
  }
}

// Unloads in two stages: one call marks an unused module with the current tick, and a later call
// frees it once the delay has passed. With INFINITE the delay is 600000 ms, so a module marked at
// tick 1000 stays at 600999 and goes at 601000. Even a delay of 0 takes two calls.
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD) {
  constexpr ULONGLONG kDefaultDelay = 10 * 60 * 1000;
  const ULONGLONG delay = dwUnloadDelay == INFINITE ? kDefaultDelay : dwUnloadDelay;
  std::lock_guard<std::recursive_mutex> lock(g_modulesLock);
  const ULONGLONG now = GetTickCount64();
  for (auto it = g_modules.begin(); it != g_modules.end();) {
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(it->second, "DllCanUnloadNow"));
    if (!canUnload || canUnload() != S_OK) {
      // A module found in use loses its mark, so its next idle period is timed from the start.
      g_unusedSince.erase(it->first);
      ++it;
      continue;
    }
    auto mark = g_unusedSince.find(it->first);
    if (mark == g_unusedSince.end()) {
      g_unusedSince[it->first] = now;
      ++it;
    } else if (now - mark->second >= delay) {
      g_unusedSince.erase(mark);
      FreeLibrary(it->second);
      it = g_modules.erase(it);
    } else {
      ++it;
    }
  }
}
