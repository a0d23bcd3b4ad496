// The printer's web page for the installers: the web link made with the installer library's
// callbacks (the proxy address the USB web proxy service publishes, a start in the console user's
// session without waiting), and the bidirectional query that tells it the printer's connection
// and address.
#pragma once

#include <memory>
#include <string>

#include "com/OleAuto.h"
#include "common/PrinterWebLink.h"
#include "common/status/PrinterInfo.h"
#include "win32/WinTypes.h"

// The web link of the queue with the record (taken over; without one the link asks the printer
// itself), "ProxyURL" read through GetUsbProxyUrl, and the page opened in the user's session
// through RunProcessInUserSession without waiting.
std::unique_ptr<PrinterWebLink> MakePrinterWebLink(std::u16string printerName, std::unique_ptr<CPrinterInfo> record);

// One "Get" of the schema path on the queue, with COM initialised for the call, read into the
// record: S_OK when asked, or not asked because the queue cannot answer (the record keeps its
// values), else the HRESULT of the step that failed. An answer that is not a printer information
// record fails the call and leaves the record as it was.
HRESULT GetPrinterInfoByBidi(std::u16string printerName, std::u16string schemaPath, CPrinterInfo& record);

// False for a queue known not to answer a query (a port naming "nul", ".zip" or ".xps" in any
// letter case, or no PRINTER_ATTRIBUTE_ENABLE_BIDI); true otherwise, also when the queue cannot be
// opened or read. Takes over the name and frees it.
bool IsBidiPrinterQueue(BSTR printerName);
