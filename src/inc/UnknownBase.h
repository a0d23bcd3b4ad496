// The base of the driver's own COM objects (class factories, the user interface's objects, the
// pipeline filters' objects): reference counting and interface lookup for an object that
// exposes exactly one interface besides IUnknown. The derived class implements the interface's
// own methods and names the interface's identifier to the constructor.
#pragma once

#include <atomic>

#include "com/Unknwn.h"

template <class TInterface>
class UnknownBase : public TInterface {
 public:
  explicit UnknownBase(REFIID iid) : _refCount(1), _iid(iid) {}
  UnknownBase(const UnknownBase&) = delete;
  UnknownBase& operator=(const UnknownBase&) = delete;

  // The object itself, with one reference added, for IID_IUnknown and the object's interface.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, _iid)) {
      *ppvObject = static_cast<TInterface*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }

  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(_refCount.fetch_add(1) + 1); }

  // The release that brings the count to 0 deletes the object, on whichever thread makes it.
  STDMETHODIMP_(ULONG) Release() override {
    const LONG count = _refCount.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  virtual ~UnknownBase() = default;

 protected:
  std::atomic<LONG> _refCount;
  GUID _iid;
};
