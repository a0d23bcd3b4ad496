// The job's printer-escape records in the property bag: the input hopper and the image origin of
// the job, and the impresser, laminator-impresser, laminator and retransfer-pass records of each
// card. The page-preparation filter writes them as it finds the escapes (one key builder and one
// value layout per record, in PipelinePropertyBagKeys and here); the renderer reads them at each
// card and lets a record that is present take the place of the ticket's value.
//
// Reading one record: S_OK gives the value as the record's width (16 or 32 bits) and true; not
// found, another success code, or a value that is no integer (traced) give false; any other
// failure of the bag is traced and its HRESULT thrown as a plain integer.
#pragma once

#include <string>

#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "filters/common/LaminationPrintTicketHandler.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "xps/filterpipeline.h"

// The impresser action and its three locations.
struct ImpresserSettings {
  LONG action = 0;
  LONG location1 = 0;
  LONG location2 = 0;
  LONG location3 = 0;
};

// "InputHopperEscape_%08d" (job), VT_I2: the input hopper chosen by escape.
class InputHopperEscapeProperty {
 public:
  explicit InputHopperEscapeProperty(IPrintPipelinePropertyBag* bag);
  virtual ~InputHopperEscapeProperty() = default;
  virtual BSTR MakeKey(LONG jobId);
  bool Read(LONG jobId, SHORT* hopper);
  void Write(LONG jobId, SHORT hopper);

 private:
  CComPtr<IPrintPipelinePropertyBag> _bag;
};

// "ImpresserEscape_<word>_%08d_%08d" (job, card; word "impresser" or "impresserLocation1" to 3)
// and "LaminatorImpresserEscape__%08d_%08d", VT_I4.
class ImpresserEscapeProperty {
 public:
  explicit ImpresserEscapeProperty(IPrintPipelinePropertyBag* bag);
  virtual ~ImpresserEscapeProperty();
  virtual BSTR MakeKey(BSTR recordName, const WCHAR* word, LONG jobId, LONG cardIndex);
  // With `impresser` the "ImpresserEscape" record of the word, else "LaminatorImpresserEscape"
  // (the word is not used).
  bool ReadOne(bool impresser, LONG jobId, LONG cardIndex, const WCHAR* word, LONG* value);
  void WriteOne(bool impresser, LONG jobId, LONG cardIndex, const WCHAR* word, LONG value);

 private:
  CComPtr<IPrintPipelinePropertyBag> _bag;
};

// Fills `settings` from the card's impresser records over `defaultAction` (the ticket's option):
// with `impresser` an action of 1 or 2 is stored and each location record of 1 to 3 replaces its
// location, any other action zeroes all four; without it the "LaminatorImpresserEscape" record
// (when present) replaces the action, which is kept when 1 or 2 and else 0, the locations
// untouched. Always true.
bool ReadImpresserKeys(IPrintPipelinePropertyBag* bag, bool impresser, LONG jobId, LONG cardIndex, LONG defaultAction,
                       ImpresserSettings* settings);

// "laminator_station1/station2/debow_%08d_%08d" (job, card), VT_I4: true and the three values
// when the "station1" record exists, else false with the values left.
bool LaminatorEscapeProperty(IPrintPipelinePropertyBag* bag, LONG jobId, LONG cardIndex, LaminationSettings* settings);
void WriteLaminatorEscape(IPrintPipelinePropertyBag* bag, LONG jobId, LONG cardIndex,
                          const LaminationSettings& settings);

// "RetransferPassesFront__%08d_%08d" or "RetransferPassesBack__..." (job, card), VT_I4: true and
// the side's value when it exists, else both values 0 and false.
bool RetransferPassesProperty(IPrintPipelinePropertyBag* bag, LONG jobId, LONG cardIndex, bool front,
                              RetransferPassSettings* settings);
void WriteRetransferPasses(IPrintPipelinePropertyBag* bag, LONG jobId, LONG cardIndex, bool front, LONG passes);

// "ImageOrigin_%08d" (job), VT_I2, and "ImageOriginPageSizeDTC_%08d" (job), VT_BOOL: the flag is
// true only for the value -1 (VARIANT_TRUE).
class ImageOriginProperty {
 public:
  explicit ImageOriginProperty(IPrintPipelinePropertyBag* bag);
  virtual ~ImageOriginProperty() = default;
  virtual BSTR MakeImageOriginKey(LONG jobId);
  BSTR MakePageSizeDtcKey(LONG jobId);
  bool ReadImageOrigin(LONG jobId, SHORT* origin);
  bool ReadPageSizeDtc(LONG jobId, bool* pageSizeDtc);
  void WriteImageOrigin(LONG jobId, SHORT origin);
  void WritePageSizeDtc(LONG jobId, bool pageSizeDtc);

 private:
  CComPtr<IPrintPipelinePropertyBag> _bag;
};

// The page flags of each fixed document, which page preparation writes for every page from its
// document's ticket and the separator and renderer read for the page's document:
// "<flag>_%d_%08d" (flag name, job, zero-based document index in the job), VT_I2 1 or 0. Keyed by
// the document, so a later filter that runs behind on another thread reads the value of its own
// page's document.
inline constexpr char16_t kPrintBlackImagePixelsFlag[] = u"PrintBlackImagePixels";
inline constexpr char16_t kPrintBlack1BppFlag[] = u"PrintBlack_1BPP";
inline constexpr char16_t kPageApplyTopcoatToTextAndGraphicsOnlyFlag[] = u"PageApplyTopcoatToTextAndGraphicsOnly";

class PagePrintFlagsRecord {
 public:
  explicit PagePrintFlagsRecord(IPrintPipelinePropertyBag* bag);
  virtual ~PagePrintFlagsRecord() = default;
  static std::u16string MakeKey(const WCHAR* flagName, LONG jobId, LONG documentIndex);
  void Write(const WCHAR* flagName, LONG jobId, LONG documentIndex, SHORT value);
  // True with the value when stored; false when absent or no number; a failing bag is thrown.
  bool Read(const WCHAR* flagName, LONG jobId, LONG documentIndex, LONG* value);

 private:
  CComPtr<IPrintPipelinePropertyBag> _bag;
};
