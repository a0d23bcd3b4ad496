// The sample and test cards (see SampleCardPrinter.h).
//
// Failures: the devmode and the magnetic-stripe cards raise an HRESULT for every failing step
// (a Win32 step the HRESULT of its error, E_FAIL when the error is 0; a PrintTicket step its
// result); the plain card traces a failing step and stops. A document that was started and then
// fails is aborted, so that no half card reaches the queue.
#include "ui/SampleCardPrinter.h"

#include <cstdio>
#include <map>
#include <memory>

#include "com/ComPtr.h"
#include "common/files/FileVersionInfo.h"
#include "common/files/PackageNames.h"
#include "common/printschema/PrintSchemaNamespaces.h"
#include "common/system/HrError.h"
#include "common/text/StringRoutines.h"
#include "printdriver/DocumentProperties.h"
#include "printdriver/PrinterUi.h"
#include "spooler/winspool.h"
#include "system/shellapi.h"
#include "trace/Trace.h"
#include "ui/ModuleState.h"
#include "ui/WinUser.h"
#include "win32/CodePage.h"
#include "win32/LocalMemory.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "win32/WinError.h"
#include "xps/prntvpt.h"

namespace {

// Counted in UTF-16 units; a name of exactly 260 is still accepted.
constexpr std::size_t kMaxPrinterName = 260;
// Pixels added to both x and y of everything on the plain card when the print engine type is 1.
constexpr int kRetransferShift = 15;
constexpr int kLogoBitmap = 192, kPortraitBitmap = 193;
constexpr COLORREF kWhite = 0xFFFFFF;
// GDI+ colours carry alpha in the top byte, so black needs 0xFF there to be opaque. The GDI colour
// above has no alpha.
constexpr Gdiplus::ARGB kBlack = 0xFF000000;

// What distinguishes the cards outside their drawing: the word on the command line, the name of
// the print job and the page layout put into the devmode.
struct ModeInfo {
  const char16_t* word;
  const char16_t* documentName;
  short orientation;
  short duplex;
};

// Indexed by the mode number, so the order of the rows must agree with the mode constants of
// CSampleCardPrinter. Only the last card is duplex, since it alone prints two pages.
const ModeInfo kModes[] = {
    {u"plain", u"Orvanta Sample Card", DMORIENT_PORTRAIT, DMDUP_SIMPLEX},
    {u"magstripe_iso3", u"Orvanta 3-Track ISO Magnetic Stripe Sample Card", DMORIENT_LANDSCAPE, DMDUP_SIMPLEX},
    {u"magstripe_jis", u"Orvanta JIS Magnetic Stripe Sample Card", DMORIENT_LANDSCAPE, DMDUP_SIMPLEX},
    {u"magstripe_iso3_jis", u"Orvanta 3-Track ISO + JIS Magnetic Stripe Sample Card", DMORIENT_LANDSCAPE,
     DMDUP_HORIZONTAL},
};

// Must be true before kModes is indexed; it accepts 0 to 3 and follows the table when rows are
// added.
bool KnownMode(int mode) { return mode >= 0 && mode < static_cast<int>(std::size(kModes)); }

// The characters from `first` to `last`, both included.
std::u16string Run(char16_t first, char16_t last) {
  std::u16string text;
  for (char16_t c = first; c <= last; ++c) text += c;
  return text;
}

// The test data.
const std::u16string kIsoTrack1Data = Run(0x21, 0x3E) + Run(0x40, 0x5F) + Run(0x20, 0x2C);
// The readable form of track 1, in lines of 40 and 35 characters. It holds the same 75 characters,
// but with the space at the very front, and it is built separately, so a change to the data has to
// be made here too.
const std::u16string kIsoTrack1Shown = Run(0x20, 0x3E) + Run(0x40, 0x48) + u"\n" + Run(0x49, 0x5F) + Run(0x21, 0x2C);
// Two runs of 15 characters and one of 7 make 37, the full length named in the track's title.
const std::u16string kIsoTrack2Data = u"0123456789:;<=>0123456789:;<=>0123456";
// Six runs of 15 and a last one of 14 make 104 characters, the maximum for track 3. The two
// printed forms below are cut from this string and follow it.
const std::u16string kIsoTrack3Data = [] {
  std::u16string text;
  for (int i = 0; i < 6; ++i) text += u"0123456789:;<=>";
  return text + u"0123456789:;<=";
}();
// Two lines of 52 characters for the compact card.
const std::u16string kIsoTrack3TwoLines = kIsoTrack3Data.substr(0, 52) + u"\n" + kIsoTrack3Data.substr(52);
// Lines of 40, 40 and 24 characters for the full-size card, whose larger type leaves less room per
// line.
const std::u16string kIsoTrack3ThreeLines =
    kIsoTrack3Data.substr(0, 40) + u"\n" + kIsoTrack3Data.substr(40, 40) + u"\n" + kIsoTrack3Data.substr(80);
// The four JIS parts have 10 + 15 + 30 + 12 = 67 characters. The shift-out and shift-in bytes,
// which exist only in the encoded form, bring the track to the 69 named in its title. A change to
// a part must be repeated in the encoded constant.
const std::u16string kJisDigits = u"0123456789";
const std::u16string kJisKatakana =
    u"\uFF71\uFF74\uFF72\uFF75\uFF73\uFF71\uFF74\uFF72\uFF75\uFF73\uFF71\uFF74\uFF72\uFF75\uFF73";
const std::u16string kJisSymbols = u" !#$%&'()*+,-./:;<=>?@[]^_~{|}";
const std::u16string kJisLetters = u"ABCDEFabcdef";
// The 69 bytes of the JIS track ("0123456789", shift out, the katakana's JIS X 0201 codes, space,
// shift in, the symbols without their leading space, the letters) in standard Base64.
constexpr char16_t kJisTrackEncoded[] =
    u"MDEyMzQ1Njc4OQ4xNDI1MzE0MjUzMTQyNTMgDyEjJCUmJygpKissLS4vOjs8PT4/QFtdXl9+e3x9QUJDREVGYWJjZGVm";

constexpr char16_t kArial[] = u"Arial";
constexpr char16_t kCourierNew[] = u"Courier New";
constexpr char16_t kMagStripeFace[] = u"Mag Track JIS Orvanta";

// One text of a test page: font face, size in points, style, top-left point.
struct PageText {
  // A reference, not a copy: the string has to outlive the PageText, so callers pass named strings
  // and not temporaries.
  const std::u16string& text;
  const char16_t* face;
  float points;
  int style;
  float x, y;
};

// For calls that report through GetLastError. The result is taken first, because tracing may
// itself change the thread's last error.
[[noreturn]] void RaiseLastError(const char* step, int line) {
  const HRESULT hr = LastErrorResult();
  TRACE_ERROR("%s failed: error %u", step, GetLastError());
  ThrowHrError(hr, "SampleCardPrinter", line);
}

// For calls that return their own HRESULT, where the last error says nothing. The result must be a
// failure code; callers replace other values with E_FAIL.
[[noreturn]] void RaiseResult(const char* step, HRESULT hr, int line) {
  TRACE_ERROR("%s failed: 0x%08X", step, static_cast<unsigned>(hr));
  ThrowHrError(hr, "SampleCardPrinter", line);
}

// Closes what a step opened when the step fails part-way.
struct PrinterHandle {
  HANDLE handle = nullptr;
  ~PrinterHandle() {
    if (handle) ClosePrinter(handle);
  }
};
struct Provider {
  HPTPROVIDER handle = nullptr;
  ~Provider() {
    if (handle) PTCloseProvider(handle);
  }
};
// Takes the error text that a PrintTicket call may hand back. Freeing a null BSTR is allowed, so
// the holder also suits calls that set none.
struct BstrHolder {
  BSTR text = nullptr;
  ~BstrHolder() { SysFreeString(text); }
  std::string Narrow() const { return text ? win32::Utf16ToUtf8(com::BstrView(text)) : std::string(); }
};

// A printer context that is deleted, and its document aborted unless it was ended, on every way
// out of the card.
class CardContext {
 public:
  // A context that cannot be created leaves dc_ null. The constructor does not raise, so the
  // caller must test get() before drawing.
  CardContext(const std::u16string& printer, const DEVMODEW* devMode)
      : dc_(CreateDCW(nullptr, printer.c_str(), nullptr, devMode)) {}
  ~CardContext() {
    if (!dc_) return;
    // Reached with started_ set only when the card was left early, by a return or an exception.
    // The abort has to come before DeleteDC, which destroys the handle.
    if (started_) AbortDoc(dc_);
    if (!DeleteDC(dc_)) TRACE_ERROR("DeleteDC failed: error %u", GetLastError());
  }
  CardContext(const CardContext&) = delete;
  CardContext& operator=(const CardContext&) = delete;
  HDC get() const { return dc_; }
  int StartDoc(const char16_t* documentName) {
    DOCINFOW info{};
    info.cbSize = sizeof info;
    info.lpszDocName = documentName;
    const int job = StartDocW(dc_, &info);
    // StartDocW returns a positive job number on success; for anything else there is no document
    // to abort.
    started_ = job > 0;
    return job;
  }
  int EndDoc() {
    // Cleared before the call, so the destructor does not abort the document even when ending it
    // fails.
    started_ = false;
    // The qualifier is needed: a plain EndDoc would name this member function.
    return ::EndDoc(dc_);
  }

