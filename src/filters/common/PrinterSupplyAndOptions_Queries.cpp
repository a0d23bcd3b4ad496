// Asking the printer for its options: bidirectional communication, the published printer data,
// the driver's INI file, the defaults.
#include <algorithm>
#include <vector>

#include "common/BidiPrinterInfo.h"
#include "common/status/PrinterInfo.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "filters/common/FilterConfigFiles.h"
#include "filters/common/FilterHelpers.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Locale.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kStatusSchema[] = u"\\Printer.PrinterStatus:Read";
constexpr char16_t kInputHopperSchema[] = u"\\Printer.InputHopper:Get";
constexpr LONG kUnknownDpi = 300;  // what a panel with no known resolution gets

// A pointer value the host stored in the bag (VT_BYREF), or a failure.
HRESULT ReadBagHandle(IPrintPipelinePropertyBag* bag, const WCHAR* name, HANDLE* handle) {
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = bag->GetProperty(name, &value);
  // Only S_OK with a non-null pointer fills the handle. Any other success code or variant type
  // becomes E_INVALIDARG, so callers need no more than a FAILED test. The handle is borrowed from
  // the bag, and the callers here do not close it.
  if (hr == S_OK && value.vt == VT_BYREF && value.byref)
    *handle = value.byref;
  else if (SUCCEEDED(hr))
    hr = E_INVALIDARG;
  VariantClear(&value);
  return hr;
}

std::u16string Trimmed(const std::u16string& text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::u16string Upper(std::u16string text) {
  // Works character by character and keeps the length, so a position found in the upper-case text
  // is also valid in the original. ReadFilePrinterOptions relies on this.
  for (auto& c : text) c = win32::UpperCase(c);
  return text;
}

// A printer data value as text: its size decides its length, and the text ends at the first
// terminator within it.
bool ReadPrinterDataText(HANDLE printer, const WCHAR* key, const WCHAR* name, std::u16string& text) {
  DWORD type = 0, needed = 0;
  // The call without a buffer asks for the size, so ERROR_MORE_DATA is the expected answer. A
  // value of size 0 counts as none.
  DWORD rc = GetPrinterDataExW(printer, key, name, &type, nullptr, 0, &needed);
  if (rc != ERROR_MORE_DATA || needed == 0) {
    TRACE_WARNING(u"printer data %s\\%s: none (error %u, size %u)", key, name, rc, needed);
    return false;
  }
  std::vector<BYTE> buffer(needed, 0);
  rc = GetPrinterDataExW(printer, key, name, &type, buffer.data(), needed, &needed);
  if (rc != ERROR_SUCCESS) {
    TRACE_WARNING(u"printer data %s\\%s: cannot be read (error %u)", key, name, rc);
    return false;
  }
  // The smaller of the two sizes keeps the copy inside the buffer if the value changed between the
  // calls. The division drops an odd last byte: 7 bytes give 3 characters.
  std::u16string value(std::min<std::size_t>(needed, buffer.size()) / sizeof(WCHAR), u'\0');
  std::copy_n(buffer.data(), value.size() * sizeof(WCHAR), reinterpret_cast<BYTE*>(value.data()));
  const std::size_t end = value.find(u'\0');
  if (end != std::u16string::npos) value.resize(end);
  if (value.empty()) return false;
  text = std::move(value);
  return true;
}

// Releases the impersonation when the query ends, also by an exception.
struct Impersonation {
  // QueryPrinterStatus declares this right after ImpersonateUser, so each later return or throw
  // there ends the impersonation.
  ~Impersonation() { RevertImpersonation(); }
};

}  // namespace

