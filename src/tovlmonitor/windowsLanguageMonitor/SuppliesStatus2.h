// The "PrinterSupplies2" document: a flat view of the print ribbon and, on a printer with an
// embosser, of its indent and topper ribbons, in words for the user interface.
#pragma once

#include "common/status/PrinterInfoNames.h"
#include "common/status/SuppliesStatus.h"

class CSuppliesStatus2 : public CSuppliesStatus {
 public:
  explicit CSuppliesStatus2(CComBSTR recordName = kRecordPrinterSupplies2);

  // The document text; null when it could not be built. With the save flag a copy goes to
  // "PrinterSupplies2.xml" in the debug folder; a copy that cannot be saved is only traced.
  CComBSTR WriteVersionXml() override;
};