 private:
  HDC dc_;
  bool started_ = false;
};

// A GDI object deleted at the end of its scope.
struct GdiObject {
  // The object must no longer be selected into a device context when this goes out of scope, since
  // GDI does not delete a selected object.
  HGDIOBJ object = nullptr;
  ~GdiObject() {
    if (object) DeleteObject(object);
  }
};

// Draws bitmap resource `id` of the plug-in at its own size with its top-left corner at (x, y).
// False (traced) when a step fails; a bitmap that does not load sets ERROR_FILE_NOT_FOUND.
bool DrawModuleBitmap(HDC dc, int id, int x, int y) {
  GdiObject bitmap{LoadImageW(GetPluginModule(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)};
  if (!bitmap.object) {
    TRACE_ERROR("LoadImage of bitmap %d failed: 0x%08X", id,
                static_cast<unsigned>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
    // Set after the trace so that the caller finds this code and not one left behind by tracing.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  BITMAP info{};
  HDC memory = CreateCompatibleDC(dc);
  if (!memory || !GetObjectW(bitmap.object, sizeof info, &info)) {
    TRACE_ERROR("bitmap %d: no memory context (error %u)", id, GetLastError());
    if (memory) DeleteDC(memory);
    return false;
  }
  // A null result means the bitmap could not be selected; the copy is then skipped and there is
  // nothing to put back.
  HGDIOBJ before = SelectObject(memory, bitmap.object);
  const BOOL drawn = before && BitBlt(dc, x, y, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
  if (!drawn) TRACE_ERROR("BitBlt of bitmap %d failed: error %u", id, GetLastError());
  // The old bitmap goes back before the memory context is deleted, which leaves the loaded one
  // free for GdiObject to delete on return.
  if (before) SelectObject(memory, before);
  DeleteDC(memory);
  return drawn;
}

}  // namespace

// Matches the whole word with its case: "magstripe_jis" gives 2, while an empty or unknown word
// gives -1. The table is built from kModes on the first call, so a new row there is found without
// a change here.
int SampleCardModeOfWord(const std::u16string& word) {
  static const std::map<std::u16string, int> table = [] {
    std::map<std::u16string, int> words;
    for (int mode = 0; KnownMode(mode); ++mode) words[kModes[mode].word] = mode;
    return words;
  }();
  const auto found = table.find(word);
  return found == table.end() ? -1 : found->second;
}

// Splits the line into queue name and optional mode word. For example, "My Printer" in quotes
// followed by magstripe_jis gives printer My Printer and mode 2. Problems are reported in
// request.error with valid left unset; nothing is raised for bad input.
SampleCardRequest ParseSampleCardCommandLine(const char* commandLine) {
  SampleCardRequest request;
  const std::string narrow = commandLine ? commandLine : "";
  std::u16string line;
  if (!narrow.empty()) {
    const int size = static_cast<int>(narrow.size());
    // The first call measures and the second converts. Bytes that are invalid in the code page
    // make it return 0, so a garbled queue name is refused and not printed to. The size excludes
    // the terminator, and so does the count.
    const int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), size, nullptr, 0);
    if (count <= 0) {
      request.error = "the command line is not text of the ANSI code page";
      return request;
    }
    line.resize(static_cast<std::size_t>(count));
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), size, line.data(), count);
  }
  // A quote left open would take the rest of the line as the queue's name.
  bool quoted = false;
  // A quote after an odd number of backslashes is a literal character and does not open or close
  // anything. A line that consists of a quote, C:, one backslash and a quote therefore counts as
  // unterminated.
  std::size_t backslashes = 0;
  for (char16_t c : line) {
    if (c == u'"' && backslashes % 2 == 0) quoted = !quoted;
    backslashes = c == u'\\' ? backslashes + 1 : 0;
  }
  if (quoted) {
    request.error = "the command line has an unterminated quote";
    return request;
  }
  int count = 0;
  // An empty line must not be passed on: CommandLineToArgvW then returns the path of the running
  // program, which would be taken for the queue's name.
  LPWSTR* args = line.empty() ? nullptr : CommandLineToArgvW(line.c_str(), &count);
  if (args) {
    if (count > 0) request.printer = args[0];
    if (count > 1) request.modeWord = args[1];
    // The arguments lie in one block with the pointer array, so this single call frees them all;
    // both strings were copied before it.
    LocalFree(args);
  }
  const int mode = SampleCardModeOfWord(request.modeWord);
  // An unknown or missing word selects the plain card and does not make the request invalid. The
  // word itself stays in modeWord for the trace.
  request.mode = mode < 0 ? CSampleCardPrinter::kPlain : mode;
  if (request.printer.empty()) {
    request.error = "no print queue named";
  } else if (request.printer.size() > kMaxPrinterName) {
    request.error = "the print queue's name is longer than 260 characters";
  } else {
    request.valid = true;
  }
  return request;
}

