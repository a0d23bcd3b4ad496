// The COM library: apartments (CoInitializeEx), object creation (CoCreateInstance), security
// settings, GUID text and generation, and task memory.
//
// Apartments: each thread keeps its own state. The first CoInitializeEx of a thread gives S_OK and
// fixes its model; a repeat in the same model gives S_FALSE and must be balanced by its own
// CoUninitialize; a call in the other model gives RPC_E_CHANGED_MODE and changes nothing. Objects
// can only be created on a thread that is initialised (CO_E_NOTINITIALIZED otherwise).
//
// Creation: a class built into the platform (com::RegisterBuiltInClass) is created directly; any
// other class is looked up in the registry under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32,
// whose default value names the plug-in module (a Windows module name or path, see
// win32/Module.h). The module is loaded once, asked for the class object through its exported
// DllGetClassObject, and kept until CoFreeUnusedLibraries finds that its DllCanUnloadNow allows
// unloading.
#pragma once

#include "com/OleAuto.h"
#include "com/Unknwn.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr DWORD RPC_C_AUTHN_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHN_DEFAULT = 0xFFFFFFFF;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_INTEGRITY = 5;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_PRIVACY = 6;
inline constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_IMP_LEVEL_ANONYMOUS = 1;
inline constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_DELEGATE = 4;
inline constexpr DWORD EOAC_NONE = 0;

using PSECURITY_DESCRIPTOR = void*;
struct SOLE_AUTHENTICATION_SERVICE;
struct COSERVERINFO;
using RPC_STATUS = LONG;
inline constexpr RPC_STATUS RPC_S_OK = 0;
using UUID = GUID;
using LPCLSID = CLSID*;
using LPIID = IID*;
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// Apartments. pvReserved must be null.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);
// Balances one successful CoInitializeEx (S_OK or S_FALSE) of the calling thread.
void CoUninitialize();

// Process-wide security settings: S_OK for the first call of the process, RPC_E_TOO_LATE after.
// In-process objects need no authentication here, so the values are accepted and kept only in
// that sense.
HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR pSecDesc, LONG cAuthSvc, SOLE_AUTHENTICATION_SERVICE* asAuthSvc,
                             void* pReserved1, DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthList,
                             DWORD dwCapabilities, void* pReserved3);
// Every object is in-process here, so there is no proxy to configure: S_OK for an object, E_INVALIDARG for null.
HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, OLECHAR* pServerPrincName,
                          DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthInfo, DWORD dwCapabilities);

// Object creation (see the top of this file). Errors: E_POINTER (null ppv), CO_E_NOTINITIALIZED,
// REGDB_E_CLASSNOTREG (unknown class, or a plug-in class outside CLSCTX_INPROC_SERVER),
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (the module file is missing), CO_E_ERRORINDLL (the module
// has no DllGetClassObject), else what the class object answers.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
// Unloads the plug-in modules whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// Unloads the plug-in modules that have been unused for the whole delay (milliseconds of the
// platform clock; INFINITE: the default of ten minutes): a call that finds a module's
// DllCanUnloadNow answering S_OK marks it with the time, and a later call unloads it once the
// delay has passed since that mark. A module that answers S_FALSE, or hands out a class object, in
// between loses its mark. dwReserved must be 0.
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

// The current time of the platform clock as a FILETIME (UTC).
HRESULT CoFileTimeNow(FILETIME* lpFileTime);

// Task memory: what one component allocates and another frees.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case: the number of characters written with
// the terminator (39), or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The same text in task memory (free it with CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Parse the braced text form (hexadecimal digits in either case); a null text gives GUID_NULL.
// Bad text: CO_E_CLASSSTRING (CLSIDFromString) or E_INVALIDARG (IIDFromString).
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// A new random (version 4) GUID from the system's random source.
HRESULT CoCreateGuid(GUID* pguid);
RPC_STATUS UuidCreate(UUID* Uuid);

namespace com {

// Whether CoInitializeEx has succeeded on the calling thread and has not been balanced yet.
bool IsThreadInitialized();

// Test seam: a hook that CoInitializeEx calls first with its model flags. A failing result is
// returned by CoInitializeEx as it is, and the thread's state stays unchanged; a success lets the
// call go on. Null removes the hook. Returns the previous hook. See com/FakeCom.h.
using CoInitializeHook = HRESULT (*)(DWORD dwCoInit);
CoInitializeHook SetCoInitializeHook(CoInitializeHook hook);

}  // namespace com
