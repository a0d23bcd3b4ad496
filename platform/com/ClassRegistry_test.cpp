/*
 * Exercises class creation from the registry entry to the finished object, with a small plug-in
 * module and with built-in classes registered by the tests. Tests that need the plug-in register
 * it again themselves, because one of them removes its key. They then put the thread in an
 * apartment and create objects through CoCreateInstance or a class object. The plug-in's own
 * object count shows whether references were released, so a test must not leave objects or locks
 * behind.
 */
#include "com/ClassRegistry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "com/BuiltInClass.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/TestPlugin_testhelper.h"
#include "win32/FakeClock.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

// The calling thread in a single-threaded apartment for the test's duration.
struct Apartment {
  // Accepts S_FALSE as well as S_OK, so it also works on a thread that is already in a
  // single-threaded apartment.
  Apartment() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  ~Apartment() { CoUninitialize(); }
};

// Gives -1 when the module is not loaded or lacks the export, which keeps that case apart from a
// true count of 0. GetModuleHandleW does not load the module, so asking changes nothing.
LONG PluginObjects() {
  HMODULE module = GetModuleHandleW(u"vlq07TestPlugin.dll");
  if (!module) return -1;
  auto count = reinterpret_cast<TestPluginObjectCountFn>(GetProcAddress(module, "TestPluginObjectCount"));
  return count ? count() : -1;
}

