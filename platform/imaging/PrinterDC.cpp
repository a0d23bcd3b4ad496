// Printer device contexts: made for a print queue with its devmode, they record the pages of one
// document at a time, and EndDoc spools them as an XPS job through the document converter.
#include <atomic>
#include <cmath>
#include <cstring>

#include "imaging/DocumentConverter.h"
#include "imaging/GdiObjects.h"
#include "printdriver/DocumentProperties.h"
#include "printdriver/PluginHost.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

// ISO ID-1 cards, in 1/10 mm, when the devmode gives no paper size.
constexpr int kDefaultPaperWidth = 540;
constexpr int kDefaultPaperLength = 856;
constexpr int kDefaultDpi = 300;

// An inch is 254 tenths of a millimetre. At 300 DPI a side of 856 gives 256800 / 254 = 1011 pixels
// and one of 540 gives 638.
int Pixels(int tenthsOfMm, int dpi) { return static_cast<int>(std::lround(tenthsOfMm * dpi / 254.0)); }

// The queue's default devmode, as the driver gives it; empty on failure (the last error set).
std::vector<BYTE> DefaultDevMode(HANDLE printer, std::u16string& name) {
  // Without an output buffer the call returns the bytes needed, the driver's private data
  // included; a negative result or one below the public structure counts as failure.
  const LONG size = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
  if (size < static_cast<LONG>(sizeof(DEVMODEW))) return {};
  std::vector<BYTE> devmode(static_cast<std::size_t>(size));
  if (DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<PDEVMODEW>(devmode.data()), nullptr,
                          DM_OUT_BUFFER) != IDOK)
    return {};
  return devmode;
}

void SetDeviceSize(imaging::PrinterContext& context) {
  DEVMODEW dm{};
  // A devmode shorter than the structure leaves the remaining fields zero, and a longer one is cut
  // before the driver's private data.
  std::memcpy(&dm, context.devmode.data(), std::min(context.devmode.size(), sizeof dm));
  int width = kDefaultPaperWidth, length = kDefaultPaperLength;
  if ((dm.dmFields & DM_PAPERWIDTH) && dm.dmPaperWidth > 0) width = dm.dmPaperWidth;
  if ((dm.dmFields & DM_PAPERLENGTH) && dm.dmPaperLength > 0) length = dm.dmPaperLength;
  // The devmode gives paper sizes for portrait, so landscape swaps them before they become pixels:
  // 540 x 856 turns into 856 x 540. The two resolutions are not swapped.
  if ((dm.dmFields & DM_ORIENTATION) && dm.dmOrientation == DMORIENT_LANDSCAPE) std::swap(width, length);
  // Negative print qualities are the DMRES_ grades such as draft or high and not a DPI, so only
  // positive values count. The vertical resolution falls back to the horizontal one.
  context.dpiX = (dm.dmFields & DM_PRINTQUALITY) && dm.dmPrintQuality > 0 ? dm.dmPrintQuality : kDefaultDpi;
  context.dpiY = (dm.dmFields & DM_YRESOLUTION) && dm.dmYResolution > 0 ? dm.dmYResolution : context.dpiX;
  context.width = Pixels(width, context.dpiX);
  context.height = Pixels(length, context.dpiY);
}

// Shared by the contexts of the process; it is incremented before use, so the first document gets
// 1 and not 0.
std::atomic<int> g_documentNumber{0};

int Failed(DWORD error) {
  SetLastError(error);
  return SP_ERROR;
}

}  // namespace

// The context is built completely before GdiLock is taken, so the spooler and driver calls run
// without the lock.
HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const void* pdm) {
  if ((pwszDriver && *pwszDriver) || !pwszDevice || !*pwszDevice || pszPort) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string name(pwszDevice);
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr)) return nullptr;  // the spooler's error stays
  auto context = std::make_unique<imaging::PrinterContext>();
  context->printer = name;
  if (pdm) {
    const auto* dm = static_cast<const DEVMODEW*>(pdm);
    // The fields SetDeviceSize reads lie before dmFormName, so a devmode reaching that far is
    // enough.
    if (dm->dmSize < offsetof(DEVMODEW, dmFormName) || dm->dmSize > sizeof(DEVMODEW)) {
      ClosePrinter(printer);
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    const auto* bytes = static_cast<const BYTE*>(pdm);
    // The driver's private bytes follow the public part directly, so the caller's buffer must hold
    // dmSize + dmDriverExtra bytes. They are copied, and the caller may free its devmode
    // afterwards.
    context->devmode.assign(bytes, bytes + dm->dmSize + dm->dmDriverExtra);
  } else {
    context->devmode = DefaultDevMode(printer, name);
    if (context->devmode.empty()) {
      // Taken before ClosePrinter, which may change the last error.
      const DWORD error = GetLastError() ? GetLastError() : ERROR_INVALID_DATA;
      ClosePrinter(printer);
      SetLastError(error);
      return nullptr;
    }
  }
  ClosePrinter(printer);
  SetDeviceSize(*context);
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::NewContext(false);
  dc->printer = std::move(context);
  return dc;
}