// Takes ownership of printerName: it is copied and then freed here, even if the copy fails, so the
// caller must not use or free it afterwards. A null name becomes an empty string.
CSampleCardPrinter::CSampleCardPrinter(BSTR printerName, int cardMode, int printEngineType)
    : cardMode_(cardMode), printEngineType_(printEngineType) {
  printerName_ = SysAllocStringLen(printerName ? printerName : u"", SysStringLen(printerName));
  SysFreeString(printerName);
  // Raised before GDI+ is started, so there is nothing to undo; the destructor does not run for an
  // object whose constructor throws.
  if (!printerName_) ThrowHrError(E_OUTOFMEMORY, "SampleCardPrinter", __LINE__);
  Gdiplus::GdiplusStartupInput input;
  gdiplusStatus_ = Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr);
  // Only traced. Without GDI+ the drawing calls return an error status, and the card fails at its
  // first status check.
  if (gdiplusStatus_ != Gdiplus::Ok) TRACE_ERROR("GdiplusStartup failed: status %d", gdiplusStatus_);
}

CSampleCardPrinter::~CSampleCardPrinter() {
  // Shutdown is paired with a successful start only; the token has no meaning otherwise.
  if (gdiplusStatus_ == Gdiplus::Ok) Gdiplus::GdiplusShutdown(gdiplusToken_);
  SysFreeString(printerName_);
}

