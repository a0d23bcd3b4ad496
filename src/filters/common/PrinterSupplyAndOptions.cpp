/*
 * Holds the printer facts of one job in members and mirrors them as records in the property bag.
 * Getters such as GetBestLongEdgeDpi try the member, then the record through GetJobOptionValue,
 * and last a refresh, which queries the printer and stores the results. Reading and storing both
 * build their key from an option index and _jobID, so the constructor settles _jobID before it
 * reads an option. GatherPrinterSupplyAndOptions runs the same steps over the options and copies
 * the members into a summary once no refresh can follow.
 */
#include "filters/common/PrinterSupplyAndOptions.h"

#include <new>
#include <stdexcept>

#include "common/system/HrError.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/WinError.h"

namespace {

// An entry's position is its PrinterOptionIndex value, so a new name must go in at the same place
// as its enumerator. Each format takes one integer, the job identifier: for job 42, index 0 gives
// "ribbontype42" and index 1 gives "bestcolor00000042".
constexpr const char16_t* kOptionFormats[] = {
    u"ribbontype%d",
    u"bestcolor%08d",
    u"bestmono%08d",
    u"bestshortedge%08d",
    u"secondaryMagstripeOption%d",
    u"magstripeReader%d",
    u"laminatorOption%d",
    u"LaminatorImpresserEscape%d",
    u"InRewriteMode%d",
    u"HasRewriteOption%d",
    u"PrintEngine%d",
    u"EmbosserTopping%d",
    u"ImpresserEscape%d",
    u"EnhancedDTCSupport%d",
    u"UVCurableRibbon%d",
    u"threeInputThreeOutputHopperOption%d",
    u"DTCPrinter600DPI%d",
    u"PrintedToFile%d",
};
constexpr int kOptionCount = static_cast<int>(sizeof kOptionFormats / sizeof kOptionFormats[0]);

// The order in which every option is stored (the 600-dpi flag twice, as the other filters of the
// job expect to find it listed).
constexpr int kStoreOrder[] = {0, 1, 16, 2, 3, 4, 5, 6, 7, 12, 8, 9, 10, 13, 15, 11, 14, 16};

const char16_t* EngineText(LONG engine) {
  switch (engine) {
    case 0: return u"DirectToCard_DyeSub";
    case 1: return u"Retransfer_Pigment";
    default: return u"Unknown";
  }
}

}  // namespace

PrinterSupplyAndOptions::PrinterSupplyAndOptions(IPrintPipelinePropertyBag* bag) : _bag(bag) {
  LONG jobId = 0;
  const HRESULT hr = ReadBagInt32(_bag, u"PrintJobId", jobId);
  // A job whose identifier cannot be read goes on with 0, so its keys end in 0, as in
  // "ribbontype0".
  if (FAILED(hr)) {
    TRACE_ERROR(u"PrinterSupplyAndOptions: no PrintJobId (0x%08X)", static_cast<unsigned>(hr));
    jobId = 0;
  }
  _jobID = jobId;
  // The mode is read first because it decides whether the ribbon record is wanted now. Neither
  // read asks the printer, but a hard bag failure still throws out of the constructor.
  GetJobOptionValue(Option_InRewriteMode);
  if (_inRewriteMode) {
    GetJobOptionValue(Option_RibbonType);
    TRACE_INFO(u"PrinterSupplyAndOptions: rewrite mode, ribbon 0x%08X", static_cast<unsigned>(_ribbonTypeCode));
  }
}

PrinterSupplyAndOptions::~PrinterSupplyAndOptions() = default;

std::u16string PrinterSupplyAndOptions::MakeOptionKey(int index) const {
  if (index < 0 || index >= kOptionCount) {
    TRACE_ERROR(u"MakeOptionKey: no option %d", index);
    return {};
  }
  return win32::FormatWide(kOptionFormats[index], _jobID);
}

