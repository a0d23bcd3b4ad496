/*
 * Converts text between UTF-16 and libxml2's UTF-8, and hands results out as BSTRs or VARIANTs.
 * The output functions build on one another: UTF-8 is widened, then allocated as a BSTR, then
 * wrapped in a VARIANT, and the receiver owns the allocated string.
 */
#include "XmlText.h"

#include <libxml/xmlmemory.h>

#include "win32/WideText.h"

namespace xml {

std::u16string ToU16(const xmlChar* utf8) {
  if (!utf8) return {};
  return win32::Utf8ToUtf16(reinterpret_cast<const char*>(utf8));
}

std::u16string ToU16(std::string_view utf8) { return win32::Utf8ToUtf16(utf8); }

std::string ToU8(BSTR text) {
  if (!text) return {};
  return win32::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

std::string ToU8(std::u16string_view text) { return win32::Utf16ToUtf8(text); }

std::string LiteralAmpersands(std::string_view raw) {
  std::string value(raw);
  // Stepping past the '&' just written keeps it from pairing with the text after it: "&#38;#38;"
  // becomes "&#38;" and not "&".
  for (std::size_t pos = 0; (pos = value.find("&#38;", pos)) != std::string::npos; ++pos) value.replace(pos, 5, "&");
  return value;
}

std::string TakeXmlString(xmlChar* owned) {
  if (!owned) return {};
  // The copy must be made before the buffer is freed.
  std::string s(reinterpret_cast<const char*>(owned));
  xmlFree(owned);
  return s;
}

HRESULT ReturnBstr(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReturnBstr(std::string_view utf8, BSTR* out) { return ReturnBstr(ToU16(utf8), out); }

HRESULT ReturnVariantText(std::string_view utf8, VARIANT* out) {
  if (!out) return E_POINTER;
  // Set first, so that a failed allocation leaves the caller a valid VT_EMPTY.
  VariantInit(out);
  BSTR text = nullptr;
  HRESULT hr = ReturnBstr(utf8, &text);
  if (FAILED(hr)) return hr;
  out->vt = VT_BSTR;
  out->bstrVal = text;
  return S_OK;
}

HRESULT VariantToText(const VARIANT& value, std::string* utf8) {
  switch (value.vt) {
    case VT_BSTR: *utf8 = ToU8(value.bstrVal); return S_OK;
    case VT_EMPTY:
    case VT_NULL: utf8->clear(); return S_OK;
    // to_string promotes the byte to int, so 65 gives "65" and not "A".
    case VT_I1: *utf8 = std::to_string(value.cVal); return S_OK;
    case VT_UI1: *utf8 = std::to_string(value.bVal); return S_OK;
    case VT_I2: *utf8 = std::to_string(value.iVal); return S_OK;
    case VT_UI2: *utf8 = std::to_string(value.uiVal); return S_OK;
    case VT_I4:
    case VT_INT: *utf8 = std::to_string(value.lVal); return S_OK;
    case VT_UI4:
    case VT_UINT: *utf8 = std::to_string(value.ulVal); return S_OK;
    case VT_I8: *utf8 = std::to_string(value.llVal); return S_OK;
    case VT_UI8: *utf8 = std::to_string(value.ullVal); return S_OK;
    case VT_BOOL: *utf8 = value.boolVal ? "true" : "false"; return S_OK;
    // The output string is left untouched here.
    default: return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace xml