// Turns every failure into false, so callers need no exception handling. The devmode is built
// completely before a printer context or a job exists, which means a failure there leaves nothing
// in the queue.
bool CSampleCardPrinter::Print() {
  TRACE_INFO("CSampleCardPrinter::Print: mode %d", cardMode_);
  try {
    if (!KnownMode(cardMode_)) {
      TRACE_ERROR("CSampleCardPrinter::Print: unknown mode %d", cardMode_);
      ThrowHrError(E_INVALIDARG, "SampleCardPrinter", __LINE__);
    }
    const std::u16string printer(com::BstrView(printerName_));
    devMode_ = BuildDevMode(cardMode_, printer);
    // Taken after the assignment, which replaces the buffer that BuildDevMode worked in; an
    // earlier pointer would dangle.
    const auto* devMode = reinterpret_cast<const DEVMODEW*>(devMode_.data());
    switch (cardMode_) {
      // The plain card reports failure by its return value, while the stripe cards raise, so
      // reaching the end of the switch means success.
      case kPlain: return PrintPlainCard(devMode, printer);
      case kIsoMagstripe: PrintIsoMagstripeCard(devMode, printer); break;
      case kJisMagstripe: PrintJisMagstripeCard(devMode, printer); break;
      default: PrintIsoJisMagstripeCard(devMode, printer); break;
    }
    return true;
  } catch (...) {
    HresultFromCaughtException();
    return false;
  }
}

// The stream owns its memory and frees it on the last release. The caller receives the one
// reference and must Attach it, because assigning would add a second one and leak.
IStream* CSampleCardPrinter::CreateTicketStream() {
  IStream* stream = nullptr;
  const HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) RaiseResult("CreateStreamOnHGlobal", hr, __LINE__);
  return stream;
}

// The only change the cards make to the ticket: the private feature PageFlipFront is set to None.
// The prefix ns0000 must be bound to the driver's private namespace, or the feature would not be
// recognised as the driver's.
std::string CSampleCardPrinter::BuildDeltaTicket() {
  const std::string framework = win32::Utf16ToUtf8(PrintSchemaNamespaces::kFramework);
  const std::string keywords = win32::Utf16ToUtf8(PrintSchemaNamespaces::kKeywords);
  const std::string driver = win32::Utf16ToUtf8(kPrivateKeywordsNamespace);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket xmlns:psf=\"" + framework + "\" xmlns:psk=\"" +
         keywords + "\" xmlns:ns0000=\"" + driver +
         "\" version=\"1\">"
         "<psf:Feature name=\"ns0000:PageFlipFront\">   <psf:Option name=\"ns0000:None\" /></psf:Feature>"
         "</psf:PrintTicket>";
}

