// The job's five colour-adjustment features together: "JobColorAdjustmentBrightness",
// "JobColorAdjustmentContrast", "JobColorAdjustmentRed", "JobColorAdjustmentGreen" and
// "JobColorAdjustmentBlue", each a step from -10 to 10 (options "0" ... "10", "-1" ... "-10").
#pragma once

#include "common/coloradjustment/ColorAdjustmentSettings.h"
#include "common/printschema/PrintTicketHandler.h"

class ColorAdjustmentPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  // Fills all five values; a missing feature or an unknown option reads as 0. S_OK, or E_POINTER
  // without a record.
  virtual HRESULT Read(ColorAdjustmentSettings* settings);
  // Writes the features in the order brightness, contrast, red, green, blue; the first failure
  // (E_INVALIDARG for a value outside -10..10) ends the write, the features before it stay
  // written.
  virtual HRESULT Write(const ColorAdjustmentSettings* settings);
  // Replaces one feature by one with the value's option.
  HRESULT WriteColorAdjustmentFeature(BSTR featureName, LONG value);
};
