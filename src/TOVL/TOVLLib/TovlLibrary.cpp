// The protocol library's entry point and exports.
#include "TovlLibrary.h"

#include <string>
#include <utility>

#include "TovlPrintJob.h"
#include "TovlPrinter.h"
#include "trace/Trace.h"
#include "win32/Module.h"

VLQ07_TRACE_PROVIDER("vlq07TOVLLib", {0x0547AA19, 0x3993, 0x4B56, {0x83, 0xCF, 0xFE, 0x33, 0x82, 0xDB, 0x95, 0x55}})

namespace {

// Constructing a std::string from a null pointer is undefined, so a null argument becomes an empty
// text here.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Thread notifications fall through to TRUE. The result counts only on process attach, where FALSE
// would make the load fail.
BOOL DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // The provider stays registered for the life of the process.
    trace::ModuleProvider().Register();
    // Traced only after the registration above, since an unregistered provider would drop the
    // event.
    TRACE_INFO("vlq07TOVLLib loaded");
  } else if (reason == DLL_PROCESS_DETACH) {
    TRACE_INFO("vlq07TOVLLib unloaded");
  }
  return TRUE;
}

}  // namespace

VLQ07_DLL_ENTRY(DllMain)

IPrintJob* GetPrintJob(char* printerAddress, char* clientId, std::shared_ptr<IUsbTransactionExecutor> executor) {
  TRACE_INFO("GetPrintJob: printer %s, client %s, USB executor %s", Text(printerAddress).c_str(),
             Text(clientId).c_str(), executor ? "TRUE" : "FALSE");
  // The executor is moved only after the trace has tested it; moved earlier, it would be logged as
  // FALSE. The caller owns the object and ends it with Release, which deletes it.
  return new TovlPrintJob(Text(printerAddress), Text(clientId), std::move(executor));
}

IPrinter* GetPrinterInformation(char* printerAddress, char* clientId,
                                std::shared_ptr<IUsbTransactionExecutor> executor) {
  TRACE_INFO("GetPrinterInformation: printer %s, client %s", Text(printerAddress).c_str(), Text(clientId).c_str());
  // Each call creates a new object that is not kept here, so it belongs to the caller.
  return new TovlPrinter(Text(printerAddress), Text(clientId), std::move(executor));
}