// Counterpart of SetOptionValue: both switches must name the same member for an index, or a stored
// value would come back in another member. Flags become 0 or 1, and a member still at -1 is cast
// to 0xFFFFFFFF.
ULONG PrinterSupplyAndOptions::OptionValue(int index) const {
  switch (index) {
    case Option_RibbonType: return _ribbonTypeCode;
    case Option_BestColor: return static_cast<ULONG>(_BestColorLongEdgeDpi);
    case Option_BestMono: return static_cast<ULONG>(_BestMonochromeLongEdgeDpi);
    case Option_BestShortEdge: return static_cast<ULONG>(_BestShortEdgeDpi);
    case Option_SecondaryMagstripe: return static_cast<ULONG>(_secondaryMagstripeOption);
    case Option_MagstripeReader: return static_cast<ULONG>(_magstripeReaderType);
    case Option_Laminator: return static_cast<ULONG>(_laminatorOption);
    case Option_LaminatorImpresser: return static_cast<ULONG>(_laminatorImpresserOption);
    case Option_InRewriteMode: return _inRewriteMode ? 1 : 0;
    case Option_HasRewriteOption: return _hasRewriteOption ? 1 : 0;
    case Option_PrintEngine: return static_cast<ULONG>(_printEngine);
    case Option_EmbosserTopping: return static_cast<ULONG>(_embosserToppingOption);
    case Option_Impresser: return static_cast<ULONG>(_impresserOption);
    case Option_EnhancedDTCSupport: return static_cast<ULONG>(_enhancedDTCSupport);
    case Option_UVCurableRibbon: return _UVCurableRibbon ? 1 : 0;
    case Option_ThreeInputThreeOutputHopper: return _threeInputThreeOutputHopperOption ? 1 : 0;
    case Option_DTCPrinter600DPI: return _DTCPrinter600DPI ? 1 : 0;
    default: return 1;  // PrintedToFile: written as 1
  }
}

// Any non-zero number sets a flag. Index 17 has no member, so a PrintedToFile record is only
// traced here, while GetJobOptionValue still returns true for it.
void PrinterSupplyAndOptions::SetOptionValue(int index, LONG value) {
  switch (index) {
    case Option_RibbonType: _ribbonTypeCode = static_cast<ULONG>(value); break;
    case Option_BestColor: _BestColorLongEdgeDpi = value; break;
    case Option_BestMono: _BestMonochromeLongEdgeDpi = value; break;
    case Option_BestShortEdge: _BestShortEdgeDpi = value; break;
    case Option_SecondaryMagstripe: _secondaryMagstripeOption = value; break;
    case Option_MagstripeReader: _magstripeReaderType = value; break;
    case Option_Laminator: _laminatorOption = value; break;
    case Option_LaminatorImpresser: _laminatorImpresserOption = value; break;
    case Option_InRewriteMode: _inRewriteMode = value != 0; break;
    case Option_HasRewriteOption: _hasRewriteOption = value != 0; break;
    case Option_PrintEngine: _printEngine = value; break;
    case Option_EmbosserTopping: _embosserToppingOption = value; break;
    case Option_Impresser: _impresserOption = value; break;
    case Option_EnhancedDTCSupport: _enhancedDTCSupport = value; break;
    case Option_UVCurableRibbon: _UVCurableRibbon = value != 0; break;
    case Option_ThreeInputThreeOutputHopper: _threeInputThreeOutputHopperOption = value != 0; break;
    case Option_DTCPrinter600DPI: _DTCPrinter600DPI = value != 0; break;
    default: TRACE_ERROR(u"GetJobOptionValue: option %d has no member (value %d)", index, value); break;
  }
}

bool PrinterSupplyAndOptions::GetJobOptionValue(int index) {
  const std::u16string key = MakeOptionKey(index);
  if (key.empty()) return false;
  LONG value = 0;
  const HRESULT hr = ReadBagInt32(_bag, key.c_str(), value);
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
    TRACE_WARNING(u"GetJobOptionValue: no record %s", key.c_str());
    return false;
  }
  // An unusable record is handled like a missing one: the member keeps its earlier value, and the
  // caller may refresh, which replaces the record.
  if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) {
    TRACE_WARNING(u"GetJobOptionValue: the record %s holds no number (0x%08X)", key.c_str(), static_cast<unsigned>(hr));
    return false;
  }
  if (FAILED(hr)) {
    TRACE_ERROR(u"GetJobOptionValue: %s (0x%08X)", key.c_str(), static_cast<unsigned>(hr));
    // The thrown type is HRESULT itself, so a handler for std::exception does not catch it.
    throw hr;
  }
  SetOptionValue(index, value);
  return true;
}

