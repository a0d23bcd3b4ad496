/*
 * Builds the keys under which the filters keep per-job and per-card records in the pipeline's
 * property bag, and reads and writes those records. A key is formatted into a BSTR that the caller
 * owns; setters wrap the value in a VARIANT and pass both to StoreBagRecord, which replaces an
 * older record and then enters the key in the job's cleanup list. Number reads go through
 * ReadBagNumber, which converts the stored type. Storing and key making throw a plain HRESULT,
 * while the number reads return one.
 */
#include "filters/common/PipelinePropertyBagKeys.h"

#include <string>

#include "filters/common/FilterConstants.h"
#include "filters/common/JobCleanupList.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/WideText.h"

namespace {

// The caller frees the key, in this file mostly through BstrOwner.
BSTR FormatKey(const std::u16string& text) {
  BSTR key = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!key) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return key;
}

std::string Narrow(BSTR text) {
  return win32::Utf16ToUtf8(std::u16string_view(text ? text : u"", text ? SysStringLen(text) : 0));
}

// Frees the key on every way out, including when storing throws.
struct BstrOwner {
  BSTR text;
  ~BstrOwner() { SysFreeString(text); }
};

}  // namespace

namespace {

// The record under `key` changed to `type` in `converted` (which the caller clears).
HRESULT ReadBagNumber(IPrintPipelinePropertyBag* bag, const WCHAR* key, VARTYPE type, BagText text,
                      VARIANT& converted) {
  if (!bag) return E_POINTER;
  VARIANT stored;
  VariantInit(&stored);
  HRESULT hr = bag->GetProperty(key, &stored);
  // A success code other than S_OK is turned into E_UNEXPECTED, because the callers test with
  // SUCCEEDED and would otherwise take a value that was never read.
  if (hr != S_OK) {
    VariantClear(&stored);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  // Types that VariantChangeType might still convert are refused first: a text such as "12" would
  // be parsed as a number unless the caller allows it, and an object could be asked for its
  // default value.
  if ((stored.vt == VT_BSTR && text == BagText::Refused) || stored.vt == VT_UNKNOWN || stored.vt == VT_DISPATCH ||
      (stored.vt & VT_ARRAY))
    hr = DISP_E_TYPEMISMATCH;  // a record of another kind is not a number
  else
    hr = VariantChangeType(&converted, &stored, 0, type);
  VariantClear(&stored);
  return hr;
}

}  // namespace

// Sets value only on success, so callers can preset a default.
HRESULT ReadBagInt32(IPrintPipelinePropertyBag* bag, const WCHAR* key, LONG& value, BagText text) {
  VARIANT converted;
  VariantInit(&converted);
  const HRESULT hr = ReadBagNumber(bag, key, VT_I4, text, converted);
  if (SUCCEEDED(hr)) value = converted.lVal;
  VariantClear(&converted);
  return hr;
}

HRESULT ReadBagUInt32(IPrintPipelinePropertyBag* bag, const WCHAR* key, ULONG& value, BagText text) {
  VARIANT converted;
  VariantInit(&converted);
  const HRESULT hr = ReadBagNumber(bag, key, VT_UI4, text, converted);
  if (SUCCEEDED(hr)) value = converted.ulVal;
  VariantClear(&converted);
  return hr;
}

HRESULT AddOrReplaceProperty(IPrintPipelinePropertyBag* bag, const WCHAR* key, const VARIANT& value) {
  HRESULT hr = bag->AddProperty(key, &value);
  // E_INVALIDARG is taken to mean that the name is already in the bag. The result of the deletion
  // is not looked at, since the second add decides the outcome.
  if (hr == E_INVALIDARG) {
    bag->DeleteProperty(key);
    hr = bag->AddProperty(key, &value);
  }
  return hr;
}

BSTR MakeEmbossKey(ULONG jobId, LONG cardIndex) {
  return FormatKey(win32::FormatWide(u"%s_%08d_%08d", FilterConstants::EmbossRecord.m_str, jobId, cardIndex));
}
// Job 7, card 4, track 2 gives "MagStripe_00000007_00000004_02". The widths are minimums, so
// longer numbers are not cut.
BSTR MakeMagStripeKey(ULONG jobId, LONG cardIndex, LONG track) {
  return FormatKey(
      win32::FormatWide(u"%s_%08d_%08d_%02d", FilterConstants::MagStripeRecord.m_str, jobId, cardIndex, track));
}
// A null record name counts as empty, so job 7 then gives "_00000007".
BSTR MakeJobRecordKey(BSTR recordName, LONG jobId) {
  return FormatKey(win32::FormatWide(u"%s_%08d", recordName ? recordName : u"", jobId));
}
BSTR MakeCardItemKey(BSTR recordName, const WCHAR* item, LONG jobId, LONG cardIndex) {
  return FormatKey(
      win32::FormatWide(u"%s_%s_%08d_%08d", recordName ? recordName : u"", item ? item : u"", jobId, cardIndex));
}

PipelinePropertyBagKeys::PipelinePropertyBagKeys(IPrintPipelinePropertyBag* bag) : _bag(bag) {}
PipelinePropertyBagKeys::~PipelinePropertyBagKeys() = default;

BSTR PipelinePropertyBagKeys::MakePageKey(LONG jobId, LONG pageIndex) {
  return FormatKey(win32::FormatWide(u"%s_%08d_%08d", FilterConstants::DuplexTypeRecord.m_str, jobId, pageIndex));
}
BSTR PipelinePropertyBagKeys::MakeFixedPageCountKey(LONG jobId) {
  return FormatKey(win32::FormatWide(u"%s_%08d", FilterConstants::FixedPageCountRecord.m_str, jobId));
}
// Shares its record name with the page keys; the ending "_JobError" stands where those have a page
// number and keeps the two apart.
BSTR PipelinePropertyBagKeys::MakeJobErrorKey(LONG jobId) {
  return FormatKey(win32::FormatWide(u"%s_%08d_JobError", FilterConstants::DuplexTypeRecord.m_str, jobId));
}

void StoreBagRecord(IPrintPipelinePropertyBag* bag, LONG jobId, const WCHAR* key, const VARIANT& value) {
  if (!bag || !key) throw static_cast<HRESULT>(E_POINTER);
  const HRESULT hr = AddOrReplaceProperty(bag, key, value);
  if (FAILED(hr)) {
    TRACE_ERROR(u"property bag refused %s (0x%08X)", key, static_cast<unsigned>(hr));
    throw hr;
  }
  // The cleanup list gets its own copy of the key, because the original belongs to the caller, who
  // frees it. The entry is made only after the bag has accepted the record.
  BSTR listed = SysAllocString(key);
  if (!listed) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  AddToCleanupList(jobId, listed, bag);
}

void PipelinePropertyBagKeys::StoreRecord(LONG jobId, BSTR key, const VARIANT& value) {
  StoreBagRecord(_bag, jobId, key, value);
}

HRESULT PipelinePropertyBagKeys::ReadInt32(BSTR key, LONG& value) { return ReadBagInt32(_bag, key, value); }

void PipelinePropertyBagKeys::SetPageValue(LONG jobId, LONG pageIndex, LONG side) {
  BstrOwner key{MakePageKey(jobId, pageIndex)};
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = side;
  StoreRecord(jobId, key.text, value);
}

// Gives 0 for a missing or unreadable record too, so the result alone does not tell that from a
// stored 0. CountPages needs the difference and therefore calls ReadInt32 itself.
LONG PipelinePropertyBagKeys::GetPageValue(LONG jobId, LONG pageIndex) {
  BstrOwner key{MakePageKey(jobId, pageIndex)};
  LONG side = 0;
  return SUCCEEDED(ReadInt32(key.text, side)) ? side : 0;
}

// Starts at -1, so the result is the zero-based index of the last counted page and not a count.
// Pages whose value is 0 or 1 advance it: values 0, 2, 1 on pages 0 to 2 give 1. The last index is
// included, and -1 comes back when no page qualifies.
LONG PipelinePropertyBagKeys::CountPages(LONG jobId, LONG lastPageIndex) {
  LONG card = -1;
  for (LONG page = 0; page <= lastPageIndex; ++page) {
    BstrOwner key{MakePageKey(jobId, page)};
    LONG side = 0;
    if (SUCCEEDED(ReadInt32(key.text, side)) && (side == 0 || side == 1)) ++card;
  }
  return card;
}

void PipelinePropertyBagKeys::SetFixedPageCount(LONG jobId, LONG count) {
  BstrOwner key{MakeFixedPageCountKey(jobId)};
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = count;
  StoreRecord(jobId, key.text, value);
}

LONG PipelinePropertyBagKeys::GetFixedPageCount(LONG jobId) {
  BstrOwner key{MakeFixedPageCountKey(jobId)};
  LONG count = 0;
  return SUCCEEDED(ReadInt32(key.text, count)) ? count : 0;
}

// The mere presence of the record is the signal; GetJobError never looks at the value.
void PipelinePropertyBagKeys::SetJobError(LONG jobId) {
  BstrOwner key{MakeJobErrorKey(jobId)};
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I2;
  value.iVal = -1;
  StoreRecord(jobId, key.text, value);
}

bool PipelinePropertyBagKeys::GetJobError(LONG jobId) {
  BstrOwner key{MakeJobErrorKey(jobId)};
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = _bag->GetProperty(key.text, &value);
  VariantClear(&value);
  return hr == S_OK;
}

KPanelMaskRecord::KPanelMaskRecord(IPrintPipelinePropertyBag* bag) : _bag(bag) {}
KPanelMaskRecord::~KPanelMaskRecord() = default;

// The job number is not padded here, unlike in the other keys: job 12, card 3 ends in
// "_12_00000003". Reader and writer both use this function and so stay in step.
BSTR KPanelMaskRecord::MakeKPanelMaskKey(LONG jobId, LONG cardIndex) {
  return FormatKey(win32::FormatWide(u"%s_%d_%08d", FilterConstants::KPanelMaskRecordName.m_str, jobId, cardIndex));
}

// Leaves text untouched when it returns false. True with an empty text means that a record exists
// but holds nothing.
bool KPanelMaskRecord::ReadKPanelMaskText(LONG jobId, LONG cardIndex, std::u16string& text) {
  BstrOwner key{MakeKPanelMaskKey(jobId, cardIndex)};
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = _bag->GetProperty(key.text, &value);
  if (hr != S_OK) {
    // A card without a record is an ordinary case and is not traced; other results are.
    if (hr != HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
      TRACE_ERROR("ReadKPanelMaskText: %s (0x%08X)", Narrow(key.text).c_str(), static_cast<unsigned>(hr));
    VariantClear(&value);
    return false;
  }
  if (value.vt != VT_BSTR) {
    VariantClear(&value);
    return false;  // a record of another type holds no text
  }
  text = value.bstrVal ? std::u16string(value.bstrVal) : std::u16string();
  VariantClear(&value);
  return true;
}

void KPanelMaskRecord::Write(LONG jobId, LONG cardIndex, const std::u16string& text) {
  BstrOwner key{MakeKPanelMaskKey(jobId, cardIndex)};
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!value.bstrVal) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  try {
    StoreBagRecord(_bag, jobId, key.text, value);
  } catch (...) {
    VariantClear(&value);
    throw;
  }
  VariantClear(&value);
}
