// The printer information document of version 3, rooted at "PrinterInfo3": the printer's colour
// mode. The monitor writes it; the user interface reads it back with ReadXml.
#pragma once

#include <string>

#include "common/status/PrinterInfo.h"

class CPrinterInfo3 : public CPrinterInfo {
 public:
  CPrinterInfo3();

  // The document; null when it could not be built. Initialises COM for the call.
  CComBSTR WriteXml() override;
  // Reads PrinterStatus and, unless it is then 1, PrinterColorMode. A text that is not
  // well-formed XML changes nothing. Throws only when COM cannot be initialised.
  void ReadXml(CComBSTR xml) override;

  // As the reads of CPrinterInfo, from the document being read.
  HRESULT ReadIntElement(CComBSTR name, int& value);
  HRESULT ReadStringElement(CComBSTR name, std::u16string& value);

  // The printer's colour-mode text as the monitor sets it.
  std::u16string PrinterColorMode;
};
