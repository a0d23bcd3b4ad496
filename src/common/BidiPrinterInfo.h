// Asks the printer, through the spooler's bidirectional requests, for a status record.
#pragma once

#include <string>

#include "PrinterInfo.h"
#include "win32/WinTypes.h"

// Fills the record from the answer to a "Get" of the schema path. A printer that cannot be asked
// (IsBidiPrinter) gives S_OK and leaves the record as it was.
HRESULT BidiGetPrinterInfo(const std::u16string& printerName, const std::u16string& schemaPath, CPrinterInfo& record);
