#include "BidiRequestValues.h"

#include <cerrno>
#include <cstdlib>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "common/system/CoInitializeGuard.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

namespace {

bool LoadRequestDocument(const std::u16string& text, bool xpath, CComPtr<IXMLDOMDocument2>& document) {
  HRESULT hr = document.CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_ALL);
  if (FAILED(hr) || !document) {
    TRACE_ERROR("ReadRequestValues: no XML document (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  hr = document->put_async(VARIANT_FALSE);
  if (FAILED(hr)) {
    TRACE_ERROR("ReadRequestValues: put_async failed (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  CComBSTR source(std::u16string_view{text});
  if (!source.m_str && !text.empty()) return false;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = document->loadXML(source, &loaded);
  if (hr != S_OK || loaded != VARIANT_TRUE) {
    TRACE_ERROR("ReadRequestValues: the request is no XML document (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  if (xpath) {
    CComBSTR name(u"SelectionLanguage");
    VARIANT language;
    VariantInit(&language);
    language.bstrVal = SysAllocString(u"XPath");
    if (!language.bstrVal) return false;
    language.vt = VT_BSTR;
    hr = document->setProperty(name, language);
    VariantClear(&language);
    if (FAILED(hr)) {
      TRACE_ERROR("ReadRequestValues: setProperty failed (0x%08X)", static_cast<unsigned>(hr));
      return false;
    }
  }
  return true;
}

}  // namespace

std::size_t ReadRequestValues(const std::u16string& text, const char16_t* root,
                              std::initializer_list<const char16_t*> children, std::vector<std::u16string>& values,
                              bool xpath) {
  values.clear();
  try {
    CoInitializeGuard com;
    CComPtr<IXMLDOMDocument2> document;
    if (!LoadRequestDocument(text, xpath, document)) return 0;
    for (const char16_t* child : children) {
      const std::u16string pathText = std::u16string(root) + u"/" + child;
      CComBSTR path(std::u16string_view{pathText});
      CComPtr<IXMLDOMNode> node;
      HRESULT hr = document->selectSingleNode(path, &node);
      if (FAILED(hr) || !node) {
        TRACE_WARNING(u"ReadRequestValues: no %s (0x%08X)", pathText.c_str(), static_cast<unsigned>(hr));
        break;
      }
      CComBSTR value;
      hr = node->get_text(&value);
      if (FAILED(hr)) {
        TRACE_ERROR(u"ReadRequestValues: the text of %s cannot be read (0x%08X)", pathText.c_str(),
                    static_cast<unsigned>(hr));
        break;
      }
      values.emplace_back(value.m_str ? value.m_str : u"", SysStringLen(value.m_str));
    }
  } catch (...) {
    TRACE_ERROR("ReadRequestValues: the request document cannot be read");
  }
  return values.size();
}

long long RequestNumber(const std::u16string& text) {
  const std::string narrow = win32::Utf16ToUtf8(text);
  errno = 0;
  return std::strtoll(narrow.c_str(), nullptr, 10);
}

bool RequestFlag(const std::u16string& text) { return RequestNumber(text) != 0; }
