// The document converter of printer contexts: the pages a printer context recorded become one
// XPS package (a FixedPage per page at the device size in 1/96 inch, text as Glyphs with their
// font files embedded, images as PNG parts under an ImageBrush at their device rectangle, the job
// ticket on the sequence), which is spooled to the context's queue as one XPS job.
#pragma once

#include <string>

#include "imaging/GdiObjects.h"
#include "win32/WinError.h"

namespace imaging {

// The package of the recorded pages; `jobTicket` (empty: none) becomes the sequence's ticket.
// Fails when a font file cannot be read or an image cannot be encoded.
HRESULT WriteXpsDocument(const PrinterContext& document, const std::string& jobTicket, std::string& package);

// The job-scope print ticket of the context's devmode for the queue (empty when the queue gives
// none).
HRESULT JobTicketOfDevMode(const std::u16string& printer, const std::vector<BYTE>& devmode, std::string& ticket);

// Spools the package to the queue as one XPS job under the document name: ERROR_SUCCESS, or the
// spooler's error with nothing left queued.
DWORD SubmitXpsJob(const std::u16string& printer, const std::u16string& documentName, const std::string& package);

}  // namespace imaging
