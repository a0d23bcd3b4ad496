// The job's laminator features together: what station 1 and station 2 apply to the card
// ("JobLamination1Options", "JobLamination2Options": "Donotapply", "Side1", "Side2",
// "BothSides", "Side1twice") and whether the laminator debows the card ("JobDebowCard": "OFF",
// "ON").
#pragma once

#include <string>

#include "common/printschema/PrintTicketHandler.h"

struct LaminationSettings {
  LONG _station1Option = 0;
  LONG _station2Option = 0;
  LONG _debowCard = 0;
};

class LaminationPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  // Fills the record (all 0 first), reading station 1, station 2 and the debow flag in this
  // order; a missing feature ends the reading with the lookup's failure, and an unknown station 1
  // option with HRESULT_FROM_WIN32(ERROR_NOT_FOUND). An unknown station 2 or debow option reads
  // as 0.
  virtual HRESULT Read(LaminationSettings* settings);
  // Writes station 1, station 2 and the debow flag in this order; E_INVALIDARG, the ticket
  // untouched, unless both stations are one of the five options (0 to 4) and the flag 0 or 1. The
  // first failure ends the write, the features before it stay written.
  virtual HRESULT Write(const LaminationSettings* settings);
  // Replaces the feature by one with that option.
  HRESULT WriteFeatureOption(BSTR featureName, const WCHAR* optionText);
};

// The station option's text: "Donotapply" ... "Side1twice", "InvalidOption" for 5, and
// "Donotapply", traced, for any other value.
const WCHAR* LaminationOptionName(LONG option);
// "_debowCard: %s; _Station1Option: %s; _Station2Option: %s", for traces.
std::u16string LaminationSettingsText(const LaminationSettings& settings);
