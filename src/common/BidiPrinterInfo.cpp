#include "BidiPrinterInfo.h"

#include "DriverFiles.h"
#include "com/OleAuto.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

HRESULT BidiGetPrinterInfo(const std::u16string& printerName, const std::u16string& schemaPath, CPrinterInfo& record) {
  (void)record;
  if (!IsBidiPrinter(SysAllocStringLen(printerName.data(), static_cast<UINT>(printerName.size())))) return S_OK;
  // The bidirectional request client of the print system is not available to this library yet:
  // the query fails rather than pretending an answer.
  TRACE_ERROR(u"BidiGetPrinterInfo: no bidirectional request client for %s (%s)", printerName.c_str(),
              schemaPath.c_str());
  return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}
