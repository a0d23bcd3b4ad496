// IEnumUnknown: an enumerator of interface pointers (the requests of a bidi request container,
// for example). Next hands out references the caller releases.
#pragma once

#include "com/Unknwn.h"

VLQ07_DECLARE_IID(IEnumUnknown, 0x00000100, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IEnumUnknown : IUnknown {
  STDMETHOD(Next)(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumUnknown** ppenum) PURE;

 protected:
  ~IEnumUnknown() = default;
};