// Works in place on devMode_, which must already hold the printer's default devmode. The same
// buffer is input and output, so the driver can bring its private part into line with the new
// orientation and duplex.
void CSampleCardPrinter::SetCardLayout(HANDLE printer, int mode) {
  auto* devMode = reinterpret_cast<DEVMODEW*>(devMode_.data());
  devMode->dmOrientation = kModes[mode].orientation;
  devMode->dmDuplex = kModes[mode].duplex;
  // Cleared first because the call may fail without setting an error; the result is then E_FAIL
  // and not some older, unrelated error.
  SetLastError(ERROR_SUCCESS);
  if (DocumentPropertiesW(nullptr, printer, printerName_, devMode, devMode, DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK)
    RaiseLastError("DocumentProperties (card layout)", __LINE__);
}

// Starts from the printer's default devmode, sets the card's layout, converts it to a job ticket,
// merges the delta ticket and converts the result back. devMode_ serves as the working buffer for
// all this; the finished devmode is returned separately.
std::vector<BYTE> CSampleCardPrinter::BuildDevMode(int mode, const std::u16string& printer) {
  DWORD version = 0;
  HRESULT hr = PTQuerySchemaVersionSupport(printer.c_str(), &version);
  if (FAILED(hr)) RaiseResult("PTQuerySchemaVersionSupport", hr, __LINE__);
  Provider provider;
  hr = PTOpenProvider(printer.c_str(), version, &provider.handle);
  if (FAILED(hr)) RaiseResult("PTOpenProvider", hr, __LINE__);

  PrinterHandle handle;
  if (!OpenPrinterW(printer.c_str(), &handle.handle, nullptr)) RaiseLastError("OpenPrinter", __LINE__);
  // With no buffers and mode 0 the call returns the size needed, including the driver's private
  // bytes after DEVMODEW. The test below catches both a negative error result and a size too small
  // to hold the public part.
  const LONG size = DocumentPropertiesW(nullptr, handle.handle, printerName_, nullptr, nullptr, 0);
  if (size < static_cast<LONG>(sizeof(DEVMODEW))) RaiseLastError("DocumentProperties (size)", __LINE__);
  devMode_.assign(static_cast<std::size_t>(size), 0);
  if (DocumentPropertiesW(nullptr, handle.handle, printerName_, reinterpret_cast<DEVMODEW*>(devMode_.data()), nullptr,
                          DM_OUT_BUFFER) < 0)
    RaiseLastError("DocumentProperties (default devmode)", __LINE__);
  SetCardLayout(handle.handle, mode);

  CComPtr<IStream> base;
  base.Attach(CreateTicketStream());
  hr = PTConvertDevModeToPrintTicket(provider.handle, static_cast<ULONG>(devMode_.size()),
                                     reinterpret_cast<DEVMODEW*>(devMode_.data()), kPTJobScope, base.p);
  if (FAILED(hr)) RaiseResult("PTConvertDevModeToPrintTicket", hr, __LINE__);
  base->Commit(0);

  const std::string deltaText = BuildDeltaTicket();
  CComPtr<IStream> delta;
  delta.Attach(CreateTicketStream());
  hr = delta->Write(deltaText.data(), static_cast<ULONG>(deltaText.size()), nullptr);
  if (FAILED(hr)) RaiseResult("writing the delta ticket", hr, __LINE__);

  CComPtr<IStream> merged;
  merged.Attach(CreateTicketStream());
  // After writing, both streams stand at their end. Without rewinding them the merge would start
  // reading there and find no ticket.
  const LARGE_INTEGER start{};
  base->Seek(start, STREAM_SEEK_SET, nullptr);
  delta->Seek(start, STREAM_SEEK_SET, nullptr);
  BstrHolder error;
  hr = PTMergeAndValidatePrintTicket(provider.handle, base.p, delta.p, kPTJobScope, merged.p, &error.text);
  // Stricter than FAILED: a ticket whose conflicts the driver resolved by changing settings is
  // refused as well. That is a success code, so it is replaced by E_FAIL before raising.
  if (hr != S_NO_CONFLICT) {
    TRACE_ERROR("PTMergeAndValidatePrintTicket: 0x%08X %s", static_cast<unsigned>(hr), error.Narrow().c_str());
    RaiseResult("PTMergeAndValidatePrintTicket", FAILED(hr) ? hr : E_FAIL, __LINE__);
  }

  // Same rewind for the merged ticket, which the merge has just written.
  merged->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG convertedSize = 0;
  DEVMODEW* converted = nullptr;
  BstrHolder convertError;
  hr = PTConvertPrintTicketToDevMode(provider.handle, merged.p, kUserDefaultDevmode, kPTJobScope, &convertedSize,
                                     &converted, &convertError.text);
  if (FAILED(hr) || !converted) {
    TRACE_ERROR("PTConvertPrintTicketToDevMode: %s", convertError.Narrow().c_str());
    RaiseResult("PTConvertPrintTicketToDevMode", FAILED(hr) ? hr : E_FAIL, __LINE__);
  }
  // A different size is noted but accepted; the copy below uses the size of the converted devmode,
  // not that of the default one.
  if (convertedSize != devMode_.size())
    TRACE_INFO("BuildDevMode: converted devmode of %u bytes, the printer's of %zu", convertedSize, devMode_.size());
  // Copied before the release, because the converted block belongs to the PrintTicket library and
  // is gone afterwards.
  std::vector<BYTE> result(reinterpret_cast<const BYTE*>(converted),
                           reinterpret_cast<const BYTE*>(converted) + convertedSize);
  PTReleaseMemory(converted);
  return result;
}

// Traces and returns false at the first failing step. Once the document is started, every early
// return lets CardContext abort it.
bool CSampleCardPrinter::PrintPlainCard(const DEVMODEW* devMode, const std::u16string& printer) {
  CardContext context(printer, devMode);
  HDC dc = context.get();
  if (!dc) {
    TRACE_ERROR("CreateDC failed: error %u", GetLastError());
    return false;
  }
  // For print engine type 1 the logo moves from (27, 769) to (42, 784); the portrait and the texts
  // move by the same amount.
  const int d = printEngineType_ == 1 ? kRetransferShift : 0;
  if (context.StartDoc(kModes[kPlain].documentName) < 0) {
    TRACE_ERROR("StartDoc failed: error %u", GetLastError());
    return false;
  }
  if (StartPage(dc) <= 0) {
    TRACE_ERROR("StartPage failed: error %u", GetLastError());
    return false;
  }
  if (!DrawModuleBitmap(dc, kLogoBitmap, 27 + d, 769 + d) || !DrawModuleBitmap(dc, kPortraitBitmap, 146 + d, 58 + d))
    return false;
  {
    // The block ends the life of the Graphics object before EndPage, so GDI+ has let go of the
    // context when the page is closed.
    Gdiplus::Graphics graphics(dc);
    Gdiplus::Status status = graphics.GetLastStatus();
    // Each step runs only while the status is still Ok, so the first failure is the one that gets
    // traced and nothing is drawn after it.
    if (status == Gdiplus::Ok) status = graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    if (status == Gdiplus::Ok) status = graphics.SetPageUnit(Gdiplus::UnitPixel);
    // Named strings because PageText keeps references; they have to live until the loop is done.
    const std::u16string our = u"Our", company = u"Company", givenName = u"Alex", familyName = u"Sample";
    const PageText texts[] = {
        {our, kArial, 16, Gdiplus::FontStyleRegular, 236, 804},
        {company, kArial, 16, Gdiplus::FontStyleRegular, 236, 870},
        {givenName, kArial, 20, Gdiplus::FontStyleRegular, 170, 555},
        {familyName, kArial, 16, Gdiplus::FontStyleRegular, 249, 636},
    };
    Gdiplus::SolidBrush brush{Gdiplus::Color(kBlack)};
    for (const PageText& t : texts) {
      if (status != Gdiplus::Ok) break;
      Gdiplus::Font font(t.face, t.points, t.style);
      status = font.GetLastStatus();
      if (status == Gdiplus::Ok)
        status = graphics.DrawString(t.text.c_str(), -1, &font, Gdiplus::PointF(t.x + d, t.y + d), &brush);
    }
    if (status != Gdiplus::Ok) {
      TRACE_ERROR("drawing the sample card's texts failed: status %d", status);
      return false;
    }
  }
  if (EndPage(dc) <= 0) {
    TRACE_ERROR("EndPage failed: error %u", GetLastError());
    return false;
  }
  if (context.EndDoc() < 0) {
    TRACE_ERROR("EndDoc failed: error %u", GetLastError());
    return false;
  }
  return true;
}

// The common frame of the three stripe cards. Each entry of `pages` draws one complete page,
// including its start and end, in the order given. Any exception leaves through CardContext, which
// aborts the document.
void CSampleCardPrinter::PrintMagstripeDocument(const DEVMODEW* devMode, const std::u16string& printer, int mode,
                                                const std::vector<void (CSampleCardPrinter::*)(HDC)>& pages) {
  CardContext context(printer, devMode);
  if (!context.get()) RaiseLastError("CreateDC", __LINE__);
  if (context.StartDoc(kModes[mode].documentName) < 0) RaiseLastError("StartDoc", __LINE__);
  for (auto page : pages) (this->*page)(context.get());
  if (context.EndDoc() < 0) RaiseLastError("EndDoc", __LINE__);
}

void CSampleCardPrinter::PrintIsoMagstripeCard(const DEVMODEW* devMode, const std::u16string& printer) {
  PrintMagstripeDocument(devMode, printer, kIsoMagstripe, {&CSampleCardPrinter::DrawIsoMagstripeTestCard});
}

void CSampleCardPrinter::PrintJisMagstripeCard(const DEVMODEW* devMode, const std::u16string& printer) {
  PrintMagstripeDocument(devMode, printer, kJisMagstripe, {&CSampleCardPrinter::DrawJisMagstripeEscapeTestCard});
}

// Two pages for one card: the duplex setting of this mode puts the JIS page and the compact ISO
// page on its two sides.
void CSampleCardPrinter::PrintIsoJisMagstripeCard(const DEVMODEW* devMode, const std::u16string& printer) {
  PrintMagstripeDocument(
      devMode, printer, kIsoJisMagstripe,
      {&CSampleCardPrinter::DrawJisMagstripeFontTestCard, &CSampleCardPrinter::DrawCompactIsoMagstripeTestCard});
}

namespace {

// Raises E_FAIL for a failed GDI+ call (GDI+ sets no Win32 error).
void CheckStatus(Gdiplus::Status status, const char* step, int line) {
  if (status == Gdiplus::Ok) return;
  TRACE_ERROR("%s failed: GDI+ status %d", step, status);
  ThrowHrError(E_FAIL, "SampleCardPrinter", line);
}

// Positions are in device pixels, while the font sizes are in points, the default unit of a GDI+
// font. A printer of another resolution would thus scale the text but not the positions. The pixel
// unit stays set on the graphics object after the call.
void DrawPageTexts(Gdiplus::Graphics& graphics, const std::vector<PageText>& texts) {
  CheckStatus(graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias), "SetTextRenderingHint", __LINE__);
  CheckStatus(graphics.SetPageUnit(Gdiplus::UnitPixel), "SetPageUnit", __LINE__);
  Gdiplus::SolidBrush brush{Gdiplus::Color(kBlack)};
  for (const PageText& t : texts) {
    Gdiplus::Font font(t.face, t.points, t.style);
    CheckStatus(font.GetLastStatus(), "Font", __LINE__);
    CheckStatus(graphics.DrawString(t.text.c_str(), -1, &font, Gdiplus::PointF(t.x, t.y), &brush), "DrawString",
                __LINE__);
  }
}

// The status of the Graphics constructor is checked first, so that no page is opened on a context
// GDI+ cannot draw to.
void BeginTestPage(HDC dc, Gdiplus::Graphics& graphics) {
  CheckStatus(graphics.GetLastStatus(), "Graphics", __LINE__);
  if (StartPage(dc) <= 0) RaiseLastError("StartPage", __LINE__);
}

void EndTestPage(HDC dc) {
  if (EndPage(dc) <= 0) RaiseLastError("EndPage", __LINE__);
}

const std::u16string kIsoTitle = u"ISO Magnetic Stripe Test Card";
const std::u16string kTrack1Title = u"Track 1 (IATA data, max. 76 chars.):";
const std::u16string kTrack2Title = u"Track 2 (ABA data, max. 37 chars.):";
const std::u16string kTrack3Title = u"Track 3 (TTS data, max. 104 chars.):";
const std::u16string kJisTitle = u"JIS Magnetic Stripe Test Card";
const std::u16string kJisTrackTitle = u"Track3 (JIS data, max 69 chars):";
// Built from the same parts as the track text, in three lines. The parts are defined earlier in
// this source file and are therefore initialised before it.
const std::u16string kJisShown = kJisDigits + kJisKatakana + u"\n" + kJisSymbols + u"\n" + kJisLetters;

}  // namespace

