/*
 * Sends one bidirectional Get to a print queue and turns the answer into a filled record or plain
 * text. The record functions go through ReadRecordAnswer, the text functions call RunBidiQuery
 * themselves, and both reach the printer through BidiGetAnswer. The answer is handed to a callback
 * inside the try block of RunBidiQuery, so whatever the callback throws also comes back as an
 * HRESULT. The request's own result travels beside the text, and only BidiGetString makes it the
 * result of the call.
 */
#include "BidiPrinterInfo.h"

#include <cstring>

#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "common/files/DriverFiles.h"
#include "common/status/StatusDocument.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "spooler/bidispl.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

namespace {

// Frees what GetOutputData handed out.
struct OutputBuffers {
  // Both start as null, which CoTaskMemFree accepts, so the destructor also fits a call that
  // failed before filling them.
  LPWSTR schema = nullptr;
  BYTE* data = nullptr;
  ~OutputBuffers() {
    CoTaskMemFree(schema);
    CoTaskMemFree(data);
  }
};

// Unbinds on every path once bound; the result of a normal unbind is the caller's.
struct BoundDevice {
  IBidiSpl* spl;
  bool bound = true;
  HRESULT Unbind() {
    // Cleared before the call, so that a failing unbind is not repeated by the destructor when the
    // caller throws.
    bound = false;
    return spl->UnbindDevice();
  }
  ~BoundDevice() {
    if (bound) spl->UnbindDevice();
  }
};

}  // namespace

BidiAnswerText BidiGetAnswer(const std::u16string& printerName, const std::u16string& schemaPath) {
  CComPtr<IBidiSpl> spl;
  THROW_IF_FAILED(spl.CoCreateInstance(CLSID_BidiSpl));
  THROW_IF_FAILED(spl->BindDevice(printerName.c_str(), BIDI_ACCESS_USER));
  // Declared after spl and so destroyed before it: the raw pointer inside is still valid when the
  // destructor unbinds.
  BoundDevice device{spl};
  CComPtr<IBidiRequest> request;
  THROW_IF_FAILED(request.CoCreateInstance(CLSID_BidiRequest));
  THROW_IF_FAILED(request->SetSchema(schemaPath.c_str()));
  THROW_IF_FAILED(spl->SendRecv(BIDI_ACTION_GET, request));
  BidiAnswerText answer;
  // The macro judges the GetResult call only; the outcome of the request itself lands in the
  // answer and does not throw.
  THROW_IF_FAILED(request->GetResult(&answer.requestResult));
  OutputBuffers out;
  DWORD type = 0;
  ULONG size = 0;
  THROW_IF_FAILED(request->GetOutputData(0, &out.schema, &type, &out.data, &size));
  if (out.data && size > 0) {
    // The division drops an odd last byte: 5 bytes give 2 characters, and the copy takes 4 bytes.
    answer.text.resize(size / sizeof(WCHAR));
    std::memcpy(answer.text.data(), out.data, answer.text.size() * sizeof(WCHAR));
    // A text answer carries its terminator; the document ends before it.
    while (!answer.text.empty() && answer.text.back() == u'\0') answer.text.pop_back();
    // Set after the trimming, so an answer that is just a terminator counts as no data.
    answer.hasData = !answer.text.empty();
  }
  THROW_IF_FAILED(device.Unbind());
  return answer;
}

