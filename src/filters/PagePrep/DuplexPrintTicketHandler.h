// The job's two-sided setting from the merged job ticket: "JobDuplexAllDocumentsContiguously",
// options "OneSided" 0, "TwoSidedShortEdge" 1, "TwoSidedLongEdge" 2.
#pragma once

#include "common/printschema/PrintTicketHandler.h"

// The option index; two-sided when not 0.
struct DuplexOption {
  LONG index = 0;
  bool IsSet() const { return index != 0; }
};

class DuplexPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  // E_FAIL for a null holder; the feature's absence (0x80070490) or another failure of the
  // ticket is returned. A name that matches no option exactly (letter case counts) leaves the
  // holder and gives S_OK.
  virtual HRESULT Read(DuplexOption* option);
};
