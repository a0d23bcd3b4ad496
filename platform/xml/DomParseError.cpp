// The parse error object: a snapshot of why the last load failed (code 0 after a good load).
#include "DomObject.h"
#include "XmlText.h"

namespace xml {

namespace {

// Copies the ParseErrorInfo when built, so a caller that keeps the pointer goes on reading the
// same values after the source is reset for another parse.
class DomParseError final : public SingleInterfaceObject<IXMLDOMParseError> {
 public:
  explicit DomParseError(const ParseErrorInfo& info) : info_(info) {}

  STDMETHODIMP get_errorCode(LONG* code) override { return Number(info_.code, code); }
  STDMETHODIMP get_url(BSTR* url) override { return ReturnBstr(info_.url, url); }
  STDMETHODIMP get_reason(BSTR* reason) override { return ReturnBstr(info_.reason, reason); }
  STDMETHODIMP get_srcText(BSTR* text) override { return ReturnBstr(info_.srcText, text); }
  STDMETHODIMP get_line(LONG* line) override { return Number(info_.line, line); }
  STDMETHODIMP get_linepos(LONG* column) override { return Number(info_.linepos, column); }
  STDMETHODIMP get_filepos(LONG* offset) override { return Number(info_.filepos, offset); }

 private:
  // Private, so the object can live only on the heap; the last Release deletes it through the
  // base's virtual destructor.
  ~DomParseError() override = default;
  static HRESULT Number(LONG value, LONG* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  ParseErrorInfo info_;
};

}  // namespace

// The new object starts with a count of one, which passes to the caller, so no AddRef is needed
// here.
HRESULT CreateParseError(const ParseErrorInfo& info, IXMLDOMParseError** out) {
  if (!out) return E_POINTER;
  *out = new DomParseError(info);
  return S_OK;
}

}  // namespace xml
