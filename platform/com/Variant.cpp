/*
 * Empties, releases and copies VARIANT values, using the type tag to tell which union member owns
 * something. VariantCopy clears the target, copies the bits, then duplicates or AddRefs what the
 * source owns. A target needs a valid tag beforehand, normally from VariantInit, because clearing
 * acts on the old one.
 */
#include "com/Variant.h"

#include "com/SafeArray.h"

void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A by-reference value owns nothing, so it is emptied without freeing its target.
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR: SysFreeString(v->bstrVal); break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (v->punkVal) v->punkVal->Release();
        break;
      default:
        if (v->vt & VT_ARRAY) {
          const HRESULT hr = SafeArrayDestroy(v->parray);
          if (FAILED(hr)) return hr;  // a locked array stays where it is
        }
        break;
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  *dest = *src;
  if ((src->vt & VT_ARRAY) && !(src->vt & VT_BYREF)) {
    dest->parray = nullptr;
    const HRESULT copied = SafeArrayCopy(src->parray, &dest->parray);
    if (FAILED(copied)) {
      // The bitwise copy already set the source's tag, so dest is emptied again.
      VariantInit(dest);
      return copied;
    }
  } else if (src->vt == VT_BSTR && src->bstrVal) {
    dest->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!dest->bstrVal) {
      VariantInit(dest);
      return E_OUTOFMEMORY;
    }
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    src->punkVal->AddRef();
  }
  return S_OK;
}
