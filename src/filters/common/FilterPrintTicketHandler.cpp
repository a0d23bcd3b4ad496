/*
 * Reads a parameter's value out of the ticket document and returns it as text or as an unsigned
 * number. GetParameterValue does the lookup: it takes the selected element's own value child, or
 * else follows the element's reference to the first initialisation of the same name.
 * GetParameterText turns "nothing there" into a failure code, and GetParameterInt parses what
 * GetParameterText returns. An empty value travels through all three as S_OK with a null string
 * and ends as the number 0.
 */
#include "filters/common/FilterPrintTicketHandler.h"

#include "trace/Trace.h"
#include "win32/WideString.h"

namespace {

HRESULT TextOf(IXMLDOMNode* node, CComBSTR& text) {
  const HRESULT hr = node->get_text(&text);
  if (FAILED(hr)) TRACE_ERROR("GetParameterValue: reading a value failed (0x%08X)", static_cast<unsigned>(hr));
  return hr;
}

}  // namespace

HRESULT FilterPrintTicketHandler::GetParameterValue(BSTR xpath, BSTR* value) {
  if (!value) return E_POINTER;
  // The old text is freed before the XPath is checked, so *value must be null or a valid BSTR on
  // entry, and it is null after every early return below.
  if (*value) {
    SysFreeString(*value);
    *value = nullptr;
  }
  if (!xpath || SysStringLen(xpath) == 0) return E_INVALIDARG;
  CComPtr<IXMLDOMNode> element;
  HRESULT hr = SelectSingleNode(xpath, &element);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE || !element) return S_FALSE;
  // Child names are built with the framework prefix the document itself uses, so a ticket that
  // binds "p" instead of "psf" is read as well.
  CComBSTR valueName(FrameworkPrefix());
  valueName.Append(u"Value");
  CComBSTR referenceName(FrameworkPrefix());
  referenceName.Append(u"ParameterRef");
  CComBSTR text;
  CComPtr<IXMLDOMNode> valueNode;
  hr = element->selectSingleNode(valueName, &valueNode);
  if (FAILED(hr)) return hr;
  if (hr == S_OK && valueNode) {
    if (FAILED(hr = TextOf(valueNode, text))) return hr;
  } else {
    CComPtr<IXMLDOMNode> reference;
    hr = element->selectSingleNode(referenceName, &reference);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || !reference) return S_FALSE;
    CComBSTR name;
    hr = GetAttributeText(reference, CComBSTR(u"name"), &name);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE || !name) return S_FALSE;
    CComPtr<IXMLDOMNodeList> inits;
    if (FAILED(hr = SelectNodes(CComBSTR(u"ParameterInit"), &inits))) return hr;
    if (!inits) return S_FALSE;
    inits->reset();
    bool found = false;
    // An initialisation without a name attribute is skipped. The first equal name ends the search,
    // so later duplicates are ignored.
    for (;;) {
      CComPtr<IXMLDOMNode> init;
      if (FAILED(hr = inits->nextNode(&init))) return hr;
      if (!init) break;
      CComBSTR initName;
      if (FAILED(hr = GetAttributeText(init, CComBSTR(u"name"), &initName))) return hr;
      if (hr == S_OK && initName == name) {
        if (FAILED(hr = TextOf(init, text))) return hr;
        found = true;
        break;
      }
    }
    if (!found) return S_FALSE;
  }
  // An empty value counts as found: the result is S_OK while *value stays null.
  if (text.Length() == 0) return S_OK;
  *value = text.Copy();
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterPrintTicketHandler::GetParameterText(BSTR xpath, BSTR* value) {
  // Clearing the pointer first means GetParameterValue finds nothing to free, so the caller's
  // variable may be uninitialised.
  if (!value) return E_INVALIDARG;
  *value = nullptr;
  if (!xpath || SysStringLen(xpath) == 0) return S_OK;
  const HRESULT hr = GetParameterValue(xpath, value);
  return hr == S_FALSE ? HRESULT_FROM_WIN32(ERROR_NOT_FOUND) : hr;
}

HRESULT FilterPrintTicketHandler::GetParameterInt(BSTR xpath, ULONG* value) {
  if (!value) return E_POINTER;
  // This check cannot be left to GetParameterText, which answers S_OK for an empty XPath and would
  // make the number 0.
  if (!xpath || SysStringLen(xpath) == 0) return E_INVALIDARG;
  BSTR text = nullptr;
  const HRESULT hr = GetParameterText(xpath, &text);
  if (FAILED(hr)) return hr;
  // Leading white space, an optional sign, then the digits up to the first other character, read
  // as the C library reads an unsigned decimal number: a value past the largest ULONG gives that
  // largest value (whatever the sign), never a wrapped one; a minus sign negates in unsigned
  // arithmetic ("-1" is the largest value).
  ULONG number = 0;
  if (text) {
    constexpr ULONG kLargest = 0xFFFFFFFFu;
    const WCHAR* p = text;
    while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\v' || *p == u'\f') ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    bool overflow = false;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
      const ULONG digit = static_cast<ULONG>(*p - u'0');
      // Tests before multiplying, so the product cannot wrap. With number 429496729, digit 5 gives
      // the limit 4294967290 / 10 = 429496729 and passes; digit 6 gives 428-ending 429496728 and
      // overflows. The loop then runs on without changing the number.
      if (number > (kLargest - digit) / 10) overflow = true;
      if (!overflow) number = number * 10 + digit;
    }
    if (overflow)
      number = kLargest;
    else if (negative)
      number = 0 - number;
  }
  SysFreeString(text);
  *value = number;
  return hr;
}
