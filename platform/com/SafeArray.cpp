/*
 * Creates, copies, locks and frees arrays of automation values with one or more dimensions. An
 * array is two allocations: a block with the element type followed by the descriptor, and the
 * zeroed element data that pvData points to. The element type decides how elements are copied and
 * released: strings are duplicated, interfaces counted, variants handled by their own functions
 * and other types copied as bytes. Bounds are kept rightmost dimension first, the reverse of the
 * order callers give, so functions that take or return bounds convert between the two.
 */
#include "com/SafeArray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The array's element type is kept in front of the descriptor, as Windows does.
constexpr std::size_t kTypePrefix = alignof(std::max_align_t) > sizeof(VARTYPE) ? alignof(std::max_align_t)
                                                                                : sizeof(VARTYPE);

// Zero marks a type that cannot be an element, and SafeArrayCreate refuses it.
std::size_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// Types that own something get a flag of their own. The others carry just the mark that the type
// is stored.
USHORT Features(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
  }
}

// The allocation starts before the descriptor, so this is the pointer that must be given to free,
// not psa.
unsigned char* BlockOf(SAFEARRAY* psa) { return reinterpret_cast<unsigned char*>(psa) - kTypePrefix; }

// Copies the type out of the prefix that SafeArrayCreate wrote, so psa must come from there.
VARTYPE TypeOf(SAFEARRAY* psa) {
  VARTYPE vt;
  std::memcpy(&vt, BlockOf(psa), sizeof vt);
  return vt;
}

SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) { return psa->rgsabound; }

// Number of elements, or SIZE_MAX when the product overflows.
std::size_t ElementCount(SAFEARRAY* psa) {
  std::size_t count = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    const std::size_t n = Bounds(psa)[i].cElements;
    // Dividing first finds the overflow without causing it. The test on n avoids dividing by zero,
    // as a dimension may be empty and then makes the count 0.
    if (n != 0 && count > std::numeric_limits<std::size_t>::max() / n) return std::numeric_limits<std::size_t>::max();
    count *= n;
  }
  return count;
}

// Frees what the elements own and zeroes them.
void ClearElements(SAFEARRAY* psa) {
  // Runs just before the data is freed. Null strings and interfaces are harmless here, so an array
  // filled only in part can be cleared as well. Types not named below own nothing.
  const VARTYPE vt = TypeOf(psa);
  const std::size_t count = ElementCount(psa);
  if (vt == VT_BSTR) {
    auto* items = static_cast<BSTR*>(psa->pvData);
    for (std::size_t i = 0; i < count; ++i) SysFreeString(items[i]);
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    auto* items = static_cast<IUnknown**>(psa->pvData);
    for (std::size_t i = 0; i < count; ++i)
      if (items[i]) items[i]->Release();
  } else if (vt == VT_VARIANT) {
    auto* items = static_cast<VARIANT*>(psa->pvData);
    for (std::size_t i = 0; i < count; ++i) VariantClear(&items[i]);
  }
}

// The element at the indices, or null outside the bounds.
void* ElementAt(SAFEARRAY* psa, const LONG* indices) {
  // indices[0] goes with the rightmost dimension and varies slowest in memory. With 3 elements in
  // the rightmost dimension, 2 in the leftmost and lower bounds of 0, indices {2, 1} give 2, then
  // 2 * 2 + 1 = 5, the last of 6 elements.
  std::size_t offset = 0;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    const SAFEARRAYBOUND& b = Bounds(psa)[i];
    // Worked out in 64 bits, since the difference of two LONG values may not fit in 32. A lower
    // bound of -2 turns index 1 into 3.
    const long long index = static_cast<long long>(indices[i]) - b.lLbound;
    if (index < 0 || index >= static_cast<long long>(b.cElements)) return nullptr;
    offset = offset * b.cElements + static_cast<std::size_t>(index);
  }
  return static_cast<unsigned char*>(psa->pvData) + offset * psa->cbElements;
}

// Overwrites the target without releasing what it held, so the target must own nothing yet. The
// copy gets its own string or its own reference, which the receiver has to release.
HRESULT CopyElement(VARTYPE vt, const void* from, void* to, std::size_t size) {
  if (vt == VT_BSTR) {
    const BSTR source = *static_cast<const BSTR*>(from);
    BSTR copy = source ? SysAllocStringLen(source, SysStringLen(source)) : nullptr;
    if (source && !copy) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(to) = copy;
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    IUnknown* unknown = *static_cast<IUnknown* const*>(from);
    if (unknown) unknown->AddRef();
    *static_cast<IUnknown**>(to) = unknown;
  } else if (vt == VT_VARIANT) {
    // Makes the target a valid empty variant first, because VariantCopy clears its destination and
    // must not find stray bytes there.
    VariantInit(static_cast<VARIANT*>(to));
    return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, size);
  }
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  const std::size_t size = ElementSize(vt);
  // cDims is stored in 16 bits, so a larger count would be cut off.
  if (size == 0 || cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
  // The bounds array ends the descriptor and is sized by cDims, so the space is counted from its
  // offset and not from the size of the struct.
  const std::size_t descriptor = offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
  // Zeroed memory also starts the lock count at 0.
  auto* block = static_cast<unsigned char*>(std::calloc(1, kTypePrefix + descriptor));
  if (!block) return nullptr;
  std::memcpy(block, &vt, sizeof vt);
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kTypePrefix);
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = Features(vt);
  psa->cbElements = static_cast<ULONG>(size);
  // The caller gives the bounds leftmost first; they are kept rightmost first.
  for (UINT i = 0; i < cDims; ++i) Bounds(psa)[i] = rgsabound[cDims - 1 - i];
  const std::size_t count = ElementCount(psa);
  // The first test catches a count that overflowed, the second a count that fits but whose size in
  // bytes does not.
  if (count == std::numeric_limits<std::size_t>::max() || count > std::numeric_limits<std::size_t>::max() / size) {
    std::free(block);
    return nullptr;
  }
  // An empty array still gets room for one element, because calloc may return null for a size of
  // zero and that would look like a failure. Zeroed elements are null strings, null interfaces or
  // empty variants, so the array can be cleared at any time.
  psa->pvData = std::calloc(count ? count : 1, size);
  if (!psa->pvData) {
    std::free(block);
    return nullptr;
  }
  return psa;
}

