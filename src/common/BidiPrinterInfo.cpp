#include "BidiPrinterInfo.h"

#include <cstring>

#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "common/files/DriverFiles.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "spooler/bidispl.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

namespace {

// Frees what GetOutputData handed out.
struct OutputBuffers {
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
  BoundDevice device{spl};
  CComPtr<IBidiRequest> request;
  THROW_IF_FAILED(request.CoCreateInstance(CLSID_BidiRequest));
  THROW_IF_FAILED(request->SetSchema(schemaPath.c_str()));
  THROW_IF_FAILED(spl->SendRecv(BIDI_ACTION_GET, request));
  BidiAnswerText answer;
  THROW_IF_FAILED(request->GetResult(&answer.requestResult));
  OutputBuffers out;
  DWORD type = 0;
  ULONG size = 0;
  THROW_IF_FAILED(request->GetOutputData(0, &out.schema, &type, &out.data, &size));
  if (out.data && size > 0) {
    answer.text.resize(size / sizeof(WCHAR));
    std::memcpy(answer.text.data(), out.data, answer.text.size() * sizeof(WCHAR));
    // A text answer carries its terminator; the document ends before it.
    while (!answer.text.empty() && answer.text.back() == u'\0') answer.text.pop_back();
    answer.hasData = !answer.text.empty();
  }
  THROW_IF_FAILED(device.Unbind());
  return answer;
}

HRESULT BidiGetPrinterInfo(const std::u16string& printerName, const std::u16string& schemaPath, CPrinterInfo& record) {
  try {
    CoInitializeGuard com;
    BSTR name = SysAllocStringLen(printerName.data(), static_cast<UINT>(printerName.size()));
    if (!name) return E_OUTOFMEMORY;
    if (!IsBidiPrinter(name)) return S_OK;
    BidiAnswerText answer = BidiGetAnswer(printerName, schemaPath);
    if (FAILED(answer.requestResult))
      TRACE_WARNING(u"BidiGetPrinterInfo: %s answered 0x%08X for %s", printerName.c_str(),
                    static_cast<unsigned>(answer.requestResult), schemaPath.c_str());
    if (!answer.hasData) return S_OK;
    record.ReadXml(CComBSTR(std::u16string_view(answer.text)));
    if (FAILED(record.ReadResult)) ThrowHrError(record.ReadResult, __FILE__, __LINE__);
    return S_OK;
  } catch (...) {
    const HRESULT hr = HresultFromCaughtException();
    TRACE_ERROR(u"BidiGetPrinterInfo: %s (%s) failed: 0x%08X", printerName.c_str(), schemaPath.c_str(),
                static_cast<unsigned>(hr));
    return hr;
  }
}