// Writes the track data as escape texts and then prints the same data readably, so the encoded
// stripe can be compared with the card.
void CSampleCardPrinter::DrawIsoMagstripeTestCard(HDC dc) {
  Gdiplus::Graphics graphics(dc);
  BeginTestPage(dc, graphics);
  WriteIsoTrackEscapes(dc);
  using Gdiplus::FontStyleBold;
  DrawPageTexts(graphics, {
                              {kIsoTitle, kArial, 11, FontStyleBold, 164, 20},
                              {kTrack1Title, kArial, 10, FontStyleBold, 85, 84},
                              {kIsoTrack1Shown, kCourierNew, 9, FontStyleBold, 37, 135},
                              {kTrack2Title, kArial, 10, FontStyleBold, 85, 264},
                              {kIsoTrack2Data, kCourierNew, 9, FontStyleBold, 37, 315},
                              {kTrack3Title, kArial, 10, FontStyleBold, 85, 401},
                              {kIsoTrack3ThreeLines, kCourierNew, 9, FontStyleBold, 37, 452},
                          });
  DrawDriverVersion(graphics, DriverVersionText());
  EndTestPage(dc);
}

// The same track data as the full-size page, but in smaller type starting further down and with
// track 3 in two lines. It also sends the topcoat removal, which the full-size page does not.
void CSampleCardPrinter::DrawCompactIsoMagstripeTestCard(HDC dc) {
  Gdiplus::Graphics graphics(dc);
  BeginTestPage(dc, graphics);
  WriteIsoTrackEscapes(dc);
  using Gdiplus::FontStyleBold;
  using Gdiplus::FontStyleBoldItalic;
  DrawPageTexts(graphics, {
                              {kIsoTitle, kArial, 8, FontStyleBold, 302, 215},
                              {kTrack1Title, kArial, 7, FontStyleBoldItalic, 95, 257},
                              {kIsoTrack1Shown, kCourierNew, 7, FontStyleBold, 67, 290},
                              {kTrack2Title, kArial, 7, FontStyleBoldItalic, 95, 384},
                              {kIsoTrack2Data, kCourierNew, 7, FontStyleBold, 67, 415},
                              {kTrack3Title, kArial, 7, FontStyleBoldItalic, 95, 475},
                              {kIsoTrack3TwoLines, kCourierNew, 7, FontStyleBold, 30, 509},
                          });
  DrawDriverVersion(graphics, DriverVersionText());
  WriteIsoTopcoatRemoval(dc);
  EndTestPage(dc);
}

