// The printer information document of version 1, rooted at "PrinterInfo": 22 elements with the
// codes and texts of the record, always all of them.
#pragma once

#include "common/status/PrinterInfo.h"

class CPrinterInfo1 : public CPrinterInfo {
 public:
  CPrinterInfo1();
  // The document; null when it could not be built. Initialises COM for the call.
  CComBSTR WriteXml() override;
};
