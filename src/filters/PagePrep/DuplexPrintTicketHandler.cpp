/*
 * Reads the job's two-sided feature from the print ticket and turns the option's name into its
 * position in a fixed list.
 */
#include "DuplexPrintTicketHandler.h"

#include <string_view>

#include "com/ComBSTR.h"
#include "trace/Trace.h"

HRESULT DuplexPrintTicketHandler::Read(DuplexOption* option) {
  if (!option) return E_FAIL;
  CComBSTR name;
  const HRESULT hr = GetFeatureOption(CComBSTR(u"JobDuplexAllDocumentsContiguously"), &name);
  if (FAILED(hr)) return hr;
  static constexpr std::u16string_view kOptions[] = {u"OneSided", u"TwoSidedShortEdge", u"TwoSidedLongEdge"};
  const std::u16string_view selected(name ? name.m_str : u"", name.Length());
  for (LONG i = 0; i < static_cast<LONG>(std::size(kOptions)); ++i) {
    if (selected == kOptions[i]) {
      option->index = i;
      break;
    }
  }
  // An unmatched name keeps the caller's index, so this fails only when the holder came in out of
  // range.
  if (option->index < 0 || option->index > 2) return E_FAIL;
  return S_OK;
}
