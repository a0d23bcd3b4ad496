// The areas of the topcoat and blocking escapes: their text form, the records in which page
// preparation stores them per page, and the path markup the topcoat and blocking filters draw
// from them.
//
// "BlockingEscapes_%08d_%08d" (job, page) and "TopcoatEscapes_<code>_%08d_%08d" (code "~TA%" or
// "~TR%", job, page) hold VT_ARRAY | VT_R4 values, five floats per area (top, left, width,
// height, rounded), in millimetres on the page; a new escape appends its areas after those
// stored. A stored value of another type, or whose length is no multiple of five, is invalid data
// (0x8007000D) where it is appended to and gives no markup where it is read.
#pragma once

#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "xps/filterpipeline.h"

struct AreaRecord {
  float top = 0;
  float left = 0;
  float width = 0;
  float height = 0;
  float rounded = 0;  // 1.0 for rounded corners
};
using AreaList = std::vector<AreaRecord>;

// The area an escape without any area stands for: {-1, -1, 0, 0, 0}.
AreaRecord NoArea();

// The areas of an escape text: items separated by `separator` ("?" when empty after trimming),
// each beginning with `code`; an item holds areas separated by ";", an area four numbers and an
// optional "R". An item that is only the code gives NoArea() alone. Anything malformed (an item
// of another code, an area of other than four or five tokens, a token that begins with no finite
// decimal number) gives an empty list.
AreaList ParseAreaList(const std::u16string& code, const std::u16string& separator, const std::u16string& text);

// The escape codes of the topcoat areas.
inline constexpr char16_t kTopcoatApplyCode[] = u"~TA%";
inline constexpr char16_t kTopcoatRemoveCode[] = u"~TR%";
inline constexpr char16_t kBlockingCode[] = u"~PB%";

// The areas stored under a key: empty when absent; a value of another type or length raises
// 0x8007000D, another bag failure its HRESULT (thrown as a plain HRESULT).
std::vector<float> ReadAreaArray(IPrintPipelinePropertyBag* bag, const WCHAR* key);

class BlockingEscapesRecord {
 public:
  explicit BlockingEscapesRecord(IPrintPipelinePropertyBag* bag);
  virtual ~BlockingEscapesRecord();

  virtual std::u16string MakeKey(LONG jobId, LONG pageIndex);
  // Appends the areas (nothing for none). On a retransfer printer (engine 1) whose page is not
  // the card size, every area moves onto the larger retransfer image: top + 1.43933, and left +
  // 1.651 (an area on the left edge keeps it and grows by 1.651 instead).
  void Write(LONG jobId, LONG pageIndex, const AreaList& areas, LONG printEngine, bool cardSizeFlag);
  std::vector<float> ReadAreas(LONG jobId, LONG pageIndex);
  bool Exists(LONG jobId, LONG pageIndex);
  // Removes the page's record; a failure is only traced.
  void Delete(LONG jobId, LONG pageIndex);
  // One path per stored area (each followed by "\n"), in the colour given; empty when there is
  // none or the record is invalid (traced).
  std::u16string ReadMarkup(LONG jobId, LONG pageIndex, int strokeThickness, const std::u16string& color);
  static std::u16string ToPathMarkup(const AreaRecord& area, const std::u16string& color, int strokeThickness);

 private:
  CComPtr<IPrintPipelinePropertyBag> _bag;
};

class TopcoatEscapesRecord {
 public:
  explicit TopcoatEscapesRecord(IPrintPipelinePropertyBag* bag);
  virtual ~TopcoatEscapesRecord();

  virtual std::u16string MakeKey(LONG jobId, LONG pageIndex, const std::u16string& code);
  void Write(LONG jobId, LONG pageIndex, const std::u16string& code, const AreaList& areas);
  std::vector<float> ReadAreas(LONG jobId, LONG pageIndex, const std::u16string& code);
  // The "~TR%" record, or else the "~TA%" record, is present.
  bool Exists(LONG jobId, LONG pageIndex);
  // The remove areas in white when the page has any (and *removeList true), else the apply areas
  // in black (false). A list of an invalid length gives no paths (traced).
  std::u16string ReadMarkup(LONG jobId, LONG pageIndex, bool* removeList);
  static std::u16string ToPathMarkup(const AreaRecord& area, const std::u16string& code);

 private:
  CComPtr<IPrintPipelinePropertyBag> _bag;
};
