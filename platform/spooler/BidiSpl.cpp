// The bidirectional-communication objects over the spooler's bidi routing.
#include "spooler/bidispl.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "spooler/SpoolerLink.h"
#include "spooler/winsplp.h"
#include "win32/WinError.h"

namespace spooler {
namespace {

bool IsTextType(DWORD type) { return type == BIDI_STRING || type == BIDI_TEXT || type == BIDI_ENUM; }

std::mutex g_observerLock;
BidiSendObserver g_observer;

// Copies the observer under the lock but calls it after the lock is released, so an observer may
// itself call SetBidiSendObserver without a deadlock. Null schemas and a null action reach it as
// empty strings.
void Observe(const std::u16string& queue, LPCWSTR action, const BIDI_REQUEST_CONTAINER& container) {
  BidiSendObserver observer;
  {
    std::lock_guard lock(g_observerLock);
    if (!g_observer) return;
    observer = g_observer;
  }
  std::vector<std::u16string> schemas;
  for (DWORD i = 0; i < container.Count; ++i)
    schemas.emplace_back(container.aData[i].pSchema ? container.aData[i].pSchema : u"");
  observer(queue, action ? action : u"", schemas);
}

// One answer of a request, as GetOutputData hands it out.
struct Output {
  std::u16string schema;
  DWORD type = BIDI_NULL;
  std::vector<BYTE> data;  // a text answer keeps its UTF-16 units and terminator
};

// Carries one request through a send: the setters store its input, Fill lends that input to the
// request container, then Reset and AddAnswer store what came back for GetResult and
// GetOutputData. Each of these methods takes lock_ itself, so none may call another while holding
// it.
class BidiRequest : public com::ComObject<IBidiRequest> {
 public:
  STDMETHODIMP SetSchema(LPCWSTR pszSchema) override {
    if (!pszSchema) return E_POINTER;
    std::lock_guard lock(lock_);
    schema_ = pszSchema;
    return S_OK;
  }
  STDMETHODIMP SetInputData(const DWORD dwType, const BYTE* pData, const UINT uSize) override {
    // The range check relies on BIDI_BLOB being the highest type value. Null data is accepted only
    // with size 0, which clears the input.
    if (dwType > BIDI_BLOB || (!pData && uSize)) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    inputType_ = dwType;
    input_.assign(pData, pData + uSize);
    return S_OK;
  }
  STDMETHODIMP GetResult(HRESULT* phr) override {
    if (!phr) return E_POINTER;
    std::lock_guard lock(lock_);
    *phr = result_;
    return S_OK;
  }
  STDMETHODIMP GetOutputData(const DWORD dwIndex, LPWSTR* ppszSchema, DWORD* pdwType, BYTE** ppData,
                             ULONG* uSize) override {
    if (!ppszSchema || !pdwType || !ppData || !uSize) return E_POINTER;
    std::lock_guard lock(lock_);
    if (dwIndex >= outputs_.size()) return E_INVALIDARG;
    const Output& out = outputs_[dwIndex];
    // Counts the terminator: a schema of 5 characters takes 12 bytes.
    std::size_t schemaBytes = (out.schema.size() + 1) * sizeof(WCHAR);
    auto* schema = static_cast<LPWSTR>(CoTaskMemAlloc(schemaBytes));
    // An answer without data is a success with a null pointer and size 0. The caller owns both
    // blocks and frees them with CoTaskMemFree.
    auto* data = static_cast<BYTE*>(out.data.empty() ? nullptr : CoTaskMemAlloc(out.data.size()));
    // The caller's variables are written only after both allocations have succeeded, so a failure
    // leaves them as they were. CoTaskMemFree ignores the null one of the pair.
    if (!schema || (!out.data.empty() && !data)) {
      CoTaskMemFree(schema);
      CoTaskMemFree(data);
      return E_OUTOFMEMORY;
    }
    std::memcpy(schema, out.schema.c_str(), schemaBytes);
    if (data) std::memcpy(data, out.data.data(), out.data.size());
    *ppszSchema = schema;
    *pdwType = out.type;
    *ppData = data;
    *uSize = static_cast<ULONG>(out.data.size());
    return S_OK;
  }
  STDMETHODIMP GetEnumCount(DWORD* pdwTotal) override {
    if (!pdwTotal) return E_POINTER;
    std::lock_guard lock(lock_);
    *pdwTotal = static_cast<DWORD>(outputs_.size());
    return S_OK;
  }