TEST(CoCreateInstance, CreatesARegisteredPlugInClassByClsid) {
  ASSERT_EQ(com::RegisterPlugInClass(CLSID_TestCounter, u"vlq07TestPlugin.dll"), S_OK);
  Apartment apartment;
  {
    // The inner scope releases all the smart pointers before the count is checked for 0 below.
    CComPtr<ITestCounter> counter;
    ASSERT_EQ(counter.CoCreateInstance(CLSID_TestCounter), S_OK);
    ASSERT_TRUE(counter);
    LONG value = 0;
    EXPECT_EQ(counter->Increment(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(counter->Increment(&value), S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(PluginObjects(), 1);  // the object; the factory is gone again

    // QueryInterface: identity through IUnknown, the counter again, nothing else.
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(counter.QueryInterface(&unknown), S_OK);
    CComPtr<ITestCounter> again;
    ASSERT_EQ(unknown.QueryInterface(&again), S_OK);
    EXPECT_EQ(again.p, counter.p);
    EXPECT_TRUE(counter.IsEqualObject(unknown));
    // Non-null at first, so the check below proves that a refused QueryInterface clears its
    // output.
    void* other = &value;
    EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // Three references now (counter, unknown, again).
    EXPECT_EQ(counter->AddRef(), 4u);
    EXPECT_EQ(counter->Release(), 3u);
  }
  EXPECT_EQ(PluginObjects(), 0);  // the last Release deleted it
  auto canUnload =
      reinterpret_cast<HRESULT (*)()>(GetProcAddress(GetModuleHandleW(u"vlq07TestPlugin.dll"), "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
  // The module has just answered S_OK, so its entry leaves g_modules and the creation below goes
  // through LoadLibraryW again instead of reusing the handle.
  CoFreeUnusedLibraries();

  // Loaded again on the next creation.
  CComPtr<ITestCounter> fresh;
  EXPECT_EQ(fresh.CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
}

TEST(CoCreateInstance, GivesTheClassObjectThroughCoGetClassObject) {
  ASSERT_EQ(com::RegisterPlugInClass(CLSID_TestCounter, u"vlq07TestPlugin.dll"), S_OK);
  // Declared before the smart pointers and therefore destroyed after them, so the objects are
  // released while the thread is still initialised.
  Apartment apartment;
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  CComPtr<ITestCounter> counter;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&counter)), S_OK);
  EXPECT_EQ(PluginObjects(), 3);  // factory, its lock and the object
  // A lock left in place would keep the plug-in's count above zero and upset the exact counts that
  // other tests in this process expect.
  factory->LockServer(FALSE);
}

// A module that exports no DllGetClassObject: the C library.
std::u16string LibraryWithoutClassObjects() {
  Dl_info info{};
  // dladdr looks up which loaded library contains the address of dlsym and gives that library's
  // path.
  dladdr(reinterpret_cast<void*>(&dlsym), &info);
  return win32::Utf8ToUtf16(info.dli_fname ? info.dli_fname : "");
}

TEST(CoCreateInstance, ReportsWhyAClassCannotBeCreated) {
  // The four ids differ in the last byte alone, so mixing up similar classes would show. This
  // first one is deliberately never registered.
  const CLSID unknownClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  const CLSID missingModule = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};
  const CLSID notAServer = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x57}};
  const CLSID notInPlugin = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x58}};
  ASSERT_EQ(com::RegisterPlugInClass(CLSID_TestCounter, u"vlq07TestPlugin.dll"), S_OK);
  ASSERT_EQ(com::RegisterPlugInClass(missingModule, u"vlq07NoSuchModule.dll"), S_OK);
  ASSERT_EQ(com::RegisterPlugInClass(notAServer, LibraryWithoutClassObjects()), S_OK);
  ASSERT_EQ(com::RegisterPlugInClass(notInPlugin, u"vlq07TestPlugin.dll"), S_OK);
  Apartment apartment;

  // The rows fail at successive places: no registry key, LoadLibraryW, the lookup of
  // DllGetClassObject, the module's own answer, the context check and the class's CreateInstance.
  // The context row uses a class that is registered, so its REGDB_E_CLASSNOTREG can come only from
  // the context.
  const struct {
    const char* what;
    CLSID clsid;
    DWORD context;
    bool aggregate;
    HRESULT expected;
  } cases[] = {
      {"not registered", unknownClass, CLSCTX_ALL, false, REGDB_E_CLASSNOTREG},
      {"module missing", missingModule, CLSCTX_ALL, false, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"no DllGetClassObject", notAServer, CLSCTX_ALL, false, CO_E_ERRORINDLL},
      {"class not in the module", notInPlugin, CLSCTX_ALL, false, CLASS_E_CLASSNOTAVAILABLE},
      {"no in-process context", CLSID_TestCounter, CLSCTX_LOCAL_SERVER, false, REGDB_E_CLASSNOTREG},
      {"aggregation refused by the class", CLSID_TestCounter, CLSCTX_ALL, true, CLASS_E_NOAGGREGATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int sentinel = 0;
    // Points at something real, so a null afterwards means that the call cleared it on this
    // failure.
    void* object = &sentinel;
    // The class refuses any outer object before touching it, so any non-null pointer will do.
    auto* outer = c.aggregate ? reinterpret_cast<IUnknown*>(&sentinel) : nullptr;
    EXPECT_EQ(CoCreateInstance(c.clsid, outer, c.context, IID_ITestCounter, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter, nullptr), E_POINTER);

  ASSERT_EQ(com::UnregisterPlugInClass(CLSID_TestCounter), S_OK);
  void* object = nullptr;
  // The module may still be loaded, but the registry is read on each request, so removing the key
  // takes effect at once.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(com::UnregisterPlugInClass(CLSID_TestCounter), S_OK);  // already gone
}

TEST(CoCreateInstance, NeedsAnInitialisedThread) {
  ASSERT_EQ(com::RegisterPlugInClass(CLSID_TestCounter, u"vlq07TestPlugin.dll"), S_OK);
  Apartment apartment;  // this thread is initialised; the new one is not
  // The apartment state is thread-local, so the new thread starts with a count of zero whatever
  // this one has done.
  std::thread([] {
    int sentinel = 0;
    void* object = &sentinel;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
  }).join();
}

TEST(CoCreateInstance, TheRegistryKeysAreThoseAnInstallerWrites) {
  ASSERT_EQ(com::RegisterPlugInClass(CLSID_TestCounter, u"vlq07TestPlugin.dll", u"Apartment"), S_OK);
  HKEY key = nullptr;
  // The path is spelled out instead of being built by the code under test, so a change in the
  // GUID's text form or in the key layout is noticed.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{DCABBCD3-93C9-4BFC-A283-00D95B13060F}\\InprocServer32", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR text[64] = {};
  DWORD type = 0;
  DWORD size = sizeof text;
  ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(text), u"vlq07TestPlugin.dll");
  // The first query replaced size with the byte count of the module name, so the full capacity of
  // 64 * 2 = 128 bytes is set again.
  size = sizeof text;
  ASSERT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"Apartment");
  RegCloseKey(key);
}

