/*
 * Stores and reads small per-job, per-card and per-document settings as integer records in the
 * pipeline's property bag. Each accessor builds a key from a record name and the job identifier,
 * with a card or document index where needed, and a writer and its reader have to build the same
 * key to meet. Reads go through ReadRecord, which accepts several integer types and tells an
 * absent record from a failing bag. Most writes go through StoreRecord, which also enters the key
 * in the job's clean-up list so that the record can be deleted at the end of the job.
 */
#include "filters/common/JobEscapeRecords.h"

#include <string>

#include "filters/common/FilterConstants.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/WinError.h"

namespace {

// Frees a key string at the end of the scope, also when a read or write throws. It has to stay a
// local that is not copied, as a copy would free the same string twice.
struct Key {
  BSTR text;
  ~Key() { SysFreeString(text); }
};

// The integer a record holds, or false for a value of another kind.
bool IntegerOf(const VARIANT& value, LONG* out) {
  switch (value.vt) {
    case VT_I1: *out = value.cVal; return true;
    case VT_UI1: *out = value.bVal; return true;
    case VT_I2: *out = value.iVal; return true;
    case VT_UI2: *out = value.uiVal; return true;
    // VARIANT_TRUE is -1, so a stored true comes out as -1 and not 1; ReadPageSizeDtc relies on
    // this.
    case VT_BOOL: *out = value.boolVal; return true;
    case VT_I4:
    case VT_INT: *out = value.lVal; return true;
    case VT_UI4:
    // Values above 0x7FFFFFFF turn negative: 0xFFFFFFFF is read as -1.
    case VT_UINT: *out = static_cast<LONG>(value.ulVal); return true;
    default: return false;
  }
}

// One record as a 32-bit integer: true with the value, false when absent or of another kind;
// a failing bag throws its HRESULT.
bool ReadRecord(IPrintPipelinePropertyBag* bag, BSTR key, LONG* value) {
  VARIANT stored;
  VariantInit(&stored);
  const HRESULT hr = bag->GetProperty(key, &stored);
  // An absent record is a normal answer, so this one error code is let through to the "none"
  // branch; any other failure is thrown, so callers cannot mistake a broken bag for a missing
  // setting.
  if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
    VariantClear(&stored);
    TRACE_ERROR(u"escape record %s: the property bag failed (0x%08X)", key, static_cast<unsigned>(hr));
    throw hr;
  }
  if (hr != S_OK) {
    VariantClear(&stored);
    TRACE_VERBOSE(u"escape record %s: none", key);
    return false;
  }
  LONG number = 0;
  const bool isInteger = IntegerOf(stored, &number);
  if (!isInteger)
    TRACE_WARNING(u"escape record %s: a value of type 0x%04X is no number", key, static_cast<unsigned>(stored.vt));
  VariantClear(&stored);
  // The output is written on success alone. Callers depend on this: they preload a default, ignore
  // the result, and still hold the default when the record is absent or no number.
  if (isInteger) *value = number;
  return isInteger;
}

void StoreRecord(IPrintPipelinePropertyBag* bag, LONG jobId, BSTR key, const VARIANT& value) {
  const HRESULT hr = AddOrReplaceProperty(bag, key, value);
  if (FAILED(hr)) {
    TRACE_ERROR(u"escape record %s: the property bag refused it (0x%08X)", key, static_cast<unsigned>(hr));
    throw hr;
  }
  // The list needs a string of its own, because AddToCleanupList frees the one it gets while the
  // caller's Key still frees the original.
  BSTR listed = SysAllocString(key);
  if (!listed) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  AddToCleanupList(jobId, listed, bag);
}

VARIANT Int32Value(LONG v) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = v;
  return value;
}

// Sixteen-bit settings are stored as VT_I2; ReadRecord widens them to LONG and the readers cast
// them back to SHORT.
VARIANT Int16Value(SHORT v) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I2;
  value.iVal = v;
  return value;
}

bool IsInRange(LONG value, LONG low, LONG high) { return value >= low && value <= high; }

}  // namespace

InputHopperEscapeProperty::InputHopperEscapeProperty(IPrintPipelinePropertyBag* bag) : _bag(bag) {}

BSTR InputHopperEscapeProperty::MakeKey(LONG jobId) {
  return MakeJobRecordKey(FilterConstants::InputHopperEscapeRecord, jobId);
}

bool InputHopperEscapeProperty::Read(LONG jobId, SHORT* hopper) {
  Key key{MakeKey(jobId)};
  LONG value = 0;
  if (!ReadRecord(_bag, key.text, &value)) return false;
  *hopper = static_cast<SHORT>(value);
  return true;
}

void InputHopperEscapeProperty::Write(LONG jobId, SHORT hopper) {
  Key key{MakeKey(jobId)};
  StoreRecord(_bag, jobId, key.text, Int16Value(hopper));
}