  // The request item of a container; its texts point into this object until the call returns.
  void Fill(BIDI_REQUEST_DATA& item, DWORD number) {
    std::lock_guard lock(lock_);
    item.dwReqNumber = number;
    item.pSchema = schema_.data();
    item.data.dwBidiType = inputType_;
    if (IsTextType(inputType_)) {
      // The input is raw bytes, so 10 bytes become 5 units and an odd last byte is dropped. The
      // copy in text_ adds the terminator that sData needs, whether or not the caller's bytes had
      // one.
      text_.assign(reinterpret_cast<const char16_t*>(input_.data()), input_.size() / 2);
      item.data.u.sData = text_.data();
    } else if (inputType_ == BIDI_BLOB) {
      item.data.u.biData.cbBuf = static_cast<DWORD>(input_.size());
      item.data.u.biData.pData = input_.data();
    } else if (inputType_ != BIDI_NULL && input_.size() >= 4) {
      // The remaining types share the first four bytes of the union, so one copy serves them all.
      // Shorter input leaves the value at zero, because Send hands in zeroed storage.
      std::memcpy(&item.data.u.iData, input_.data(), 4);
    }
  }
  // Drops the answers of the previous send and sets the result of the whole call, which stands if
  // no answer arrives for this request.
  void Reset(HRESULT result) {
    std::lock_guard lock(lock_);
    outputs_.clear();
    result_ = result;
  }
  void AddAnswer(const BIDI_RESPONSE_DATA& answer) {
    Output out;
    out.schema = answer.pSchema ? answer.pSchema : u"";
    out.type = answer.data.dwBidiType;
    if (IsTextType(out.type) && answer.data.u.sData) {
      std::u16string_view text(answer.data.u.sData);
      auto* p = reinterpret_cast<const BYTE*>(text.data());
      // The size includes the terminator: the text "OK" is stored as 6 bytes.
      out.data.assign(p, p + (text.size() + 1) * sizeof(WCHAR));
    } else if (out.type == BIDI_BLOB && answer.data.u.biData.pData) {
      out.data.assign(answer.data.u.biData.pData, answer.data.u.biData.pData + answer.data.u.biData.cbBuf);
    } else if (out.type != BIDI_NULL && !IsTextType(out.type) && out.type != BIDI_BLOB) {
      auto* p = reinterpret_cast<const BYTE*>(&answer.data.u.iData);
      // Types other than text and blob hold their value in the union itself and are handed out as
      // exactly 4 bytes.
      out.data.assign(p, p + 4);
    }
    std::lock_guard lock(lock_);
    // Only the first answer replaces the result set by Reset. With answers of code 0 and then 5,
    // GetResult gives S_OK; the later code is not kept.
    if (outputs_.empty()) result_ = HRESULT_FROM_WIN32(answer.dwResult);
    outputs_.push_back(std::move(out));
  }

 private:
  std::mutex lock_;
  std::u16string schema_;
  DWORD inputType_ = BIDI_NULL;
  std::vector<BYTE> input_;
  std::u16string text_;
  HRESULT result_ = S_OK;
  std::vector<Output> outputs_;
};

// Walks its own copy of the request list, so requests added to the container afterwards do not
// appear. The copy holds a reference to each request, which keeps them alive after the container
// is gone.
class RequestEnumerator : public com::ComObject<IEnumUnknown> {
 public:
  explicit RequestEnumerator(std::vector<CComPtr<IBidiRequest>> items) : items_(std::move(items)) {}
  STDMETHODIMP Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) override {
    // The count may be omitted only when at most one item is asked for, since the return value
    // then tells whether it was delivered.
    if (!rgelt || (celt > 1 && !pceltFetched)) return E_POINTER;
    ULONG n = 0;
    // With 3 items and celt 2, the first call gives 2 and S_OK, the second gives 1 and S_FALSE.
    // Each pointer handed out carries a reference that the caller must release.
    for (; n < celt && next_ < items_.size(); ++n, ++next_) {
      rgelt[n] = items_[next_].p;
      rgelt[n]->AddRef();
    }
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    next_ = std::min<std::size_t>(items_.size(), next_ + celt);
    return next_ < items_.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    next_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumUnknown** ppenum) override {
    if (!ppenum) return E_POINTER;
    auto* copy = new RequestEnumerator(items_);
    // The clone starts at the current position, then moves independently of this enumerator.
    copy->next_ = next_;
    *ppenum = copy;
    return S_OK;
  }

