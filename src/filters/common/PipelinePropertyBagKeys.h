// The property-bag records of the card side of each page, the job's fixed-page count and the
// job-error mark, and the black-panel mask text of a card: key builders, writers and readers.
//
// Writers add the record, replacing one under the same key (the bag answers E_INVALIDARG for a
// taken name: delete and add once more), and list the key in the job's clean-up list. Readers
// never throw: a record that is absent, unreadable or of a type that does not convert to a 32-bit
// integer reads as absent.
#pragma once

#include <string>

#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "xps/filterpipeline.h"

class PipelinePropertyBagKeys {
 public:
  explicit PipelinePropertyBagKeys(IPrintPipelinePropertyBag* bag);
  virtual ~PipelinePropertyBagKeys();

  virtual void SetPageValue(LONG jobId, LONG pageIndex, LONG side);
  // The page's CardSide; 0 when the record cannot be read.
  virtual LONG GetPageValue(LONG jobId, LONG pageIndex);
  // The zero-based card of the last page; -1 when pages 0 to lastPageIndex start no card.
  virtual LONG CountPages(LONG jobId, LONG lastPageIndex);
  virtual void SetFixedPageCount(LONG jobId, LONG count);
  virtual LONG GetFixedPageCount(LONG jobId);
  virtual void SetJobError(LONG jobId);
  virtual bool GetJobError(LONG jobId);
  // New BSTRs the caller frees.
  virtual BSTR MakePageKey(LONG jobId, LONG pageIndex);
  virtual BSTR MakeFixedPageCountKey(LONG jobId);
  virtual BSTR MakeJobErrorKey(LONG jobId);

 protected:
  // Adds the record (replacing one of the same key), then lists the key; a refused write is
  // traced and its HRESULT thrown.
  void StoreRecord(LONG jobId, BSTR key, const VARIANT& value);
  // S_OK with the value converted to a 32-bit integer, else a failure (the value is left).
  HRESULT ReadInt32(BSTR key, LONG& value);

  CComPtr<IPrintPipelinePropertyBag> _bag;
};

class KPanelMaskRecord {
 public:
  explicit KPanelMaskRecord(IPrintPipelinePropertyBag* bag);
  virtual ~KPanelMaskRecord();
  virtual BSTR MakeKPanelMaskKey(LONG jobId, LONG cardIndex);
  // The card's mask text into `text` (a null BSTR gives an empty text); false and `text` left as
  // it was when the record cannot be read.
  bool ReadKPanelMaskText(LONG jobId, LONG cardIndex, std::u16string& text);
  // Stores the card's mask text (VT_BSTR) and lists the key; a refused write is traced and its
  // HRESULT thrown, as for every record.
  void Write(LONG jobId, LONG cardIndex, const std::u16string& text);

 private:
  CComPtr<IPrintPipelinePropertyBag> _bag;
};

// Key builders of the card's and the job's other records, shared by their writers (the
// page-preparation filter) and their readers. Each returns a new BSTR the caller frees; a key
// that cannot be allocated throws E_OUTOFMEMORY as a plain HRESULT.
// "emboss_%08d_%08d": the card's emboss lines.
BSTR MakeEmbossKey(ULONG jobId, LONG cardIndex);
// "MagStripe_%08d_%08d_%02d": one track (1 to 3 primary stripe, 4 secondary stripe) of the card.
BSTR MakeMagStripeKey(ULONG jobId, LONG cardIndex, LONG track);
// "%s_%08d": a record of the whole job ("InputHopperEscape", "ImageOrigin", "ImageOriginPageSizeDTC").
BSTR MakeJobRecordKey(BSTR recordName, LONG jobId);
// "%s_%s_%08d_%08d": a record of one card with an item word ("ImpresserEscape" with "impresser" or
// a location, "laminator" with a station or "debow"; "LaminatorImpresserEscape" and the
// retransfer passes with an empty word, which gives their "%s__%08d_%08d").
BSTR MakeCardItemKey(BSTR recordName, const WCHAR* item, LONG jobId, LONG cardIndex);

// Whether a record stored as text counts as the number it spells ("1234").
enum class BagText { Refused, Parsed };

// Reads a record as a 32-bit integer: S_OK only when the bag holds it and its value converts
// (VT_I2, VT_I4, VT_UI4, VT_BOOL, ... ; an interface or an array does not, nor a text unless
// `text` is Parsed). The value is left alone on failure.
HRESULT ReadBagInt32(IPrintPipelinePropertyBag* bag, const WCHAR* key, LONG& value, BagText text = BagText::Refused);
// The same in the unsigned range (a negative value does not convert).
HRESULT ReadBagUInt32(IPrintPipelinePropertyBag* bag, const WCHAR* key, ULONG& value, BagText text = BagText::Refused);

// Adds a record, replacing one under the same key (E_INVALIDARG from the bag: delete, add again).
HRESULT AddOrReplaceProperty(IPrintPipelinePropertyBag* bag, const WCHAR* key, const VARIANT& value);

// Adds or replaces the record, then lists its key in the job's clean-up list; a refused write is
// traced with the key and its HRESULT thrown as a plain HRESULT.
void StoreBagRecord(IPrintPipelinePropertyBag* bag, LONG jobId, const WCHAR* key, const VARIANT& value);