// Only the address of a local bound is passed, which is enough because SafeArrayCreate copies the
// bounds.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // A locked array is left whole, since someone may still hold the pointer from
  // SafeArrayAccessData. Each lock must be undone before this succeeds.
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ClearElements(psa);
  std::free(psa->pvData);
  std::free(BlockOf(psa));
  return S_OK;
}

// Makes a deep copy with its own strings and references. The locks of the source are not carried
// over. A null source succeeds and gives a null copy.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  const VARTYPE vt = TypeOf(psa);
  // SafeArrayCreate takes the bounds leftmost first.
  SAFEARRAYBOUND* bounds = static_cast<SAFEARRAYBOUND*>(std::malloc(psa->cDims * sizeof(SAFEARRAYBOUND)));
  if (!bounds) return E_OUTOFMEMORY;
  // Turns the stored order back around. Without this the copy would have its dimensions swapped.
  for (USHORT i = 0; i < psa->cDims; ++i) bounds[i] = Bounds(psa)[psa->cDims - 1 - i];
  SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, bounds);
  std::free(bounds);
  if (!copy) return E_OUTOFMEMORY;
  const std::size_t count = ElementCount(psa);
  for (std::size_t i = 0; i < count; ++i) {
    // Both arrays have the same bounds and element size, so a flat walk pairs up the elements
    // whatever the number of dimensions.
    const HRESULT hr = CopyElement(vt, static_cast<unsigned char*>(psa->pvData) + i * psa->cbElements,
                                   static_cast<unsigned char*>(copy->pvData) + i * copy->cbElements, psa->cbElements);
    if (FAILED(hr)) {
      // Elements not reached yet are still zero, so destroying the half-filled copy releases just
      // what was copied.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // One more lock would wrap the count to 0 and make the array look unlocked.
  if (psa->cLocks == 0xFFFFFFFFu) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // Refuses an unlock without a matching lock, which would wrap the count to its maximum.
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

// The lock taken here keeps SafeArrayDestroy from freeing the data, so each success needs a
// SafeArrayUnaccessData. If the lock fails, *ppvData is null.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = TypeOf(psa);
  return S_OK;
}

// nDim counts from 1 at the leftmost dimension, while the bounds are stored rightmost first. In a
// two-dimensional array nDim 1 therefore reads entry 1 and nDim 2 reads entry 0.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bounds(psa)[psa->cDims - nDim].lLbound;
  return S_OK;
}

// The upper bound is inclusive: a lower bound of 5 and 3 elements give 7. An empty dimension gives
// one less than its lower bound.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bounds(psa)[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

// The caller owns the copy in pv and must free the string, release the interface or clear the
// variant. What pv held before is overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  void* element = ElementAt(psa, rgIndices);
  if (!element) return DISP_E_BADINDEX;
  return CopyElement(TypeOf(psa), element, pv, psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  void* element = ElementAt(psa, rgIndices);
  if (!element) return DISP_E_BADINDEX;
  const VARTYPE vt = TypeOf(psa);
  // A BSTR or interface is given by value; any other element through a pointer to it.
  if (vt == VT_BSTR) {
    const BSTR source = static_cast<BSTR>(pv);
    // Copied before the old string is freed, so running out of memory leaves the element as it
    // was, and putting an element's own string back works.
    BSTR copy = source ? SysAllocStringLen(source, SysStringLen(source)) : nullptr;
    if (source && !copy) return E_OUTOFMEMORY;
    SysFreeString(*static_cast<BSTR*>(element));
    *static_cast<BSTR*>(element) = copy;
    return S_OK;
  }
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    auto* unknown = static_cast<IUnknown*>(pv);
    // AddRef comes before Release, so storing the object already in the slot cannot destroy it
    // when the slot holds the last reference.
    if (unknown) unknown->AddRef();
    IUnknown*& slot = *static_cast<IUnknown**>(element);
    if (slot) slot->Release();
    slot = unknown;
    return S_OK;
  }
  // Null is refused only from here on. For the string and interface types above, it is a value
  // that empties the element.
  if (!pv) return E_INVALIDARG;
  // The element already holds a valid variant, so it needs no VariantInit, and VariantCopy clears
  // the old value itself.
  if (vt == VT_VARIANT) return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
  std::memcpy(element, pv, psa->cbElements);
  return S_OK;
}