// One layout with two ways of sending the track: as text in the stripe font together with the
// topcoat removal, or as a single escape text holding the encoded bytes.
void CSampleCardPrinter::DrawJisMagstripeTestCard(HDC dc, bool fontTextAndTopcoat) {
  Gdiplus::Graphics graphics(dc);
  BeginTestPage(dc, graphics);
  using Gdiplus::FontStyleBold;
  DrawPageTexts(graphics, {
                              {kJisTitle, kArial, 13, FontStyleBold, 130, 217},
                              {kJisTrackTitle, kArial, 11, FontStyleBold, 144, 327},
                              {kJisShown, kCourierNew, 9, FontStyleBold, 144, 391},
                          });
  if (fontTextAndTopcoat) {
    WriteJisTrackText(dc);
    WriteJisTopcoatRemoval(dc);
  } else {
    WriteJisTrackEscape(dc);
  }
  DrawDriverVersion(graphics, DriverVersionText());
  EndTestPage(dc);
}

// Sends a command to the driver as ordinary text at x = 0. White on a transparent background keeps
// it from showing on the card. Without a font of its own, the text uses the system's fixed font.
// The context's font, colour and mode are restored even when the output fails.
void CSampleCardPrinter::DrawEscapeText(HDC dc, const std::u16string& text, int y, HFONT font) {
  HGDIOBJ oldFont = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FIXED_FONT));
  const COLORREF oldColour = SetTextColor(dc, kWhite);
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const BOOL written = TextOutW(dc, 0, y, text.c_str(), static_cast<int>(text.size()));
  // Saved at once, because the restoring calls below may change the last error; it is set again
  // before raising.
  const DWORD error = GetLastError();
  if (oldFont) SelectObject(dc, oldFont);
  // CLR_INVALID, and 0 for the background mode, mean that the setting call failed, so there is no
  // old value to restore.
  if (oldColour != CLR_INVALID) SetTextColor(dc, oldColour);
  if (oldMode) SetBkMode(dc, oldMode);
  if (!written) {
    SetLastError(error);
    RaiseLastError("TextOut", __LINE__);
  }
}