std::u16string PrinterSupplyAndOptions::ReadPrinterName() {
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = _bag->GetProperty(u"PrinterName", &value);
  if (hr == S_OK && value.vt != VT_BSTR) hr = DISP_E_TYPEMISMATCH;
  if (hr != S_OK) {
    VariantClear(&value);
    // A success code other than S_OK would not look like a failure to whoever catches it, so it
    // becomes a not-found error before the throw. The variant is cleared first, because VARIANT
    // has no destructor to do it.
    if (SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    TRACE_ERROR(u"PrinterSupplyAndOptions: no PrinterName (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  std::u16string name = value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string();
  VariantClear(&value);
  return name;
}

void PrinterSupplyAndOptions::RefreshOptions() {
  // The query fills the members and the store then publishes them, defaults included, so the next
  // filter finds records and need not ask. The query may already have stored the same options;
  // that does no harm, since StoreOption replaces a record.
  QueryPrinterStatus(ReadPrinterName(), false);
  StoreOptions();
}

void PrinterSupplyAndOptions::RefreshBestDpi() {
  // The query may change other members too, but only the three resolution records are written
  // afterwards.
  QueryPrinterStatus(ReadPrinterName(), true);
  StoreBestDpi();
}

void PrinterSupplyAndOptions::QueryPrinterStatus(const std::u16string& printerName, bool resolutionsOnly) {
  // Checked before the token is read, so a job that prints to a file needs no "UserSecurityToken"
  // and starts no exchange with the printer.
  if (IsPrintToFile()) {
    if (ReadFilePrinterOptions()) {
      if (resolutionsOnly)
        StoreBestDpi();
      else
        StoreOptions();
    } else {
      TRACE_WARNING(u"QueryPrinterStatus: %s prints to a file and the INI file holds no options", printerName.c_str());
      ApplyDefaultOptions();
    }
    return;
  }
  HANDLE token = nullptr;
  if (const HRESULT hr = ReadBagHandle(_bag, u"UserSecurityToken", &token); FAILED(hr)) {
    TRACE_ERROR(u"QueryPrinterStatus: no UserSecurityToken (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  ImpersonateUser(token);
  Impersonation impersonation;

  std::u16string askName = printerName;
  bool ask = true;
  // A name with a brace is not asked for directly: its UNC name takes its place, and the port
  // check in the next branch is skipped.
  if (!printerName.empty() && printerName.find(u'{') != std::u16string::npos) {
    askName = GetPrinterUncName();
  } else if (!IsBidiCapablePort(SysAllocStringLen(printerName.data(), static_cast<UINT>(printerName.size())))) {
    ask = false;
    if (!ReadFilePrinterOptions()) {
      TRACE_WARNING(u"QueryPrinterStatus: %s cannot be asked and the INI file holds no options", printerName.c_str());
      ApplyDefaultOptions();
    } else if (!resolutionsOnly) {
      StoreOptions();
    }
  }
  if (ask) {
    // A failed request, an unreadable document and an exception all end up in this one code, so a
    // single fallback path serves them. ApplyPrinterInfo changes no member when it fails, so the
    // next source starts from the same state.
    HRESULT failure = S_OK;
    try {
      CoInitializeGuard com;
      BidiAnswerText answer = BidiGetAnswer(askName, kStatusSchema);
      if (FAILED(answer.requestResult))
        failure = answer.requestResult;
      else if (!ApplyPrinterInfo(answer.text))
        failure = E_FAIL;
    } catch (...) {
      failure = HresultFromCaughtException();
    }
    if (FAILED(failure)) {
      TRACE_ERROR(u"QueryPrinterStatus: %s did not answer (0x%08X)", askName.c_str(), static_cast<unsigned>(failure));
      // Printer data holds the same kind of document as the live answer, so it passes through
      // ApplyPrinterInfo as well. The INI file is opened only when this fails.
      if (!ReadPrinterDriverData()) {
        TRACE_WARNING(u"QueryPrinterStatus: no published options of %s", printerName.c_str());
        if (!ReadFilePrinterOptions()) {
          TRACE_WARNING(u"QueryPrinterStatus: the INI file holds no options for %s", printerName.c_str());
          if (!resolutionsOnly) ApplyDefaultOptions();
        } else if (!resolutionsOnly) {
          StoreOptions();
        }
      }
    }
  }
  TRACE_VERBOSE(u"QueryPrinterStatus: %s", DumpOptions().c_str());
}

bool PrinterSupplyAndOptions::ApplyPrinterInfo(const std::u16string& text) {
  // The document is parsed into a local object and its result tested before the first member is
  // written; this is what keeps the members unchanged on failure.
  CPrinterInfo info;
  info.ReadXml(CComBSTR(std::u16string_view{text}));
  if (FAILED(info.ReadResult)) {
    // A document that cannot be read (not XML, a number element that is no number) is no source.
    TRACE_ERROR(u"ApplyPrinterInfo: the printer-information document cannot be read (0x%08X)",
                static_cast<unsigned>(info.ReadResult));
    return false;
  }
  _printEngine = info.PrintEngineType;
  _ribbonTypeCode = static_cast<ULONG>(info.PrintRibbonType);
  TRACE_INFO(u"ApplyPrinterInfo: engine %d, ribbon 0x%08X", _printEngine, static_cast<unsigned>(_ribbonTypeCode));
  // Station 1 is bit value 2 and station 2 is bit value 4, the masks GatherPrinterSupplyAndOptions
  // tests. Both stations give 6, neither gives 0.
  _laminatorOption = (info.L1Laminate == 1 ? 2 : 0) + (info.L2Laminate == 1 ? 4 : 0);
  _laminatorImpresserOption = info.LaminatorImpresser;
  _embosserToppingOption = info.EmbossModuleTop;
  _impresserOption = info.TactileImpresser;
  _enhancedDTCSupport = info.EnhancedDTCPrinter;
  _cloakingSupport = info.Cloaking == 1;
  _threeInputThreeOutputHopperOption = info.ThreeInputThreeOutputHopper == 1;
  // Panels are worked out for engine 0 only. An engine other than 0 and 1 leaves the three best
  // resolutions as they were.
  if (_printEngine == 0) {
    _topcoatSupport = info.Topcoat300x300 != 0 || info.Topcoat600x600 != 0;
    _fluorescentSupport = info.Fluorescent300x300 != 0 || info.Fluorescent600x600 != 0;
    _lusterSupport = info.Luster300x300 != 0 || info.Luster600x600 != 0;
    // A panel the printer reports no resolution for takes the short-edge resolution known before
    // this document, and 300 when that is not known either.
    const LONG fallback = _BestShortEdgeDpi > 0 ? _BestShortEdgeDpi : kUnknownDpi;
    // A panel's 600 flag wins over its 300 flag. With neither set and a short edge known as 600,
    // the panel gets 600 by 600. The fallback is captured by value, so the new short edge assigned
    // below does not affect it.
    const auto pair = [fallback](int at600, int at300) {
      const LONG dpi = at600 != 0 ? 600 : at300 != 0 ? 300 : fallback;
      return PanelDpi{dpi, dpi};
    };
    _topcoatDpi = pair(info.Topcoat600x600, info.Topcoat300x300);
    _fluorescentDpi = pair(info.Fluorescent600x600, info.Fluorescent300x300);
    _lusterDpi = pair(info.Luster600x600, info.Luster300x300);
    // In these names the second number counts for the long edge and the first for the short edge.
    // If Color300x600 is the only colour flag set, the long edge becomes 600 and the short edge
    // 300; with Color600x300 alone it is the other way round.
    _BestColorLongEdgeDpi = info.Color300x600 != 0 || info.Color600x600 != 0 ? 600 : 300;
    _BestMonochromeLongEdgeDpi = info.Monochrome300x1200 != 0                                 ? 1200
                                 : info.Monochrome300x600 != 0 || info.Monochrome600x600 != 0 ? 600
                                                                                              : 300;
    _BestShortEdgeDpi = info.Color600x300 != 0 || info.Color600x600 != 0 ? 600 : 300;
  } else if (_printEngine == 1) {
    // Engine 1 has one resolution for all three members, and 600 also applies when the document
    // reports no 300x300 colour.
    const LONG dpi = info.Color300x300 != 0 ? 300 : 600;
    _BestColorLongEdgeDpi = _BestMonochromeLongEdgeDpi = _BestShortEdgeDpi = dpi;
  }
  _secondaryMagstripeOption = info.OptionSecondaryMagstripeJIS;
  // "None" gives 0 whatever the secondary option says. Otherwise a secondary option of 1 overrides
  // the reader named by the text and gives 3. The comparison is exact, including the capital S in
  // "MagStripeJIS", and an unknown text without that option leaves the member as it was.
  if (info.Magstripe == u"None") {
    _magstripeReaderType = 0;
  } else {
    if (info.Magstripe == u"MagstripeISO")
      _magstripeReaderType = 1;
    else if (info.Magstripe == u"MagStripeJIS")
      _magstripeReaderType = 2;
    if (_secondaryMagstripeOption == 1) _magstripeReaderType = 3;
  }
  _hasRewriteOption = info.OptionRewritable != 0;
  _UVCurableRibbon = info.UVCurableRibbon != 0;
  // Set for any engine, by the same test that gives engine 0 a short edge of 600.
  _DTCPrinter600DPI = info.Color600x300 != 0 || info.Color600x600 != 0;
  return true;
}

bool PrinterSupplyAndOptions::ReadPrinterDriverData() {
  HANDLE printer = nullptr;
  if (const HRESULT hr = ReadBagHandle(_bag, u"PrinterHandle", &printer); FAILED(hr)) {
    TRACE_ERROR(u"ReadPrinterDriverData: no PrinterHandle (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  std::u16string text;
  const bool read =
      ReadPrinterDataText(printer, u"PrinterDriverData", u"PrintOptionsToRenderJobs", text) && ApplyPrinterInfo(text);
  TRACE_INFO(u"ReadPrinterDriverData: %s", read ? u"Success" : u"Failure");
  return read;
}

std::u16string PrinterSupplyAndOptions::GetPrinterUncName() {
  HANDLE printer = nullptr;
  if (const HRESULT hr = ReadBagHandle(_bag, u"PrinterHandle", &printer); FAILED(hr)) {
    TRACE_ERROR(u"GetPrinterUncName: no PrinterHandle (0x%08X)", static_cast<unsigned>(hr));
    return {};
  }
  std::u16string name;
  if (!ReadPrinterDataText(printer, u"dsspooler", u"UNCName", name)) return {};
  return name;
}

bool PrinterSupplyAndOptions::IsPrintToFile() {
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = _bag->GetProperty(u"PrinterName", &value);
  if (hr != S_OK || value.vt != VT_BSTR) {
    VariantClear(&value);
    TRACE_WARNING(u"IsPrintToFile: no PrinterName (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  const std::u16string name = Upper(value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : u"");
  VariantClear(&value);
  // The marks are searched for anywhere in the upper-cased name, so "cards.prn" and "Office on
  // file:x" both count as printing to a file.
  return name.find(u"FILE:") != std::u16string::npos || name.find(u".XPS") != std::u16string::npos ||
         name.find(u".PRN") != std::u16string::npos;
}

bool PrinterSupplyAndOptions::ReadFilePrinterOptions() {
  const std::u16string path = GetDriverIniPath(DriverIni_PrinterSettings);
  if (path.empty() || !IniFileExists(path)) {
    TRACE_WARNING(u"ReadFilePrinterOptions: no file %s", path.c_str());
    return false;
  }
  std::u16string section = u"Orvanta";
  VARIANT value;
  VariantInit(&value);
  if (_bag->GetProperty(u"PrinterName", &value) == S_OK && value.vt == VT_BSTR && value.bstrVal &&
      SysStringLen(value.bstrVal) > 0) {
    const std::u16string trimmed = Trimmed(std::u16string(value.bstrVal, SysStringLen(value.bstrVal)));
    // For "Card Printer on file:x.prn" the mark is found at position 12, and the first candidate
    // is "Card Printer". The whole trimmed name is tried second, in case the section carries it.
    const std::size_t onFile = Upper(trimmed).find(u" ON FILE:");
    const std::u16string first =
        onFile != std::u16string::npos && onFile > 0 ? Trimmed(trimmed.substr(0, onFile)) : trimmed;
    std::vector<std::u16string> candidates{first};
    if (trimmed != first) candidates.push_back(trimmed);
    for (const std::u16string& candidate : candidates) {
      int engine = -1, ribbon = -1;
      ReadIniInt(path, candidate, u"PrintEngine", engine);
      ReadIniInt(path, candidate, u"RibbonCode", ribbon);
      // Both values start at -1, so one number of 0 or more is enough to pick the section. If no
      // candidate has one, the default section set above stays.
      if (engine >= 0 || ribbon >= 0) {
        section = candidate;
        TRACE_INFO(u"ReadFilePrinterOptions: section %s", section.c_str());
        break;
      }
    }
  }
  VariantClear(&value);
  bool success = false;
  int ribbon = -1;
  ReadIniInt(path, section, u"RibbonCode", ribbon);
  // A ribbon code must be above 0, because 0 means unknown to GetRibbonTypeCode, while engine 0 is
  // valid and passes the test below. One of the two is enough for success; the other member then
  // keeps its earlier value.
  if (ribbon > 0) {
    _ribbonTypeCode = static_cast<ULONG>(ribbon);
    success = true;
  } else {
    TRACE_WARNING(u"ReadFilePrinterOptions: no RibbonCode in %s", section.c_str());
  }
  int engine = -1;
  ReadIniInt(path, section, u"PrintEngine", engine);
  if (engine >= 0) {
    _printEngine = engine;
    success = true;
  } else {
    TRACE_WARNING(u"ReadFilePrinterOptions: no PrintEngine in %s", section.c_str());
  }
  int dpi600 = 0;
  ReadIniInt(path, section, u"DTCPrinter600DPI", dpi600);
  _DTCPrinter600DPI = dpi600 != 0;
  // Engine 1 gives 600 even without the 600-dpi flag, and engine 0 needs the flag to get it. The
  // resolutions are set even when neither ribbon nor engine was found.
  const LONG best = _printEngine == 1 || _DTCPrinter600DPI ? 600 : 300;
  _BestColorLongEdgeDpi = _BestMonochromeLongEdgeDpi = _BestShortEdgeDpi = best;
  // Written whenever the INI file supplied values, so also for a queue that could not be asked,
  // not just for printing to a file.
  if (success) StoreOptionIndex(Option_PrintedToFile);
  return success;
}

void PrinterSupplyAndOptions::ApplyDefaultOptions() {
  if (!ReadFilePrinterOptions()) {
    TRACE_WARNING(u"ApplyDefaultOptions: the built-in defaults apply");
    _BestColorLongEdgeDpi = _BestMonochromeLongEdgeDpi = _BestShortEdgeDpi = 300;
    _printEngine = 0;
    _ribbonTypeCode = 0x1010001;  // YMCKT
  }
  _hasRewriteOption = _inRewriteMode = _UVCurableRibbon = _threeInputThreeOutputHopperOption = _DTCPrinter600DPI =
      false;
  // The modules become 0 and not -1, so GatherPrinterSupplyAndOptions takes them as known and does
  // not refresh again for them.
  _laminatorImpresserOption = _embosserToppingOption = _impresserOption = _enhancedDTCSupport = 0;
  _laminatorOption = _magstripeReaderType = _secondaryMagstripeOption = 0;
}

SHORT QueryInputHopper(const std::u16string& printerName) {
  if (!IsBidiCapablePort(SysAllocStringLen(printerName.data(), static_cast<UINT>(printerName.size())))) return 1;
  std::u16string reply;
  try {
    CoInitializeGuard com;
    BidiAnswerText answer = BidiGetAnswer(printerName, kInputHopperSchema);
    // Thrown so that a refused request takes the same path as an exception: one trace, then hopper
    // 1.
    if (FAILED(answer.requestResult)) throw QZV::hr_error{answer.requestResult};
    reply = answer.text;
  } catch (...) {
    TRACE_ERROR(u"QueryInputHopper: %s did not answer (0x%08X)", printerName.c_str(),
                static_cast<unsigned>(HresultFromCaughtException()));
    return 1;
  }
  return InputHopperFromReply(reply);
}

SHORT InputHopperFromReply(const std::u16string& reply) {
  // Tested before the conversion, since neither text is a number. The match is exact, so "R1" goes
  // on to the conversion.
  if (reply == u"Exception" || reply == u"r1") return 0;
  LONG hopper = 1;
  LONG number = 0;
  const HRESULT hr = VarI4FromStr(reply.c_str(), LOCALE_USER_DEFAULT, 0, &number);
  if (SUCCEEDED(hr))
    hopper = number;
  else
    TRACE_WARNING(u"QueryInputHopper: the reply %s is no number (0x%08X)", reply.c_str(), static_cast<unsigned>(hr));
  // Only the low 16 bits are kept: a reply of 3 stays 3, while 65537 becomes 1.
  return static_cast<SHORT>(hopper & 0xFFFF);
}
