/*
 * Connects the shared web link and bidirectional query code to the installers' own helpers. The
 * link receives its proxy lookup, session query and process start as callbacks, while the two
 * queries are handed on with their arguments and results unchanged.
 */
#include "PrinterWebQuery.h"

#include "ProcessStarters.h"
#include "common/BidiPrinterInfo.h"
#include "common/files/DriverFiles.h"

std::unique_ptr<PrinterWebLink> MakePrinterWebLink(std::u16string printerName, std::unique_ptr<CPrinterInfo> record) {
  auto link = std::make_unique<PrinterWebLink>(std::move(printerName), std::move(record),
                                               [](const std::u16string& serial) { return GetUsbProxyUrl(serial); });
  // Both wait flags are false, so opening the page returns once the program has started.
  link->SetCallbacks(PrinterWebLinkCallbacks{
      &GetCurrentSessionId,
      [](const std::u16string& commandLine) { return RunProcessInUserSession(commandLine, 0, false, false); },
      &OpenUrlWithShell});
  return link;
}

HRESULT GetPrinterInfoByBidi(std::u16string printerName, std::u16string schemaPath, CPrinterInfo& record) {
  // The query initialises COM for itself (apartment-threaded) and ends it again on every path.
  return BidiGetPrinterInfo(printerName, schemaPath, record);
}

bool IsBidiPrinterQueue(BSTR printerName) { return IsBidiPrinter(printerName); }
