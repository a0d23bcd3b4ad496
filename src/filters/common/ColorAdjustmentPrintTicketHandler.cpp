/*
 * Adds tracing around the shared colour-adjustment functions, which do the reading and writing on
 * the ticket through this handler.
 */
#include "filters/common/ColorAdjustmentPrintTicketHandler.h"

#include "trace/Trace.h"

HRESULT ColorAdjustmentPrintTicketHandler::Read(ColorAdjustmentSettings* settings) {
  const HRESULT hr = ReadColorAdjustment(this, settings);
  // A null record still reaches the shared function for its error code; only the trace must skip
  // it.
  if (settings) TRACE_VERBOSE("ColorAdjustment: %s", ColorAdjustmentSettingsText(*settings).c_str());
  return hr;
}

HRESULT ColorAdjustmentPrintTicketHandler::Write(const ColorAdjustmentSettings* settings) {
  // Checked before the trace below, which dereferences the record.
  if (!settings) return E_POINTER;
  TRACE_VERBOSE("ColorAdjustment: writing %s", ColorAdjustmentSettingsText(*settings).c_str());
  const HRESULT hr = WriteColorAdjustment(this, settings);
  if (FAILED(hr)) TRACE_ERROR(u"ColorAdjustment: Write failed with 0x%08X", static_cast<unsigned>(hr));
  return hr;
}

HRESULT ColorAdjustmentPrintTicketHandler::WriteColorAdjustmentFeature(BSTR featureName, LONG value) {
  TRACE_VERBOSE(u"ColorAdjustment: %s = %d", featureName ? featureName : u"", static_cast<int>(value));
  return WriteColorAdjustmentOption(this, featureName, value);
}
