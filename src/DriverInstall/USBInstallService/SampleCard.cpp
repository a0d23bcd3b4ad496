/*
 * Builds a rundll32 command line from the spooler's driver directory and the queue name, has the
 * command interpreter run it, and traces both the line and whether it started.
 */
#include "SampleCard.h"

#include "common/UserSession.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

bool RunPrintSampleCard(std::u16string printerName) {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  // Null server and environment mean the local machine and its own environment; the buffer size is
  // given in bytes, not characters.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed)) {
    TRACE_ERROR("RunPrintSampleCard: the printer-driver directory is unknown (error %u)", GetLastError());
    return false;
  }
  if (printerName.find(u'"') != std::u16string::npos) {
    TRACE_ERROR(u"RunPrintSampleCard: the queue name %s holds a double quote; no card", printerName.c_str());
    return false;
  }
  const std::u16string commandLine = u"/C rundll32 " + std::u16string(folder) + u"\\3" + u"\\vlq07UI.dll" +
                                     u",PrintSampleCard" + u" \"" + printerName + u"\"";
  const bool started = RunCmdCommand(commandLine);
  TRACE_INFO(u"RunPrintSampleCard: %s: %s", commandLine.c_str(), started ? u"True" : u"False");
  return started;
}
