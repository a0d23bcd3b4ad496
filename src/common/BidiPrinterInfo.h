// Asks the printer, through the spooler's bidirectional requests, for a status record.
#pragma once

#include <string>

#include "common/status/CounterStatus.h"
#include "common/status/PrinterInfo.h"
#include "common/status/PrinterInfo3.h"
#include "win32/WinTypes.h"

// The answer to one "Get" of a schema path.
struct BidiAnswerText {
  HRESULT requestResult = S_OK;  // the request's own result (GetResult)
  bool hasData = false;          // the answer carried text other than terminators
  std::u16string text;           // the answer's bytes read as UTF-16, without trailing terminators
};

// One "Get" of the schema path on the queue, bound with user access (COM must be initialised on
// the thread). A failing step (creating the objects, binding, sending, reading the answer,
// unbinding) throws QZV::hr_error with its HRESULT; the request's own result is handed back, not
// judged. A queue no language monitor serves fails at the send, without waiting.
BidiAnswerText BidiGetAnswer(const std::u16string& printerName, const std::u16string& schemaPath);

// Fills the record from the answer to a "Get" of the schema path: S_OK, the HRESULT of the
// failing step (a text the record's ReadXml rejects among them), E_OUTOFMEMORY, E_FAIL or
// E_UNEXPECTED; never throws. An answer without data leaves the record unchanged, and a request
// that failed but carried data is still read. A printer that cannot be asked (IsBidiPrinter)
// gives S_OK without a request and leaves the record as it was.
HRESULT BidiGetPrinterInfo(const std::u16string& printerName, const std::u16string& schemaPath, CPrinterInfo& record);

// The same for the version-3 record (record name "PrinterInfo3").
HRESULT BidiGetPrinterOptions3(const std::u16string& printerName, const std::u16string& schemaPath,
                               CPrinterInfo3& record);

// The counter record from the answer, by the same steps and results as BidiGetPrinterInfo (a
// counter that is no decimal number fails the call).
HRESULT BidiGetCounterStatus(const std::u16string& printerName, const std::u16string& schemaPath,
                             CCounterStatus& record);

// The answer as text: emptied first, then the answer (empty when there is none). S_OK without a
// request for a printer that cannot be asked.
HRESULT BidiGetHopperStatus(const std::u16string& printerName, const std::u16string& schemaPath, std::u16string& text);

// As BidiGetHopperStatus, but the request's own failure result fails the call and the text is
// then left as it was; the answer is traced. A printer that cannot be asked leaves the text.
HRESULT BidiGetString(const std::u16string& printerName, const std::u16string& schemaPath, std::u16string& text);