void PrinterSupplyAndOptions::StoreOption(const std::u16string& key, ULONG value) {
  HRESULT hr = S_OK;
  try {
    CComBSTR name(std::u16string_view{key});
    if (!name.m_str) throw std::bad_alloc();
    // The result is not examined, since at the first store there is no earlier record to remove.
    _bag->DeleteProperty(name);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    const HRESULT added = _bag->AddProperty(name, &v);
    if (FAILED(added)) {
      TRACE_ERROR(u"StoreOption: the property bag refused %s (0x%08X)", key.c_str(), static_cast<unsigned>(added));
      throw QZV::hr_error{added};
    }
    // Listed only after the add succeeded, so a record the bag refused does not enter the clean-up
    // list. Detach gives up the string, so the destructor of name no longer frees it.
    AddToCleanupList(_jobID, name.Detach(), _bag);
    return;
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, which would also match bad_alloc
    // and turn the failure into E_FAIL.
    hr = E_OUTOFMEMORY;
  } catch (const QZV::hr_error& e) {
    hr = e.hr;
  } catch (const std::exception&) {
    hr = E_FAIL;
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  TRACE_ERROR(u"StoreOption: %s failed (0x%08X)", key.c_str(), static_cast<unsigned>(hr));
  throw hr;
}

void PrinterSupplyAndOptions::StoreOptionIndex(int index) { StoreOption(MakeOptionKey(index), OptionValue(index)); }

void PrinterSupplyAndOptions::StoreOptions() {
  // PrintedToFile (17) is not in kStoreOrder; ReadFilePrinterOptions stores it. A store that
  // throws ends the loop, so the options before it are already replaced and the later ones are
  // not.
  for (int index : kStoreOrder) StoreOptionIndex(index);
}

void PrinterSupplyAndOptions::StoreBestDpi() {
  for (int index : {Option_BestColor, Option_BestMono, Option_BestShortEdge}) StoreOptionIndex(index);
}

void PrinterSupplyAndOptions::SetInRewriteMode(bool value) {
  _inRewriteMode = value;
  StoreOptionIndex(Option_InRewriteMode);
}

LONG PrinterSupplyAndOptions::GetBestLongEdgeDpi(bool colour) {
  // A reference, so the tests below see what GetJobOptionValue or RefreshOptions wrote. With the
  // member at -1 and a record of 600, the second test returns 600 and the printer is not asked.
  LONG& member = colour ? _BestColorLongEdgeDpi : _BestMonochromeLongEdgeDpi;
  if (member > 0) return member;
  GetJobOptionValue(colour ? Option_BestColor : Option_BestMono);
  if (member > 0) return member;
  RefreshOptions();
  return member;
}

ULONG PrinterSupplyAndOptions::GetRibbonTypeCode() {
  // Zero means the ribbon is not known yet. In rewrite mode a known code does not suffice: the
  // record is read again, as another filter may have replaced it, and the held code stands if
  // there is no record.
  if (_ribbonTypeCode != 0 && !_inRewriteMode) return _ribbonTypeCode;
  GetJobOptionValue(Option_RibbonType);
  if (_ribbonTypeCode == 0) RefreshOptions();
  return _ribbonTypeCode;
}

LONG PrinterSupplyAndOptions::GetPrintEngine() {
  // _printEngine starts at 0, which is also a valid engine, so the member cannot show whether it
  // is known; the presence of the record decides instead.
  if (!GetJobOptionValue(Option_PrintEngine)) RefreshOptions();
  TRACE_INFO(u"GetPrintEngine: %s", EngineText(_printEngine));
  return _printEngine;
}

bool PrinterSupplyAndOptions::IsInRewriteMode() {
  GetJobOptionValue(Option_InRewriteMode);
  return _inRewriteMode;
}

PrinterOptionsSummary PrinterSupplyAndOptions::GatherPrinterSupplyAndOptions() {
  GetBestLongEdgeDpi(true);
  GetBestLongEdgeDpi(false);
  if (_BestShortEdgeDpi <= 0) {
    GetJobOptionValue(Option_BestShortEdge);
    if (_BestShortEdgeDpi <= 0) RefreshBestDpi();
  }
  // Must come before GetRibbonTypeCode below, whose shortcut depends on the mode.
  GetJobOptionValue(Option_InRewriteMode);
  const std::pair<int, LONG*> modules[] = {
      {Option_LaminatorImpresser, &_laminatorImpresserOption}, {Option_Impresser, &_impresserOption},
      {Option_EmbosserTopping, &_embosserToppingOption},       {Option_Laminator, &_laminatorOption},
      {Option_MagstripeReader, &_magstripeReaderType},         {Option_SecondaryMagstripe, &_secondaryMagstripeOption},
  };
  for (const auto& [index, member] : modules) {
    // For these six members -1 means unknown and 0 is a known value. One refresh can fill several
    // of them, and the later turns then skip the bag.
    if (*member >= 0) continue;
    GetJobOptionValue(index);
    if (*member < 0) RefreshOptions();
  }
  if (!GetJobOptionValue(Option_PrintEngine)) {
    TRACE_WARNING(u"GatherPrinterSupplyAndOptions: no print engine record");
    RefreshOptions();
  }
  TRACE_INFO(u"GatherPrinterSupplyAndOptions: print engine %s", EngineText(_printEngine));
  GetRibbonTypeCode();
  // No refresh follows these two reads: without a record the member keeps its initial value or
  // what an earlier refresh found.
  GetJobOptionValue(Option_EnhancedDTCSupport);
  GetJobOptionValue(Option_UVCurableRibbon);
  // The hopper and 600-dpi flags are read on every gather; the printer is asked only when the
  // job has no record of them, so a printer that lacks them is not asked by every filter.
  if (!GetJobOptionValue(Option_ThreeInputThreeOutputHopper)) RefreshOptions();
  if (!GetJobOptionValue(Option_DTCPrinter600DPI)) RefreshOptions();

  // The summary is taken after every refresh, so it holds what the members now hold.
  PrinterOptionsSummary summary;
  summary.bestColorLongEdgeDpi = _BestColorLongEdgeDpi;
  summary.bestMonochromeLongEdgeDpi = _BestMonochromeLongEdgeDpi;
  summary.bestShortEdgeDpi = _BestShortEdgeDpi;
  // In -1 all bits are set, so without the test for a positive value an unknown laminator would
  // show both stations. A value of 6 sets both, 2 only the first and 4 only the second.
  summary.laminatorStation1 = _laminatorOption > 0 && (_laminatorOption & 2) != 0;
  summary.laminatorStation2 = _laminatorOption > 0 && (_laminatorOption & 4) != 0;
  summary.impresser = _impresserOption == 1;
  summary.laminatorImpresser = _laminatorImpresserOption == 1;
  summary.rewriteMode = _inRewriteMode;
  summary.embosserTopping = _embosserToppingOption == 1;
  summary.enhancedDirectToCard = _enhancedDTCSupport == 1;
  summary.cloaking = _cloakingSupport;
  summary.uvCurableRibbon = _UVCurableRibbon;
  summary.dtcPrinter600Dpi = _DTCPrinter600DPI;
  summary.magstripeReaderType = _magstripeReaderType;
  summary.threeInputThreeOutputHopper = _threeInputThreeOutputHopperOption;
  summary.noSecondaryJisEncoder = _secondaryMagstripeOption != 1;
  summary.printEngine = _printEngine;
  summary.ribbonTypeCode = _ribbonTypeCode;
  // The panel resolutions and the cloaking flag have no option record. They hold what this
  // object's own ApplyPrinterInfo set, or else their initial values.
  summary.topcoatX = _topcoatDpi.x;
  summary.topcoatY = _topcoatDpi.y;
  summary.fluorescentX = _fluorescentDpi.x;
  summary.fluorescentY = _fluorescentDpi.y;
  summary.lusterX = _lusterDpi.x;
  summary.lusterY = _lusterDpi.y;
  TRACE_VERBOSE(u"panels: topcoat %dx%d, fluorescent %dx%d, luster %dx%d", summary.topcoatX, summary.topcoatY,
                summary.fluorescentX, summary.fluorescentY, summary.lusterX, summary.lusterY);
  return summary;
}

std::u16string PrinterSupplyAndOptions::DumpOptions() const {
  // The arguments must follow the order of the names in the text. The ribbon code is written in
  // decimal, so 0x1010001 appears as 16842753.
  return win32::FormatWide(
      u"_BestColorLongEdgeDpi: %d;_BestMonochromeLongEdgeDpi: %d;_BestShortEdgeDpi: %d;_hasRewriteOption: %d;"
      u"_laminatorImpresserOption: %d;_impresserOption: %d;_embosserToppingOption: %d;_inRewriteMode: %d;_jobID: %d;"
      u"_laminatorOption: %d;_magstripeReaderType: %d;_printEngine: %d;_ribbonTypeCode: %d;_secondaryMagstripeOption: "
      u"%d;"
      u"_enhancedDTCSupport: %d;_threeInputThreeOutputHopperOption: %d;_DTCPrinter600DPI: %d;",
      _BestColorLongEdgeDpi, _BestMonochromeLongEdgeDpi, _BestShortEdgeDpi, _hasRewriteOption ? 1 : 0,
      _laminatorImpresserOption, _impresserOption, _embosserToppingOption, _inRewriteMode ? 1 : 0, _jobID,
      _laminatorOption, _magstripeReaderType, _printEngine, static_cast<int>(_ribbonTypeCode),
      _secondaryMagstripeOption, _enhancedDTCSupport, _threeInputThreeOutputHopperOption ? 1 : 0,
      _DTCPrinter600DPI ? 1 : 0);
}
