// The reference counting and QueryInterface of the platform's own COM objects (streams, class
// factories). An object implements one interface, `Primary`; QueryInterface answers IUnknown,
// Primary and each interface of `AlsoAnswers` (bases of Primary, such as ISequentialStream for
// IStream). An object starts with one reference, held by its creator.
#pragma once

#include <atomic>

#include "com/Unknwn.h"

namespace com {

template <class Primary, class... AlsoAnswers>
class ComObject : public Primary {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == InterfaceId<Primary>::value ||
        ((riid == InterfaceId<AlsoAnswers>::value) || ...)) {
      *ppv = static_cast<Primary*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// The creation function of a built-in class (com::RegisterBuiltInClass) whose object is a T made
// with its default constructor: no aggregation, the interface asked for.
template <class T>
HRESULT CreateInstanceOf(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new T();
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace com
