// The protocol library's two factory functions, as the language monitor links against them. Each
// takes the printer's address (host name or IPv4 address; may be empty for a USB printer whose
// address is unknown), the client identifier the monitor uses for the printer's jobs, and the
// port's USB transaction executor (empty for a network printer). The returned object keeps its
// own copy of the executor; nothing is sent to the printer until its first operation. The caller
// owns the object: it calls Disconnect when done with the printer and Release to free it.
#pragma once

#include <memory>

#include "IPrintJob.h"
#include "IPrinter.h"
#include "Vlq07Export.h"

class IUsbTransactionExecutor;

VLQ07_EXPORT IPrintJob* GetPrintJob(char* printerAddress, char* clientId,
                                    std::shared_ptr<IUsbTransactionExecutor> executor);
VLQ07_EXPORT IPrinter* GetPrinterInformation(char* printerAddress, char* clientId,
                                             std::shared_ptr<IUsbTransactionExecutor> executor);
