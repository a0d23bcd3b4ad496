/*
 * Finds a print-ticket feature's selected option in a table of option texts, and replaces a
 * feature with one that has a given option. Reading turns the ticket's text into a table position;
 * writing by position checks the position and then goes through the write by text. Both work on
 * the ticket held by the handler passed in, and report through HRESULTs and traces.
 */
#include "filters/common/FeatureOptionTable.h"

#include <string_view>

#include "com/OleAuto.h"
#include "trace/Trace.h"
#include "win32/Locale.h"

namespace {

// Lets a null name go into a "%s" trace as empty text.
const WCHAR* NameText(BSTR name) { return name ? name : u""; }

}  // namespace

HRESULT ReadFeatureOptionIndex(PrintTicketHandler& handler, BSTR featureName, FeatureOptionTable table, LONG* index) {
  if (!index) return E_POINTER;
  CComBSTR option;
  HRESULT hr = handler.GetFeatureOption(featureName, &option.m_str);
  if (FAILED(hr)) return hr;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // An empty slot is skipped but still counts as a position: in a table of "a", null, "b", the
    // option "b" has index 2.
    if (!table[i]) continue;
    CComBSTR entry(table[i]);
    // VarBstrCmp returns a VARCMP code and not a truth value, so the result must be compared with
    // VARCMP_EQ. Flags of 0 keep the comparison case-sensitive.
    if (VarBstrCmp(option, entry, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ) {
      *index = static_cast<LONG>(i);
      TRACE_VERBOSE(u"%s: option %s, index %d", NameText(featureName), table[i], static_cast<int>(i));
      return S_OK;
    }
  }
  TRACE_WARNING(u"%s: option '%s' is not one of the handler's options", NameText(featureName), NameText(option));
  // S_FALSE passes SUCCEEDED, so a caller must test for S_OK before it uses *index.
  return S_FALSE;
}

HRESULT WriteFeatureOptionText(PrintTicketHandler& handler, BSTR featureName, const WCHAR* optionText,
                               bool removalFailureEnds) {
  if (!optionText) return E_INVALIDARG;
  CComPtr<IXMLDOMElement> feature;
  CComPtr<IXMLDOMElement> option;
  HRESULT hr = handler.AddFeatureOption(featureName, &feature, &option);
  if (SUCCEEDED(hr)) {
    CComBSTR optionName(u"ns0000:");
    optionName += optionText;
    CComBSTR name(u"name");
    hr = handler.SetNodeAttribute(option, name, nullptr, optionName);
  }
  CComPtr<IXMLDOMNode> root;
  if (SUCCEEDED(hr)) {
    CComBSTR rootQuery(std::u16string_view(handler.FrameworkPrefix() ? handler.FrameworkPrefix() : u""));
    rootQuery += u"PrintTicket";
    hr = handler.SelectSingleNode(rootQuery, &root);
    // S_FALSE means that no node matched. It counts as success, so without this change the null
    // root would be used below.
    if (hr == S_FALSE) hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  if (SUCCEEDED(hr)) {
    // The removal goes by name, so it has to come before the append; afterwards it would take the
    // new feature out as well.
    const HRESULT removed = handler.RemoveFeature(featureName);
    if (removalFailureEnds && FAILED(removed)) hr = removed;
  }
  if (SUCCEEDED(hr)) {
    CComPtr<IXMLDOMNode> appended;
    hr = root->appendChild(feature, &appended);
  }
  if (FAILED(hr)) {
    TRACE_ERROR(u"%s: writing option %s failed with 0x%08X", NameText(featureName), optionText,
                static_cast<unsigned>(hr));
    return hr;
  }
  TRACE_VERBOSE(u"%s: wrote option %s", NameText(featureName), optionText);
  return S_OK;
}

HRESULT WriteFeatureOptionIndex(PrintTicketHandler& handler, BSTR featureName, FeatureOptionTable table, LONG count,
                                LONG index, bool removalFailureEnds) {
  // The sign is tested before the cast, which would turn -1 into a huge position. The count may be
  // smaller than the table: with count 3 and five entries, index 3 is refused.
  if (index < 0 || index >= count || static_cast<std::size_t>(index) >= table.size() || !table[index]) {
    TRACE_ERROR(u"%s: index %d is outside the options", NameText(featureName), static_cast<int>(index));
    return E_INVALIDARG;
  }
  return WriteFeatureOptionText(handler, featureName, table[index], removalFailureEnds);
}
