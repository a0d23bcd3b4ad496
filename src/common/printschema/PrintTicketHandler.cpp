/*
 * Answers questions about a print ticket by XPath and builds new feature elements for it. Both
 * readers get the feature's prefix from GetFeaturePrefix, have the query builder compose the path
 * and run it through SelectSingleNode. S_FALSE from a lookup becomes an ERROR_NOT_FOUND failure,
 * and the out value is written only after every step has succeeded. GetFeatureOption ends in
 * StripPrefix, so callers get bare names; AddFeatureOption works the other way and puts the
 * prefixes on.
 */
#include "common/printschema/PrintTicketHandler.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "com/Variant.h"
#include "common/printschema/ptquerybld.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/Locale.h"
#include "win32/WideText.h"

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

}  // namespace

PrintTicketHandler::PrintTicketHandler(IXMLDOMDocument2* ticket)
    : PrintSchemaHandler(CComBSTR(u"PrintTicket"), ticket) {}

HRESULT PrintTicketHandler::GetFeatureOption(BSTR featureName, BSTR* option) {
  if (!option) return E_POINTER;
  if (com::BstrView(featureName).empty()) return E_INVALIDARG;

  PrintTicketQueryBuilder builder(_psfPrefix);
  CComBSTR prefix;
  prefix.Attach(GetFeaturePrefix(featureName));
  CComBSTR query;
  HRESULT hr = builder.AddFeature(prefix, featureName);
  if (SUCCEEDED(hr)) hr = builder.AddOption(prefix);
  if (SUCCEEDED(hr)) hr = builder.GetQuery(&query);
  CComPtr<IXMLDOMNode> node;
  if (SUCCEEDED(hr)) hr = SelectSingleNode(query, &node);

  CComBSTR text;
  if (hr == S_OK) {
    CComBSTR name(u"name");
    hr = GetAttributeText(node, name, &text);
    if (hr == S_FALSE) {
      // A scored property's value: its text is the option.
      VARIANT value;
      VariantInit(&value);
      hr = node->get_nodeTypedValue(&value);
      if (SUCCEEDED(hr)) {
        if (value.vt == VT_BSTR) {
          // The string moves from the VARIANT to text; marking the VARIANT empty keeps
          // VariantClear from freeing it a second time.
          text.Attach(value.bstrVal);
          value.vt = VT_EMPTY;
          hr = S_OK;
        } else {
          hr = S_FALSE;
        }
      }
      VariantClear(&value);
    }
  }
  // An option without a name or text counts as no option.
  if (hr == S_OK && text.Length() == 0) hr = S_FALSE;
  // Replaces the BSTR inside the wrapper. The length check above has to come first, as StripPrefix
  // refuses an empty text with E_INVALIDARG.
  if (hr == S_OK) hr = StripPrefix(&text.m_str);
  // S_FALSE is a success code, so it has to become a failure before the FAILED test.
  if (hr == S_FALSE) hr = kNotFound;
  if (FAILED(hr)) {
    TRACE_ERROR(u"GetFeatureOption: %s: 0x%08X", featureName, static_cast<unsigned>(hr));
    return hr;
  }
  *option = text.Detach();
  return hr;
}

