/*
 * Keeps named VARIANT values in an ordered map, where each entry holds its own copy made by
 * VariantCopy. Adding, reading and deleting go through one mutex, and the destructor clears what
 * is left. A name can be taken once: a second add is refused until the name is deleted.
 */
#include "xps/PropertyBag.h"

#include <map>
#include <mutex>
#include <new>
#include <string>

#include "com/ComObject.h"

namespace xps {

namespace {

class PropertyBag final : public com::ComObject<IPrintPipelinePropertyBag> {
 public:
  ~PropertyBag() override {
    for (auto& [name, value] : values_) VariantClear(&value);
  }

  STDMETHODIMP AddProperty(const WCHAR* name, const VARIANT* value) override {
    if (!name || !*name || !value) return E_INVALIDARG;
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT hr = VariantCopy(&copy, value);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(lock_);
    // emplace stores the VARIANT as plain bytes, so on success the map owns the string or
    // interface inside copy and it must not be cleared here. When the name is taken, copy still
    // belongs to this call and is cleared.
    auto [it, added] = values_.emplace(name, copy);
    if (!added) {
      VariantClear(&copy);
      return E_INVALIDARG;
    }
    return S_OK;
  }

  STDMETHODIMP GetProperty(const WCHAR* name, VARIANT* value) override {
    if (!name || !value) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    auto it = values_.find(name);
    if (it == values_.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return VariantCopy(value, &it->second);
  }

  STDMETHODIMP DeleteProperty(const WCHAR* name) override {
    if (!name) return E_INVALIDARG;
    VARIANT old;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = values_.find(name);
      if (it == values_.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      old = it->second;
      values_.erase(it);
    }
    VariantClear(&old);  // outside the lock: releasing an interface may run arbitrary code
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::map<std::u16string, VARIANT> values_;
};

}  // namespace

IPrintPipelinePropertyBag* CreatePropertyBag() { return new (std::nothrow) PropertyBag; }

}  // namespace xps