namespace {

// The frame of every query: COM for the call, the printer's fitness for a request, one Get, and
// the answer handed to `take`; every failure becomes the result (traced).
template <class Take>
HRESULT RunBidiQuery(const char16_t* function, const std::u16string& printerName, const std::u16string& schemaPath,
                     Take take) {
  try {
    CoInitializeGuard com;
    // IsBidiPrinter takes the copy and frees it.
    BSTR name = SysAllocStringLen(printerName.data(), static_cast<UINT>(printerName.size()));
    if (!name) return E_OUTOFMEMORY;
    // Returns before `take` runs, so the caller's output keeps whatever it held before the query.
    if (!IsBidiPrinter(name)) return S_OK;
    BidiAnswerText answer = BidiGetAnswer(printerName, schemaPath);
    if (FAILED(answer.requestResult))
      TRACE_WARNING(u"%s: %s answered 0x%08X for %s", function, printerName.c_str(),
                    static_cast<unsigned>(answer.requestResult), schemaPath.c_str());
    // Reached also when the request failed; each callback decides whether that matters.
    take(answer);
    return S_OK;
  } catch (...) {
    const HRESULT hr = HresultFromCaughtException();
    TRACE_ERROR(u"%s: %s (%s) failed: 0x%08X", function, printerName.c_str(), schemaPath.c_str(),
                static_cast<unsigned>(hr));
    return hr;
  }
}

// A record reads only a document of its own root: another root would leave it unchanged and be
// taken for an answer.
void CheckAnswerRoot(const std::u16string& text, BSTR recordName) {
  // The text is parsed here once and again by ReadXml, so that a foreign document is refused
  // before the record is touched.
  CComPtr<IXMLDOMDocument2> document;
  LoadStatusDocument(document, CComBSTR(std::u16string_view(text)));
  CComPtr<IXMLDOMElement> root;
  THROW_IF_FAILED(document->get_documentElement(&root));
  CComBSTR rootName;
  // A document without a root element skips this call and is caught by the null test below.
  if (root) THROW_IF_FAILED(root->get_tagName(&rootName));
  const std::u16string_view expected(recordName ? recordName : u"");
  if (!root || std::u16string_view(rootName.m_str ? rootName.m_str : u"") != expected) {
    TRACE_ERROR(u"bidi answer: the document's root is not %s", recordName ? recordName : u"");
    ThrowHrError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), __FILE__, __LINE__);
  }
}

template <class Record>
HRESULT ReadRecordAnswer(const char16_t* function, const std::u16string& printerName, const std::u16string& schemaPath,
                         Record& record) {
  return RunBidiQuery(function, printerName, schemaPath, [&](const BidiAnswerText& answer) {
    if (!answer.hasData) return;
    CheckAnswerRoot(answer.text, record.RecordName);
    record.ReadXml(CComBSTR(std::u16string_view(answer.text)));
    // ReadXml reports through a member, so its failure is thrown here for RunBidiQuery to turn
    // into the result.
    if (FAILED(record.ReadResult)) ThrowHrError(record.ReadResult, __FILE__, __LINE__);
  });
}

}  // namespace

HRESULT BidiGetPrinterInfo(const std::u16string& printerName, const std::u16string& schemaPath, CPrinterInfo& record) {
  return ReadRecordAnswer(u"BidiGetPrinterInfo", printerName, schemaPath, record);
}

HRESULT BidiGetPrinterOptions3(const std::u16string& printerName, const std::u16string& schemaPath,
                               CPrinterInfo3& record) {
  return ReadRecordAnswer(u"BidiGetPrinterOptions3", printerName, schemaPath, record);
}

HRESULT BidiGetCounterStatus(const std::u16string& printerName, const std::u16string& schemaPath,
                             CCounterStatus& record) {
  return ReadRecordAnswer(u"BidiGetCounterStatus", printerName, schemaPath, record);
}

HRESULT BidiGetHopperStatus(const std::u16string& printerName, const std::u16string& schemaPath, std::u16string& text) {
  // Cleared before the query, so a printer that is not asked and a failing step both leave an
  // empty text.
  text.clear();
  return RunBidiQuery(u"BidiGetHopperStatus", printerName, schemaPath,
                      [&](const BidiAnswerText& answer) { text = answer.text; });
}

HRESULT BidiGetString(const std::u16string& printerName, const std::u16string& schemaPath, std::u16string& text) {
  // Stays S_OK when the callback never runs, which makes a printer that cannot be asked a success.
  HRESULT requestResult = S_OK;
  const HRESULT hr = RunBidiQuery(u"BidiGetString", printerName, schemaPath, [&](const BidiAnswerText& answer) {
    requestResult = answer.requestResult;
    if (FAILED(requestResult)) return;
    text = answer.text;
    TRACE_INFO(u"BidiGetString: %s answered %s", schemaPath.c_str(), text.c_str());
  });
  if (FAILED(hr)) return hr;
  if (FAILED(requestResult))
    TRACE_ERROR(u"BidiGetString: %s (%s) failed: 0x%08X", printerName.c_str(), schemaPath.c_str(),
                static_cast<unsigned>(requestResult));
  return requestResult;
}