HRESULT PrintTicketHandler::GetScoredPropertyInt(BSTR featureName, BSTR propertyName, LONG* value) {
  if (!value) return E_POINTER;
  if (com::BstrView(featureName).empty() || com::BstrView(propertyName).empty()) return E_INVALIDARG;
  CComBSTR prefix;
  prefix.Attach(GetFeaturePrefix(featureName));
  PrintTicketQueryBuilder builder(_psfPrefix);
  CComBSTR query;
  HRESULT hr = builder.AddFeature(prefix, featureName);
  if (SUCCEEDED(hr)) hr = builder.GetQuery(&query);
  CComPtr<IXMLDOMNode> node;
  if (SUCCEEDED(hr)) {
    // For MediaSizeWidth in a ticket that uses psf and psk, this adds
    // /psf:Option/psf:ScoredProperty[@name = "psk:MediaSizeWidth"]/psf:Value. The property name
    // takes the keywords prefix even when the feature is private.
    const std::u16string path =
        std::u16string(com::BstrView(query)) +
        win32::FormatWide(u"/%sOption/%sScoredProperty[@name = \"%s%s\"]/%sValue", _psfPrefix.m_str, _psfPrefix.m_str,
                          _pskPrefix.m_str, propertyName, _psfPrefix.m_str);
    hr = SelectSingleNode(CComBSTR(path.c_str()), &node);
  }
  CComBSTR text;
  if (hr == S_OK) hr = node->get_text(&text);
  if (hr == S_FALSE) hr = kNotFound;
  if (SUCCEEDED(hr)) {
    const std::string digits = win32::Utf16ToUtf8(com::BstrView(text));
    long long number = 0;
    // from_chars skips no white space, so both ends are trimmed first.
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    while (first < last && (*first == ' ' || *first == '\t' || *first == '\r' || *first == '\n')) ++first;
    while (last > first && (last[-1] == ' ' || last[-1] == '\t' || last[-1] == '\r' || last[-1] == '\n')) --last;
    const auto result = std::from_chars(first, last, number);
    // Refuses an empty text, trailing characters and numbers outside 32 bits: "12.5" stops at the
    // point with ptr short of last, and "2147483648" parses but exceeds INT32_MAX.
    if (first == last || result.ec != std::errc() || result.ptr != last || number < INT32_MIN || number > INT32_MAX)
      hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    else
      *value = static_cast<LONG>(number);
  }
  if (FAILED(hr))
    TRACE_ERROR(u"GetScoredPropertyInt: %s %s: 0x%08X", featureName, propertyName, static_cast<unsigned>(hr));
  return hr;
}

HRESULT PrintTicketHandler::StripPrefix(BSTR* text) {
  if (!text || com::BstrView(*text).empty()) return E_INVALIDARG;
  const std::u16string_view value = com::BstrView(*text);
  std::u16string_view prefix = com::BstrView(_pskPrefix);
  // find returns 0 for an empty prefix, which would pass for a match and keep the private prefix
  // from being tried. The search is not tied to the start of the text: "xpsk:y" becomes "xy".
  size_t at = prefix.empty() ? std::u16string_view::npos : value.find(prefix);
  if (at == std::u16string_view::npos) {
    prefix = com::BstrView(_privatePrefix);
    at = prefix.empty() ? std::u16string_view::npos : value.find(prefix);
  }
  // S_OK, not S_FALSE, because GetFeatureOption would report S_FALSE as not found.
  if (at == std::u16string_view::npos) return S_OK;
  std::u16string shortened(value);
  shortened.erase(at, prefix.size());
  // Allocated before the old string is freed, so if the allocation throws, *text still holds its
  // old value.
  BSTR replacement = CComBSTR(std::u16string_view(shortened)).Detach();
  SysFreeString(*text);
  *text = replacement;
  return S_OK;
}

HRESULT PrintTicketHandler::AddFeatureOption(BSTR featureName, IXMLDOMElement** feature, IXMLDOMElement** option) {
  if (!feature || !option) return E_POINTER;
  *feature = nullptr;
  *option = nullptr;
  if (com::BstrView(featureName).empty()) return E_INVALIDARG;
  // These hold the new elements until the end, so an early return releases them and leaves both
  // out pointers null.
  CComPtr<IXMLDOMElement> newFeature;
  CComPtr<IXMLDOMElement> newOption;
  CComBSTR featureElement(com::BstrView(_psfPrefix));
  featureElement += u"Feature";
  CComBSTR optionElement(com::BstrView(_psfPrefix));
  optionElement += u"Option";
  HRESULT hr = CreateFrameworkElement(featureElement, &newFeature);
  if (SUCCEEDED(hr)) hr = CreateFrameworkElement(optionElement, &newOption);
  if (FAILED(hr)) return hr;
  CComBSTR qualified;
  qualified.Attach(GetFeaturePrefix(featureName));
  qualified += CComBSTR(com::BstrView(featureName));
  CComBSTR name(u"name");
  hr = SetNodeAttribute(newFeature, name, nullptr, qualified);
  if (FAILED(hr)) return hr;
  CComPtr<IXMLDOMNode> appended;
  hr = newFeature->appendChild(newOption, &appended);
  if (FAILED(hr)) return hr;
  *feature = newFeature.Detach();
  *option = newOption.Detach();
  return S_OK;
}
