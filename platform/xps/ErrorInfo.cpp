/*
 * Converts failure text between the UTF-8 kept here and the BSTR that IImgErrorInfo hands out.
 * MakeErrorInfo wraps a copy of the text and DescriptionOf reads one back. The slot functions
 * share one thread-local string, so they need no lock.
 */
#include "ErrorInfo.h"

#include <new>

#include "com/ComObject.h"
#include "win32/WideText.h"
#include "xml/XmlText.h"

namespace xps {

namespace {

class ErrorInfo final : public com::ComObject<IImgErrorInfo> {
 public:
  explicit ErrorInfo(std::string text) : text_(std::move(text)) {}
  STDMETHODIMP GetDescription(BSTR* description) override {
    return xml::ReturnBstr(std::string_view(text_), description);
  }

 private:
  std::string text_;
};

thread_local std::string threadErrorText;

}  // namespace

CComPtr<IImgErrorInfo> MakeErrorInfo(const std::string& description) {
  CComPtr<IImgErrorInfo> info;
  // Attach takes over the new object without adding a reference; when memory runs out, the caller
  // gets a null pointer.
  info.Attach(new (std::nothrow) ErrorInfo(description));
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