// Clears the pages and the failed mark of the previous document, so a context can print several
// documents in turn, though not two at once.
int StartDocW(HDC hdc, const DOCINFOW* lpdi) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  if (!dc || !dc->printer) return Failed(ERROR_INVALID_HANDLE);
  if (!lpdi || lpdi->cbSize < static_cast<int>(sizeof(DOCINFOW)) || !lpdi->lpszDocName)
    return Failed(ERROR_INVALID_PARAMETER);
  imaging::PrinterContext& p = *dc->printer;
  if (p.inDocument) return Failed(ERROR_INVALID_PARAMETER);
  p.inDocument = true;
  p.inPage = false;
  p.failed = false;
  p.pages.clear();
  p.documentName = lpdi->lpszDocName;
  return ++g_documentNumber;
}

// Dropping the recorded pages is enough, because nothing goes to the spooler before EndDoc.
int AbortDoc(HDC hdc) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  if (!dc || !dc->printer) return Failed(ERROR_INVALID_HANDLE);
  imaging::PrinterContext& p = *dc->printer;
  if (!p.inDocument) return Failed(ERROR_INVALID_PARAMETER);
  p.inDocument = p.inPage = false;
  p.pages.clear();
  return 1;
}

int EndDoc(HDC hdc) {
  // Takes over what conversion needs, so that the slow part below runs after the lock is released.
  imaging::PrinterContext document;
  {
    std::lock_guard<std::mutex> guard(imaging::GdiLock());
    HDC dc = imaging::LiveContext(hdc);
    if (!dc || !dc->printer) return Failed(ERROR_INVALID_HANDLE);
    imaging::PrinterContext& p = *dc->printer;
    if (!p.inDocument) return Failed(ERROR_INVALID_PARAMETER);
    const bool complete = !p.inPage && !p.failed;
    document.printer = p.printer;
    document.devmode = p.devmode;
    document.width = p.width;
    document.height = p.height;
    document.dpiX = p.dpiX;
    document.dpiY = p.dpiY;
    document.documentName = p.documentName;
    document.pages = std::move(p.pages);
    p.pages.clear();
    // The context is ready for another StartDocW from here on, whatever happens below; a document
    // that fails later is gone and must be drawn again.
    p.inDocument = p.inPage = false;
    // A page left open or one that could not be recorded: the document is not submitted.
    if (!complete) {
      TRACE_ERROR("EndDoc: the document \"%s\" has an unfinished page; nothing is printed",
                  win32::Utf16ToUtf8(document.documentName).c_str());
      return Failed(ERROR_INVALID_PARAMETER);
    }
  }
  // The converter writes its images as PNG, the compression the driver's plug-in asks for.
  const INT compression = printdriver::DocumentImageCompression(document.printer, hdc, document.devmode);
  // The answer only leads to a warning and does not change what is written.
  if (compression != MXDC_IMAGETYPE_PNG)
    TRACE_WARNING("EndDoc: the driver asks for image compression %d; the images are written as PNG", compression);
  std::string ticket, package;
  HRESULT hr = imaging::JobTicketOfDevMode(document.printer, document.devmode, ticket);
  if (SUCCEEDED(hr)) hr = imaging::WriteXpsDocument(document, ticket, package);
  if (FAILED(hr)) {
    TRACE_ERROR("EndDoc: the document \"%s\" could not be converted (0x%08X)",
                win32::Utf16ToUtf8(document.documentName).c_str(), static_cast<unsigned>(hr));
    // The low 16 bits of an HRESULT made from a Win32 error are that error: 0x80070005 gives 5. A
    // code of 0 would read as success, so a general failure replaces it.
    return Failed(HRESULT_CODE(hr) ? HRESULT_CODE(hr) : ERROR_GEN_FAILURE);
  }
  if (DWORD e = imaging::SubmitXpsJob(document.printer, document.documentName, package)) {
    TRACE_ERROR("EndDoc: the document \"%s\" was not spooled (%u)", win32::Utf16ToUtf8(document.documentName).c_str(),
                e);
    return Failed(e);
  }
  return 1;
}
