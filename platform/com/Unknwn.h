// GUIDs and IUnknown, the base of every COM interface.
#pragma once

#include <cstring>
#include <type_traits>

#include "win32/WinError.h"
#include "win32/WinTypes.h"

// The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them, which the byte comparison
// in IsEqualGUID depends on.
typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// STDMETHOD(LockServer)(BOOL fLock) PURE becomes a pure virtual function returning HRESULT. The
// underscore form also takes the return type, as AddRef needs for ULONG.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define PURE = 0

// Binds an interface type to its IID, so __uuidof(IFoo) and IID_PPV_ARGS work.
template <class T>
struct InterfaceId;

// Use it in the global namespace, where InterfaceId is declared. The forward declaration lets it
// stand before the interface's definition, and the last line leaves the semicolon to the user.
#define VLQ07_DECLARE_IID(Interface, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)  \
  struct Interface;                                                               \
  template <>                                                                     \
  struct InterfaceId<Interface> {                                                 \
    static constexpr GUID value = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}; \
  };                                                                              \
  constexpr GUID IID_##Interface = InterfaceId<Interface>::value

#define __uuidof(T) (InterfaceId<T>::value)
// Expands to two arguments. For &p with p an IFoo*, stripping the reference and the pointer leaves
// IFoo, so the IID always matches the pointer's type.
#define IID_PPV_ARGS(pp) \
  InterfaceId<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>::value, reinterpret_cast<void**>(pp)

VLQ07_DECLARE_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
VLQ07_DECLARE_IID(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Declaration order fixes the vtable order, and derived interfaces add their methods after these
// three; reordering breaks binary callers.
struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  // Protected and not virtual: deleting through an interface pointer does not compile, and no
  // destructor enters the vtable.
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;

 protected:
  ~IClassFactory() = default;
};
