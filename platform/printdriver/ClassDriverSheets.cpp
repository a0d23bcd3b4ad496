#include "printdriver/ClassDriver.h"

#include "printdriver/DocumentProperties.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

namespace printdriver {

LONG ShowDocumentSheet(HWND, PluginHost&, const DriverDescription&, std::vector<BYTE>&) {
  TRACE_WARNING("class driver: the document sheet is not offered here; nothing changes");
  return IDCANCEL;
}

}  // namespace printdriver
