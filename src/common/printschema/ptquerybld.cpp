/*
 * Builds an XPath query piece by piece in _query. AddFeature appends a descendant step for one
 * feature, AddOption turns that path into a union of two, and GetQuery hands out a copy.
 * AddFeature has to come first, because AddOption extends the path the query already holds.
 */
#include "common/printschema/ptquerybld.h"

#include <string>

#include "trace/Trace.h"
#include "win32/Format.h"

namespace {

// A null BSTR stands for an empty string, but a std::u16string cannot be built from a null
// pointer.
const WCHAR* Text(BSTR text) { return text ? text : u""; }

}  // namespace

PrintTicketQueryBuilder::PrintTicketQueryBuilder(BSTR psfPrefix) : _psfPrefix(psfPrefix) {}

HRESULT PrintTicketQueryBuilder::AddFeature(BSTR featurePrefix, BSTR featureName) {
  if (_psfPrefix.Length() == 0) {
    TRACE_ERROR("AddFeature: the ticket has no framework prefix");
    return E_FAIL;
  }
  const std::u16string qualified = std::u16string(Text(featurePrefix)) + Text(featureName);
  const std::u16string part = win32::FormatWide(u"//%sFeature[@name = \"%s\"]", _psfPrefix.m_str, qualified.c_str());
  return _query.Append(part.c_str(), static_cast<int>(part.size()));
}

HRESULT PrintTicketQueryBuilder::AddOption(BSTR featurePrefix) {
  if (_psfPrefix.Length() == 0) {
    TRACE_ERROR("AddOption: the ticket has no framework prefix");
    return E_FAIL;
  }
  // Copied before the first append, because the union needs the feature path twice: F becomes
  // F/p:Option | F/p:ScoredProperty[...]/p:Value.
  const CComBSTR feature(_query);
  const std::u16string option = win32::FormatWide(u"/%sOption", _psfPrefix.m_str);
  const std::u16string scored = win32::FormatWide(u"/%sScoredProperty[@name = \"%sOptionName\"]/%sValue",
                                                  _psfPrefix.m_str, Text(featurePrefix), _psfPrefix.m_str);
  HRESULT hr = _query.Append(option.c_str(), static_cast<int>(option.size()));
  if (SUCCEEDED(hr)) hr = _query.Append(u" | ");
  if (SUCCEEDED(hr)) hr = _query.Append(feature);
  if (SUCCEEDED(hr)) hr = _query.Append(scored.c_str(), static_cast<int>(scored.size()));
  return hr;
}

HRESULT PrintTicketQueryBuilder::GetQuery(BSTR* query) {
  if (!query) return E_POINTER;
  // The old string is freed, so *query must hold null or a valid BSTR on entry.
  SysFreeString(*query);
  *query = nullptr;
  if (_query.Length() == 0) return S_OK;
  *query = SysAllocStringLen(_query.m_str, _query.Length());
  return *query ? S_OK : E_OUTOFMEMORY;
}
