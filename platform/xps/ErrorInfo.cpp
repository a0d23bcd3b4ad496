#include "ErrorInfo.h"

#include <new>

#include "com/ComObject.h"
#include "win32/WideText.h"

namespace xps {

namespace {

class ErrorInfo final : public com::ComObject<IImgErrorInfo> {
 public:
  explicit ErrorInfo(std::u16string text) : text_(std::move(text)) {}
  STDMETHODIMP GetDescription(BSTR* description) override {
    if (!description) return E_POINTER;
    *description = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
    return *description ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::u16string text_;
};

thread_local std::string threadErrorText;

}  // namespace

CComPtr<IImgErrorInfo> MakeErrorInfo(const std::string& description) {
  CComPtr<IImgErrorInfo> info;
  info.Attach(new (std::nothrow) ErrorInfo(win32::Utf8ToUtf16(description)));
  return info;
}

std::string DescriptionOf(IImgErrorInfo* info) {
  if (!info) return {};
  BSTR text = nullptr;
  std::string description;
  if (SUCCEEDED(info->GetDescription(&text)) && text) description = win32::Utf16ToUtf8(text);
  SysFreeString(text);
  return description;
}

void SetThreadErrorText(const std::string& description) { threadErrorText = description; }

void PrefixThreadErrorText(const std::string& prefix) {
  if (!threadErrorText.empty()) threadErrorText.insert(0, prefix);
}

std::string TakeThreadErrorText() {
  std::string text;
  text.swap(threadErrorText);
  return text;
}

}  // namespace xps