 private:
  std::vector<CComPtr<IBidiRequest>> items_;
  std::size_t next_ = 0;
};

class BidiRequestContainer : public com::ComObject<IBidiRequestContainer> {
 public:
  STDMETHODIMP AddRequest(IBidiRequest* pRequest) override {
    if (!pRequest) return E_POINTER;
    std::lock_guard lock(lock_);
    // The list keeps a reference to the request. Duplicates are not filtered: a request added
    // twice is sent as two items.
    requests_.emplace_back(pRequest);
    return S_OK;
  }
  STDMETHODIMP GetEnumObject(IEnumUnknown** ppenum) override {
    if (!ppenum) return E_POINTER;
    std::lock_guard lock(lock_);
    *ppenum = new RequestEnumerator(requests_);
    return S_OK;
  }
  STDMETHODIMP GetRequestCount(ULONG* puCount) override {
    if (!puCount) return E_POINTER;
    std::lock_guard lock(lock_);
    *puCount = static_cast<ULONG>(requests_.size());
    return S_OK;
  }
  // Returns a copy, so MultiSendRecv can work on the requests without holding the container's
  // lock.
  std::vector<CComPtr<IBidiRequest>> Requests() {
    std::lock_guard lock(lock_);
    return requests_;
  }

 private:
  std::mutex lock_;
  std::vector<CComPtr<IBidiRequest>> requests_;
};

class BidiSpl : public com::ComObject<IBidiSpl> {
 public:
  ~BidiSpl() override { UnbindDevice(); }

  STDMETHODIMP BindDevice(const LPCWSTR pszDeviceName, const DWORD dwAccess) override {
    if (!pszDeviceName) return E_POINTER;
    if (dwAccess != BIDI_ACCESS_ADMINISTRATOR && dwAccess != BIDI_ACCESS_USER) return E_INVALIDARG;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr,
                               dwAccess == BIDI_ACCESS_ADMINISTRATOR ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE};
    HANDLE h = nullptr;
    // The new printer is opened before the old one is closed, so a failed bind leaves the earlier
    // binding in use.
    if (!OpenPrinterW(pszDeviceName, &h, &defaults)) return HRESULT_FROM_WIN32(GetLastError());
    std::lock_guard lock(lock_);
    if (printer_) ClosePrinter(printer_);
    printer_ = h;
    // The queue's stored name, which the spooler routes by.
    DWORD needed = 0;
    // The first call passes no buffer and only learns the size needed. If that stays 0 or the
    // second call fails, the name is derived from the caller's device name instead.
    GetPrinterW(h, 4, nullptr, 0, &needed);
    std::vector<BYTE> info(needed ? needed : 1);
    if (needed && GetPrinterW(h, 4, info.data(), needed, &needed))
      queue_ = reinterpret_cast<PRINTER_INFO_4W*>(info.data())->pPrinterName;
    else
      queue_ = LocalQueueName(pszDeviceName);
    access_ = dwAccess;
    return S_OK;
  }
  STDMETHODIMP UnbindDevice() override {
    std::lock_guard lock(lock_);
    // Unbinding twice is reported as an error but changes nothing; the destructor relies on this
    // and ignores the result.
    if (!printer_) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    ClosePrinter(printer_);
    printer_ = nullptr;
    queue_.clear();
    return S_OK;
  }
  STDMETHODIMP SendRecv(const LPCWSTR pszAction, IBidiRequest* pRequest) override {
    if (!pszAction || !pRequest) return E_POINTER;
    // Send needs Fill, Reset and AddAnswer, which the interface does not offer, so the concrete
    // class is required.
    auto* request = dynamic_cast<BidiRequest*>(pRequest);
    if (!request) return E_INVALIDARG;  // a request of another implementation
    return Send(pszAction, {request});
  }
  STDMETHODIMP MultiSendRecv(const LPCWSTR pszAction, IBidiRequestContainer* pRequestContainer) override {
    if (!pszAction || !pRequestContainer) return E_POINTER;
    auto* container = dynamic_cast<BidiRequestContainer*>(pRequestContainer);
    if (!container) return E_INVALIDARG;
    std::vector<BidiRequest*> requests;
    // Keeps the references until Send returns, because the vector passed to it holds plain
    // pointers.
    auto held = container->Requests();
    for (auto& r : held) {
      auto* request = dynamic_cast<BidiRequest*>(r.p);
      if (!request) return E_INVALIDARG;
      requests.push_back(request);
    }
    return Send(pszAction, requests);
  }