// Each text is a tilde, the track number, the start character (% for track 1, ; for tracks 2 and
// 3), the data and a closing question mark. The three y positions only keep the texts apart.
void CSampleCardPrinter::WriteIsoTrackEscapes(HDC dc) {
  DrawEscapeText(dc, u"~1%" + kIsoTrack1Data + u"?", 100);
  DrawEscapeText(dc, u"~2;" + kIsoTrack2Data + u"?", 200);
  DrawEscapeText(dc, u"~3;" + kIsoTrack3Data + u"?", 300);
}

// The data goes out as Base64 because the track contains control bytes and a question mark of its
// own. The Base64 alphabet has no question mark, the character that closes the text.
void CSampleCardPrinter::WriteJisTrackEscape(HDC dc) {
  DrawEscapeText(dc, std::u16string(u"~B3%") + kJisTrackEncoded + u"?", 300);
}

// The other way to send the JIS track: the plain characters in the stripe face, without shift
// bytes or an escape prefix.
void CSampleCardPrinter::WriteJisTrackText(HDC dc) {
  LOGFONTW logical{};
  logical.lfHeight = 20;
  const std::u16string face = kMagStripeFace;
  // copy() adds no terminator; the zeroed structure supplies it. The name has 21 characters and
  // the field holds 32 with the terminator, so a longer face name must stay below that.
  face.copy(logical.lfFaceName, face.size());
  GdiObject font{CreateFontIndirectW(&logical)};
  if (!font.object) RaiseLastError("CreateFontIndirect", __LINE__);
  // DrawEscapeText selects the old font again before it returns or raises, so GdiObject can delete
  // this one.
  DrawEscapeText(dc, kJisDigits + kJisKatakana + kJisSymbols + kJisLetters, 100, static_cast<HFONT>(font.object));
}

void CSampleCardPrinter::WriteJisTopcoatRemoval(HDC dc) {
  // Gives "~TR% 0.0 0.0 85.6 13.2?". The ISO version below differs only in its last number, 16.8.
  DrawEscapeText(dc, win32::Utf8ToUtf16(FormatTopcoatRemoveEscape("~TR%", 0.0f, 0.0f, 85.6f, 13.2f)), 12);
}

void CSampleCardPrinter::WriteIsoTopcoatRemoval(HDC dc) {
  DrawEscapeText(dc, win32::Utf8ToUtf16(FormatTopcoatRemoveEscape("~TR%", 0.0f, 0.0f, 85.6f, 16.8f)), 12);
}

// Joins the lead and four numbers with one decimal each, separated by spaces, and closes with a
// question mark. Values are rounded, so 13.26 would be sent as 13.3.
std::string CSampleCardPrinter::FormatTopcoatRemoveEscape(const char* lead, float x, float y, float width,
                                                          float height) {
  char text[128];
  std::snprintf(text, sizeof text, "%s %.1f %.1f %.1f %.1f?", lead, static_cast<double>(x), static_cast<double>(y),
                static_cast<double>(width), static_cast<double>(height));
  return text;
}

std::u16string CSampleCardPrinter::DriverVersionText() {
  // Zeroed and one longer than the size passed on, so the path is terminated even if it is cut
  // off.
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(GetPluginModule(), path, MAX_PATH);
  CFileVersionInfo info;
  std::string version;
  // If the version cannot be read, the text is just "Driver version: " and the card is still
  // printed.
  if (info.Load(path)) version = info.QueryString("ProductVersion");
  return u"Driver version: " + Utf8ToWide(version);
}

// Centres the text and puts its top 2.5 text heights above the lower edge. With a clip of 1000 x
// 600 and a text of 200 x 20 it starts at (400, 550).
void CSampleCardPrinter::DrawDriverVersion(Gdiplus::Graphics& graphics, const std::u16string& text) {
  const Gdiplus::GraphicsState state = graphics.Save();
  Gdiplus::RectF clip, box;
  // Returned in the current page unit. The callers have run DrawPageTexts before, which set
  // pixels, so the clip and the measured box are in the same unit.
  CheckStatus(graphics.GetVisibleClipBounds(&clip), "GetVisibleClipBounds", __LINE__);
  Gdiplus::Font font(kArial, 5, Gdiplus::FontStyleRegular);
  CheckStatus(font.GetLastStatus(), "Font", __LINE__);
  CheckStatus(graphics.SetPageUnit(Gdiplus::UnitPixel), "SetPageUnit", __LINE__);
  CheckStatus(graphics.MeasureString(text.c_str(), -1, &font, clip, &box), "MeasureString", __LINE__);
  Gdiplus::SolidBrush brush{Gdiplus::Color(kBlack)};
  const Gdiplus::PointF at((clip.Width - box.Width) * 0.5f, clip.Height - box.Height * 2.5f);
  CheckStatus(graphics.DrawString(text.c_str(), -1, &font, at, &brush), "DrawString", __LINE__);
  // Undoes the unit set above; the state is saved at the start so the caller's settings survive.
  graphics.Restore(state);
}
