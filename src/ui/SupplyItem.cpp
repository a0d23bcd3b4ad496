/*
 * Builds the supply items from the printer record and turns each into a display line. A group
 * constructor creates an item from a type code and a remaining percentage, then fills in the part
 * number, the icon and, for some items, the type name. GetDisplayRecord later reads those stored
 * values through virtual getters, so the filling has to come first. Optional supplies leave their
 * pointer null when the record lacks the module.
 */
#include "ui/SupplyItem.h"

#include <vector>

#include "ui/StatusPropertyPage.h"
#include "win32/Format.h"

namespace {

constexpr int kStringUnknown = 151;
constexpr int kStringGenericMonochrome = 208;
constexpr UINT kStringNotInstalled = 167;
constexpr UINT kStringNotSupported = 1225;
constexpr UINT kStringPercent = 140;

// Sets the fields that the constructor leaves at -1. Pass resolveName as false for items with an
// empty code map: the lookup would miss and store kStringUnknown, which for CIndentRibbonItem
// would replace its name id of 0.
void Finish(CSupplyItem& item, int partNumber, bool resolveName) {
  item.SetPartNumber(partNumber);
  item.UpdateIcon();
  if (resolveName) item.ResolveTypeName();
}

}  // namespace

SupplyDisplayRecord NotAvailableRecord() { return {u"NA", u"NA", u"", kIconSupplyUnknown}; }

// The table lists codes per string because several codes can share one name; the loop turns it
// round into code to string. Entries already in the map stay unless the table has the same code.
void CSupplyItem::FillRibbonTypeNames(CodeMap& codes) {
  struct Name {
    int stringId;
    std::vector<int> codes;
  };
  const Name names[] = {
      {101, {0x9030001}},
      {102, {0x9040001}},
      {103, {0x90A0001}},
      {104, {0x90B0001}},
      {105, {0x9090001}},
      {110, {0x1110001}},
      {151, {0x0}},
      {173,
       {0x1040001, 0x1040002, 0x1040003, 0x1050001, 0x1050002, 0x1050003, 0x1050004, 0x1050005, 0x1060001, 0x1060002,
        0x1070001}},
      {200, {0x1010001}},
      {201, {0x1020001}},
      {202, {0x1030001}},
      {208, {0x1080001}},
      {215, {0x1090001, 0x1100001}},
      {216, {0x10A0001}},
      {217, {0x10B0001, 0x1460001}},
      {218, {0x10C0001, 0x1470001}},
      {219, {0x10D0001}},
      {220, {0x10E0001, 0x1480001, 0x11480001}},
      {244, {0x10F0002, 0x10F0004, 0x10F0008, 0x10F0010, 0x10F0020}},
      {248, {0x1410001}},
      {249, {0x1420001}},
      {250, {0x1430001}},
      {334, {0x1120001}},
      {1249, {0x1440001}},
      {1301, {0x90D0001}},
      {1302, {0x90E0001}},
      {1303, {0x1450001, 0x11450001}},
      {1304, {0x1030C01}},
      {1305, {0x10F0003}},
      {1306, {0x10F0C01}},
      {1307, {0x10F0C03}},
      {1308, {0x1120C01}},
      {1309, {0x1130C01}},
      {1317, {0x1410002}},
      {1322, {0x10F0001, 0x10F8001}},
      {1325, {0x90F0001}},
      {1329, {0x1130001}},
      {1334, {0x9110001}},
  };
  for (const Name& name : names)
    for (int code : name.codes) codes[code] = name.stringId;
}

// Only the exact marker values count, so a default-constructed item, whose type is -1, passes as
// both installed and supported.
bool CSupplyItem::IsInstalled() { return _type != kNotInstalled; }
bool CSupplyItem::IsSupported() { return _type != kNotSupported; }
bool CSupplyItem::IsKnownType(int code) { return _codes.count(code) != 0; }

// A code that is not in the map gets kStringUnknown, and GetIcon relies on that id to pick the
// question mark.
void CSupplyItem::ResolveTypeName() {
  auto it = _codes.find(_type);
  _typeNameId = it == _codes.end() ? kStringUnknown : it->second;
}

// The limit is exclusive: 9 gives the low icon, 10 the normal one, and the default of -1 also
// counts as low.
void CSupplyItem::UpdateIcon() { _icon = _remaining < 10 ? kIconSupplyLow : kIconSupplyNormal; }

// Splits off the last three digits: 12034 becomes 12 and 34, and the %03u format puts the zero
// back to give "12-034".
void CSupplyItem::SetPartNumber(int number) {
  _partFirst = number / 1000;
  _partSecond = number % 1000;
}

std::u16string CSupplyItem::GetPartNumberText() {
  // A number below 1000, such as 0 or 734, has no first half and shows as the placeholder.
  if (_partFirst == 0) return kPartNumberPlaceholder;
  return win32::FormatWide(u"%u-%03u", static_cast<unsigned>(_partFirst), static_cast<unsigned>(_partSecond));
}

// Name ids of 0 and -1 both mean no name and give an empty text without a string lookup.
std::u16string CSupplyItem::GetTypeText() {
  return _typeNameId > 0 ? LoadPageString(static_cast<UINT>(_typeNameId)) : u"";
}

std::u16string CSupplyItem::GetRemainingText() {
  return win32::FormatWide(u"%d", _remaining) + LoadPageString(kStringPercent);
}

