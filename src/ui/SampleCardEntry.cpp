// PrintSampleCard, the entry point rundll32 runs: "rundll32 vlq07UI.dll,PrintSampleCard <queue>
// [mode word]". The installers pass the queue alone, which prints the sample card. Nothing is
// shown to the user; the outcome is traced.
#include "com/ComBase.h"
#include "com/OleAuto.h"
#include "common/BidiPrinterInfo.h"
#include "common/system/HrError.h"
#include "inc/Vlq07Export.h"
#include "trace/Trace.h"
#include "ui/SampleCardPrinter.h"
#include "win32/WideText.h"

extern "C" VLQ07_EXPORT void PrintSampleCard(HWND, HINSTANCE, LPSTR commandLine, int) {
  const SampleCardRequest request = ParseSampleCardCommandLine(commandLine);
  if (!request.valid) {
    TRACE_ERROR("PrintSampleCard: %s; nothing printed", request.error.c_str());
    return;
  }
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CPrinterInfo info;
  const int engineType = SUCCEEDED(BidiGetPrinterInfo(request.printer, u"\\Printer.PrinterOptionsUI:Read", info))
                             ? info.PrintEngineType
                             : 0;
  TRACE_INFO("PrintSampleCard: printer '%s', mode word '%s', mode %d, print engine type %d",
             win32::Utf16ToUtf8(request.printer).c_str(), win32::Utf16ToUtf8(request.modeWord).c_str(), request.mode,
             engineType);
  try {
    CSampleCardPrinter card(SysAllocStringLen(request.printer.data(), static_cast<UINT>(request.printer.size())),
                            request.mode, engineType);
    TRACE_INFO("PrintSampleCard: %s", card.Print() ? "card printed" : "card not printed");
  } catch (...) {
    HresultFromCaughtException();
  }
  if (SUCCEEDED(com)) CoUninitialize();
}