// A built-in class, as the platform's own classes register.
std::atomic<int> g_builtInCreated{0};

// Passes riid on to the plug-in's class object, so callers ask for IClassFactory and need the
// plug-in registered and the thread initialised. The counter goes up before that request, so it
// counts attempts that got past the aggregation check.
HRESULT CreateBuiltIn(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  ++g_builtInCreated;
  // Hands out the plug-in's factory as the "object", to have a real COM object to return.
  return CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, riid, ppv);
}

const CLSID CLSID_BuiltInForTest = {0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};
// Runs during static initialisation, before main; the table exists by then because BuiltIns()
// makes it on first use. The variable is there just for its initialiser.
[[maybe_unused]] const bool g_builtInRegistered = com::RegisterBuiltInClass(CLSID_BuiltInForTest, &CreateBuiltIn);

TEST(CoCreateInstance, CreatesBuiltInClassesInAnyContext) {
  ASSERT_EQ(com::RegisterPlugInClass(CLSID_TestCounter, u"vlq07TestPlugin.dll"), S_OK);
  Apartment apartment;
  CComPtr<IClassFactory> object;
  // With this context a plug-in class would give REGDB_E_CLASSNOTREG; a built-in one is found
  // before the context is looked at.
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltInForTest, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object)), S_OK);
  EXPECT_TRUE(object);
  // The exact counts 1 and 2 in this test need a process in which the class has not been created
  // before.
  EXPECT_EQ(g_builtInCreated, 1);

  CComPtr<IClassFactory> factory;
  // This returns the BuiltInFactory without calling CreateBuiltIn, so the counter stays at 1 until
  // CreateInstance below raises it to 2.
  ASSERT_EQ(CoGetClassObject(CLSID_BuiltInForTest, CLSCTX_ALL, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  CComPtr<IClassFactory> second;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&second)), S_OK);
  EXPECT_EQ(g_builtInCreated, 2);
}

// Another module's copy of the class: distinguishable by its answer.
HRESULT CreateLaterCopy(IUnknown*, REFIID, void** ppv) {
  *ppv = nullptr;
  return E_NOTIMPL;
}

TEST(CoCreateInstance, AWithdrawnRegistrationGivesTheClassBackToTheOneBefore) {
  ASSERT_EQ(com::RegisterPlugInClass(CLSID_TestCounter, u"vlq07TestPlugin.dll"), S_OK);
  Apartment apartment;
  {
    // As a plug-in module that links the class's code registers its copy while it is loaded.
    com::ScopedBuiltInClass later(CLSID_BuiltInForTest, &CreateLaterCopy);
    CComPtr<IClassFactory> object;
    // E_NOTIMPL comes from CreateLaterCopy, which shows that the latest registration serves the
    // class.
    EXPECT_EQ(CoCreateInstance(CLSID_BuiltInForTest, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), E_NOTIMPL);
  }
  // Taken as a starting point because an earlier test may already have raised the counter.
  const int created = g_builtInCreated;
  CComPtr<IClassFactory> object;
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltInForTest, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
  EXPECT_EQ(g_builtInCreated, created + 1);

  // Withdrawing a copy that is not registered leaves the class as it is.
  com::UnregisterBuiltInClass(CLSID_BuiltInForTest, &CreateLaterCopy);
  CComPtr<IClassFactory> again;
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltInForTest, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&again)), S_OK);
}

}  // namespace

// CoFreeUnusedLibrariesEx unloads for real only a module without unique symbols: its tests are
// those of the pipeline filters (src/filters/common/framework/FilterClassFactory_test.cpp).

TEST(CoFileTimeNow, ReadsThePlatformClock) {
  // Declared before the object that installs it, so it is destroyed after that object.
  win32::ManualClock clock;
  win32::ScopedClock installed(clock);
  FILETIME now{};
  ASSERT_EQ(CoFileTimeNow(&now), S_OK);
  EXPECT_EQ(win32::FileTimeToUInt64(now), win32::ManualClock::kDefaultSystemTime);
  EXPECT_EQ(CoFileTimeNow(nullptr), E_INVALIDARG);
}