int CSupplyItem::GetIcon() { return _typeNameId == kStringUnknown ? kIconSupplyUnknown : _icon; }

// The type decides the line. Without an installed supply only the message is shown; an unsupported
// one still shows its part number but no percentage.
SupplyDisplayRecord CSupplyItem::GetDisplayRecord() {
  if (!IsInstalled()) return {u"", u"", LoadPageString(kStringNotInstalled), kIconSupplyUnknown};
  if (IsSupported()) return {GetRemainingText(), GetPartNumberText(), GetTypeText(), GetIcon()};
  return {u"", GetPartNumberText(), LoadPageString(kStringNotSupported), kIconSupplyUnknown};
}

// The resolved name is tested before the type, so a generic monochrome ribbon shows no percentage
// and keeps the normal icon however little remains. ResolveTypeName must have run for this to
// match.
SupplyDisplayRecord CPrintRibbonItem::GetDisplayRecord() {
  if (_typeNameId == kStringGenericMonochrome)
    return {u"", GetPartNumberText(), LoadPageString(kStringGenericMonochrome), kIconSupplyNormal};
  return CSupplyItem::GetDisplayRecord();
}

std::u16string CPrintRibbonItem::GetPartNumberText() {
  if (_partFirst == 0) return kPartNumberPlaceholder;
  const auto first = static_cast<unsigned>(_partFirst), second = static_cast<unsigned>(_partSecond);
  // Regions 0 and 1 add no suffix. For part 12034 and region 3 the text is "12-034-S3" on an
  // enhanced printer and "12-034-R003" otherwise.
  if (_region < 2) return win32::FormatWide(u"%u-%03u", first, second);
  const auto region = static_cast<unsigned>(_region);
  return _enhanced ? win32::FormatWide(u"%u-%03u-S%u", first, second, region)
                   : win32::FormatWide(u"%u-%03u-R%03u", first, second, region);
}

SupplyDisplayRecord CLaminateItem::GetDisplayRecord() {
  if (!IsInstalled()) return CSupplyItem::GetDisplayRecord();
  return {GetRemainingText(), GetPartNumberText(), u"", GetIcon()};
}

CRibbonSupplies::CRibbonSupplies(const CPrinterInfo& r) {
  CSupplyItem::CodeMap names;
  CSupplyItem::FillRibbonTypeNames(names);
  ribbon = std::make_unique<CPrintRibbonItem>(std::move(names), r.PrintRibbonType, r.RibbonRemaining);
  ribbon->SetRegionCode(r.RibbonRegionCode);
  ribbon->SetEnhanced(r.EnhancedDTCPrinter == 1);
  Finish(*ribbon, r.RibbonPartNumber, true);
  if (r.PrintEngineType == 1) {
    // The map holds just the film's own code, so the name lookup succeeds for whatever code the
    // printer reports. Codes 0 and 999999 still show as not installed and not supported.
    film = std::make_unique<CSupplyItem>(CSupplyItem::CodeMap{{r.RetransferFilmSupplyCode, 106}},
                                         r.RetransferFilmSupplyCode, r.RetransferFilmPercentRemaining);
    Finish(*film, r.RetransferFilmPartNumber, true);
  }
}

CEmbosserSupplies::CEmbosserSupplies(const CPrinterInfo& r) {
  if (r.EmbossModuleTop == 1) {
    topper = std::make_unique<CSupplyItem>(
        CSupplyItem::CodeMap{
            {0, 151}, {0x3010000, 304}, {0x3020000, 305}, {0x3030000, 306}, {0x3040000, 307}, {0x3050000, 308}},
        r.TopperRibbonType, r.TopperRibbonRemaining);
    Finish(*topper, r.TopperRibbonPartNumber, true);
  }
  if (r.EmbossModuleIndent == 1) {
    indent = std::make_unique<CEmbosserIndentItem>(CSupplyItem::CodeMap{}, r.IndentRibbonType, r.IndentRibbonRemaining);
    // Only the icon needs filling in: CEmbosserIndentItem returns a fixed part number and an empty
    // type text, and its ResolveTypeName does nothing.
    indent->UpdateIcon();
  }
}

CIndentSupplies::CIndentSupplies(const CPrinterInfo& r) {
  if (r.Indent == 1) {  // the answer's RearIndent
    ribbon = std::make_unique<CIndentRibbonItem>(r.IndentRibbonType, r.IndentRibbonRemaining);
    Finish(*ribbon, r.IndentRibbonPartNumber, false);
  }
}

// An item is returned even for an empty station; its type of 0 then shows as not installed. Any
// station other than 1 reads the L2 fields.
std::unique_ptr<CSupplyItem> MakeLaminateItem(const CPrinterInfo& r, int station) {
  const bool first = station == 1;
  auto item = std::make_unique<CLaminateItem>(CSupplyItem::CodeMap{}, first ? r.L1LaminateType : r.L2LaminateType,
                                              first ? r.L1LaminateRemaining : r.L2LaminateRemaining);
  item->SetRegionCode(station);
  Finish(*item, first ? r.L1LaminatePartNumber : r.L2LaminatePartNumber, false);
  return item;
}

CImpresserSupplies::CImpresserSupplies(const CPrinterInfo& r) {
  foil = std::make_unique<CLaminateItem>(CSupplyItem::CodeMap{}, r.TactileImpresserFoilType,
                                         r.TactileImpresserFoilRemaining);
  Finish(*foil, r.TactileImpresserPartNumber, false);
}