ImpresserEscapeProperty::ImpresserEscapeProperty(IPrintPipelinePropertyBag* bag) : _bag(bag) {}
ImpresserEscapeProperty::~ImpresserEscapeProperty() = default;

BSTR ImpresserEscapeProperty::MakeKey(BSTR recordName, const WCHAR* word, LONG jobId, LONG cardIndex) {
  return MakeCardItemKey(recordName, word, jobId, cardIndex);
}

// The word counts only for the impresser records. With impresser false it is ignored, and a job
// and card share one laminator impresser record.
bool ImpresserEscapeProperty::ReadOne(bool impresser, LONG jobId, LONG cardIndex, const WCHAR* word, LONG* value) {
  Key key{impresser ? MakeKey(FilterConstants::ImpresserEscapeRecord, word, jobId, cardIndex)
                    : MakeKey(FilterConstants::LaminatorImpresserEscapeRecord, u"", jobId, cardIndex)};
  return ReadRecord(_bag, key.text, value);
}

void ImpresserEscapeProperty::WriteOne(bool impresser, LONG jobId, LONG cardIndex, const WCHAR* word, LONG value) {
  Key key{impresser ? MakeKey(FilterConstants::ImpresserEscapeRecord, word, jobId, cardIndex)
                    : MakeKey(FilterConstants::LaminatorImpresserEscapeRecord, u"", jobId, cardIndex)};
  StoreRecord(_bag, jobId, key.text, Int32Value(value));
}

// Combines stored records with the caller's defaults and returns true on every normal path, so the
// outcome is in settings and not in the result. A failing bag still throws.
bool ReadImpresserKeys(IPrintPipelinePropertyBag* bag, bool impresser, LONG jobId, LONG cardIndex, LONG defaultAction,
                       ImpresserSettings* settings) {
  ImpresserEscapeProperty records(bag);
  LONG action = defaultAction;
  if (!impresser) {
    records.ReadOne(false, jobId, cardIndex, u"", &action);
    // The range check covers the default too: with no record and a defaultAction of 5 the action
    // becomes 0. The locations are left untouched in this branch.
    settings->action = IsInRange(action, 1, 2) ? action : 0;
    return true;
  }
  records.ReadOne(true, jobId, cardIndex, FilterConstants::ImpresserItem, &action);
  // An action outside 1 to 2, stored or default, resets the whole structure, so no location from
  // the caller is left without an action.
  if (!IsInRange(action, 1, 2)) {
    *settings = ImpresserSettings{};
    return true;
  }
  settings->action = action;
  const std::pair<const WCHAR*, LONG*> locations[] = {
      {FilterConstants::ImpresserLocation1Item, &settings->location1},
      {FilterConstants::ImpresserLocation2Item, &settings->location2},
      {FilterConstants::ImpresserLocation3Item, &settings->location3},
  };
  // Each location is judged by itself. With stored values 3 and 7 for the first two and none for
  // the third, location1 becomes 3 while location2 and location3 keep what the caller had.
  for (const auto& [word, target] : locations) {
    LONG location = 0;
    if (records.ReadOne(true, jobId, cardIndex, word, &location) && IsInRange(location, 1, 3)) *target = location;
  }
  return true;
}

bool LaminatorEscapeProperty(IPrintPipelinePropertyBag* bag, LONG jobId, LONG cardIndex, LaminationSettings* settings) {
  Key station1{
      MakeCardItemKey(FilterConstants::LaminatorRecord, FilterConstants::LaminatorStation1Item, jobId, cardIndex)};
  LONG value = 0;
  // The first station's record decides whether lamination settings exist at all: without it the
  // later records are not read and settings stays unchanged.
  if (!ReadRecord(bag, station1.text, &value)) return false;
  settings->_station1Option = value;
  // The three records are written together; a missing later one keeps the caller's value.
  Key station2{
      MakeCardItemKey(FilterConstants::LaminatorRecord, FilterConstants::LaminatorStation2Item, jobId, cardIndex)};
  if (ReadRecord(bag, station2.text, &value)) settings->_station2Option = value;
  Key debow{MakeCardItemKey(FilterConstants::LaminatorRecord, FilterConstants::LaminatorDebowItem, jobId, cardIndex)};
  if (ReadRecord(bag, debow.text, &value)) settings->_debowCard = value;
  return true;
}

void WriteLaminatorEscape(IPrintPipelinePropertyBag* bag, LONG jobId, LONG cardIndex,
                          const LaminationSettings& settings) {
  // These item names are shared constants that the array merely borrows; only the keys built from
  // them in the loop are freed.
  const std::pair<BSTR, LONG> records[] = {
      {FilterConstants::LaminatorStation1Item, settings._station1Option},
      {FilterConstants::LaminatorStation2Item, settings._station2Option},
      {FilterConstants::LaminatorDebowItem, settings._debowCard},
  };
  for (const auto& [item, value] : records) {
    Key key{MakeCardItemKey(FilterConstants::LaminatorRecord, item, jobId, cardIndex)};
    StoreRecord(bag, jobId, key.text, Int32Value(value));
  }
}

