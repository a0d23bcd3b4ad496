// The spooler's bidirectional-communication objects: IBidiSpl (bound to a print queue, it sends
// requests to the queue's language monitor through the spooler), IBidiRequest (one schema path,
// its input and, after the call, its answers) and IBidiRequestContainer (several requests for
// MultiSendRecv). The classes are built into the COM class registry under their Windows class
// identifiers, so CoCreateInstance creates them in every process that includes this header.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "com/EnumUnknown.h"
#include "com/Unknwn.h"
#include "spooler/winspool.h"

VLQ07_DECLARE_IID(IBidiRequest, 0x8F348BD7, 0x4B47, 0x4755, 0x8A, 0x9D, 0x0F, 0x42, 0x2D, 0xF3, 0xDC, 0x89);
VLQ07_DECLARE_IID(IBidiRequestContainer, 0xD752F6C0, 0x94A8, 0x4275, 0xA7, 0x7D, 0x8F, 0x1D, 0x1A, 0x11, 0x21, 0xAE);
VLQ07_DECLARE_IID(IBidiSpl, 0xD580DC0E, 0xDE39, 0x4649, 0xBA, 0xA8, 0xBF, 0x0B, 0x85, 0xA0, 0x3A, 0x97);

constexpr CLSID CLSID_BidiRequest = {0xB9162A23, 0x45F9, 0x47CC, {0x80, 0xF5, 0xFE, 0x0F, 0xE9, 0xB9, 0xE1, 0xA2}};
constexpr CLSID CLSID_BidiRequestContainer = {
    0xFC5B8A24, 0xDB05, 0x4A01, {0x83, 0x88, 0x22, 0xED, 0xF6, 0xC2, 0xBB, 0xBA}};
constexpr CLSID CLSID_BidiSpl = {0x2A614240, 0xA4C5, 0x4C33, {0xBD, 0x87, 0x1B, 0xC7, 0x09, 0x33, 0x16, 0x39}};

struct IBidiRequest : IUnknown {
  STDMETHOD(SetSchema)(LPCWSTR pszSchema) PURE;
  STDMETHOD(SetInputData)(const DWORD dwType, const BYTE* pData, const UINT uSize) PURE;
  STDMETHOD(GetResult)(HRESULT* phr) PURE;
  // The schema and data are allocated with CoTaskMemAlloc; the caller frees them.
  STDMETHOD(GetOutputData)(const DWORD dwIndex, LPWSTR* ppszSchema, DWORD* pdwType, BYTE** ppData, ULONG* uSize) PURE;
  STDMETHOD(GetEnumCount)(DWORD* pdwTotal) PURE;

 protected:
  ~IBidiRequest() = default;
};

struct IBidiRequestContainer : IUnknown {
  STDMETHOD(AddRequest)(IBidiRequest* pRequest) PURE;
  STDMETHOD(GetEnumObject)(IEnumUnknown** ppenum) PURE;
  STDMETHOD(GetRequestCount)(ULONG* puCount) PURE;

 protected:
  ~IBidiRequestContainer() = default;
};

struct IBidiSpl : IUnknown {
  // The device is a queue name, or "\\<this computer>\<queue>"; dwAccess is
  // BIDI_ACCESS_ADMINISTRATOR or BIDI_ACCESS_USER and reaches the monitor as its access bit.
  STDMETHOD(BindDevice)(const LPCWSTR pszDeviceName, const DWORD dwAccess) PURE;
  STDMETHOD(UnbindDevice)() PURE;
  STDMETHOD(SendRecv)(const LPCWSTR pszAction, IBidiRequest* pRequest) PURE;
  STDMETHOD(MultiSendRecv)(const LPCWSTR pszAction, IBidiRequestContainer* pRequestContainer) PURE;

 protected:
  ~IBidiSpl() = default;
};

namespace spooler {
// Registers the three classes with the class registry (once; returns true).
bool RegisterBidiClasses();

// Measurement support: while set, the observer sees each call this process's IBidiSpl objects
// send (the queue, the action and each request's schema) before it is sent. Empty: none.
using BidiSendObserver =
    std::function<void(const std::u16string& queue, const std::u16string& action, const std::vector<std::u16string>&)>;
void SetBidiSendObserver(BidiSendObserver observer);
}  // namespace spooler

inline const bool kBidiClassesRegistered = spooler::RegisterBidiClasses();