 private:
  // Both send methods end here: it builds one container from all requests, passes it to the
  // spooler and distributes the answers. The returned code is that of the call as a whole; the
  // code of a single answer is found only through its request's GetResult.
  HRESULT Send(LPCWSTR action, const std::vector<BidiRequest*>& requests) {
    std::u16string queue;
    DWORD access;
    {
      // The binding is copied so that the lock is not held during the spooler call; a rebind
      // meanwhile affects only later sends.
      std::lock_guard lock(lock_);
      if (!printer_) return E_HANDLE;
      queue = queue_;
      access = access_;
    }
    // The vector zeroes the storage, so fields that Fill leaves alone are 0. One entry is reserved
    // even for an empty list.
    std::vector<BYTE> storage(offsetof(BIDI_REQUEST_CONTAINER, aData) +
                              sizeof(BIDI_REQUEST_DATA) * (requests.empty() ? 1 : requests.size()));
    auto* container = reinterpret_cast<BIDI_REQUEST_CONTAINER*>(storage.data());
    container->Version = 1;
    container->Count = static_cast<DWORD>(requests.size());
    // The request number is the index in the list, which is what the answers are matched by below.
    for (std::size_t i = 0; i < requests.size(); ++i) requests[i]->Fill(container->aData[i], static_cast<DWORD>(i));
    Observe(queue, action, *container);
    auto link = ReachSpooler();
    // Returning here skips Reset, so the requests keep the results and answers of their previous
    // send.
    if (!link) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    PBIDI_RESPONSE_CONTAINER response = nullptr;
    DWORD rc = link->SendRecvBidi(queue, access, action, container, &response);
    // Must come before the answers are added, as it clears the old ones.
    for (auto* r : requests) r->Reset(HRESULT_FROM_WIN32(rc));
    if (response) {
      for (DWORD i = 0; i < response->Count; ++i) {
        const BIDI_RESPONSE_DATA& answer = response->aData[i];
        // One request: every answer is its own; several: each answer goes to its request number.
        std::size_t target = requests.size() == 1 ? 0 : answer.dwReqNumber;
        // With three requests, an answer numbered 2 goes to the third, and one numbered 3 is
        // dropped. AddAnswer copies everything it keeps, so the response can be freed afterwards.
        if (target < requests.size()) requests[target]->AddAnswer(answer);
      }
      RouterFreeBidiResponseContainer(response);
    }
    return HRESULT_FROM_WIN32(rc);
  }

  std::mutex lock_;
  HANDLE printer_ = nullptr;
  std::u16string queue_;
  DWORD access_ = BIDI_ACCESS_USER;
};

template <class T>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  T* object = new T;
  // The query takes the caller's reference and Release gives up the one from creation. If the
  // interface is not supported, that Release destroys the object and ppv stays null.
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

void SetBidiSendObserver(BidiSendObserver observer) {
  std::lock_guard lock(g_observerLock);
  g_observer = std::move(observer);
}

bool RegisterBidiClasses() {
  // The static initializer runs once even when several threads call this, so repeated calls do not
  // register the classes again.
  static const bool registered = [] {
    com::RegisterBuiltInClass(CLSID_BidiSpl, &Create<BidiSpl>);
    com::RegisterBuiltInClass(CLSID_BidiRequest, &Create<BidiRequest>);
    com::RegisterBuiltInClass(CLSID_BidiRequestContainer, &Create<BidiRequestContainer>);
    return true;
  }();
  return registered;
}

}  // namespace spooler