// Reads one side per call and, when found, changes that side alone. An absent record sets the
// whole structure, both sides, to its defaults and returns false.
bool RetransferPassesProperty(IPrintPipelinePropertyBag* bag, LONG jobId, LONG cardIndex, bool front,
                              RetransferPassSettings* settings) {
  Key key{MakeCardItemKey(
      front ? FilterConstants::RetransferPassesFrontRecord : FilterConstants::RetransferPassesBackRecord, u"", jobId,
      cardIndex)};
  LONG value = 0;
  if (!ReadRecord(bag, key.text, &value)) {
    *settings = RetransferPassSettings{};
    return false;
  }
  (front ? settings->front : settings->back) = value;
  return true;
}

void WriteRetransferPasses(IPrintPipelinePropertyBag* bag, LONG jobId, LONG cardIndex, bool front, LONG passes) {
  Key key{MakeCardItemKey(
      front ? FilterConstants::RetransferPassesFrontRecord : FilterConstants::RetransferPassesBackRecord, u"", jobId,
      cardIndex)};
  StoreRecord(bag, jobId, key.text, Int32Value(passes));
}

ImageOriginProperty::ImageOriginProperty(IPrintPipelinePropertyBag* bag) : _bag(bag) {}

BSTR ImageOriginProperty::MakeImageOriginKey(LONG jobId) {
  return MakeJobRecordKey(FilterConstants::ImageOriginRecord, jobId);
}

BSTR ImageOriginProperty::MakePageSizeDtcKey(LONG jobId) {
  return MakeJobRecordKey(FilterConstants::ImageOriginPageSizeDtcRecord, jobId);
}

bool ImageOriginProperty::ReadImageOrigin(LONG jobId, SHORT* origin) {
  Key key{MakeImageOriginKey(jobId)};
  LONG value = 0;
  if (!ReadRecord(_bag, key.text, &value)) return false;
  *origin = static_cast<SHORT>(value);
  return true;
}

// The flag is true only for a stored -1, the value of VARIANT_TRUE that WritePageSizeDtc writes; a
// record holding the integer 1 reads as false. Without a record the caller's flag is left alone.
bool ImageOriginProperty::ReadPageSizeDtc(LONG jobId, bool* pageSizeDtc) {
  Key key{MakePageSizeDtcKey(jobId)};
  LONG value = 0;
  if (!ReadRecord(_bag, key.text, &value)) return false;
  *pageSizeDtc = static_cast<SHORT>(value) == VARIANT_TRUE;
  return true;
}

void ImageOriginProperty::WriteImageOrigin(LONG jobId, SHORT origin) {
  Key key{MakeImageOriginKey(jobId)};
  StoreRecord(_bag, jobId, key.text, Int16Value(origin));
}

void ImageOriginProperty::WritePageSizeDtc(LONG jobId, bool pageSizeDtc) {
  Key key{MakePageSizeDtcKey(jobId)};
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BOOL;
  // VARIANT_TRUE has to be written here, since a plain 1 would fail the comparison in
  // ReadPageSizeDtc.
  value.boolVal = pageSizeDtc ? VARIANT_TRUE : VARIANT_FALSE;
  StoreRecord(_bag, jobId, key.text, value);
}

PagePrintFlagsRecord::PagePrintFlagsRecord(IPrintPipelinePropertyBag* bag) : _bag(bag) {}

// Job 7 and document 3 give the flag name followed by "_7_00000003": the index is padded to eight
// digits, the job number is not. A null name counts as empty, leaving the key to start with the
// underscore.
std::u16string PagePrintFlagsRecord::MakeKey(const WCHAR* flagName, LONG jobId, LONG documentIndex) {
  return win32::FormatWide(u"%s_%d_%08d", flagName ? flagName : u"", jobId, documentIndex);
}

void PagePrintFlagsRecord::Write(const WCHAR* flagName, LONG jobId, LONG documentIndex, SHORT value) {
  const std::u16string key = MakeKey(flagName, jobId, documentIndex);
  // StoreBagRecord takes the key as plain text, so no BSTR has to be made and freed here as in
  // Read.
  StoreBagRecord(_bag, jobId, key.c_str(), Int16Value(value));
}

bool PagePrintFlagsRecord::Read(const WCHAR* flagName, LONG jobId, LONG documentIndex, LONG* value) {
  Key key{SysAllocString(MakeKey(flagName, jobId, documentIndex).c_str())};
  // The source text is never null, so a null result can only mean that memory ran out. Without
  // this check the lookup would go ahead with a null key.
  if (!key.text) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return ReadRecord(_bag, key.text, value);
}
