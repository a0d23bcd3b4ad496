// The colour adjustment of a job: brightness, contrast and the red, green and blue levels in
// steps from -10 to 10 (0 means no change). In a print ticket each value is a feature of the
// driver's private namespace whose one option is named "ns0000:" + the value as decimal text.
#pragma once

#include <string>

#include "common/printschema/PrintTicketHandler.h"

struct ColorAdjustmentSettings {
  LONG _brightness = 0;
  LONG _contrast = 0;
  LONG _R = 0;
  LONG _B = 0;
  LONG _G = 0;
};

// Reads the five values; a missing or unreadable feature reads as 0. S_OK, or E_POINTER
// without a record.
HRESULT ReadColorAdjustment(PrintTicketHandler* handler, ColorAdjustmentSettings* settings);

// The value of an option text ("-10" ... "10"); any other text gives 0. Frees the text.
LONG ParseColorAdjustmentOption(BSTR optionText);

// The option text of a value in -10..10 (null outside).
const WCHAR* ColorAdjustmentOptionText(LONG value);

// Replaces the feature by one whose option carries the value, appended as the ticket root's
// last child. E_INVALIDARG for a value outside -10..10; the ticket is untouched by any failure
// that happens before the old feature is removed, and the new feature is complete before then.
HRESULT WriteColorAdjustmentOption(PrintTicketHandler* handler, BSTR featureName, LONG value);

// Writes the five features in the order brightness, contrast, red, green, blue; stops at the
// first failure.
HRESULT WriteColorAdjustment(PrintTicketHandler* handler, const ColorAdjustmentSettings* settings);

// "_brightness: %d; _contrast: %d; _R: %d; _G: %d; _B: %d", for traces.
std::string ColorAdjustmentSettingsText(const ColorAdjustmentSettings& settings);
