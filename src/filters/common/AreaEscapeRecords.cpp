/*
 * Turns the escape text of a print job into lists of rectangles, keeps them in the pipeline's
 * property bag and turns them back into XPS Path markup. ParseAreaList makes the list, a record's
 * Write appends it under a key made from job and page, and ReadMarkup reads it again and writes
 * one Path per area. Both record classes share the same storage helpers and the same flat float
 * array; they differ in their keys, in the shift that blocking areas can get, and in how colour
 * and stroke are chosen. Bad text gives an empty list, while a stored value of the wrong type
 * throws an HRESULT.
 */
#include "filters/common/AreaEscapeRecords.h"

#include "com/SafeArray.h"
#include "com/Variant.h"
#include "common/text/DecimalText.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/WinError.h"

namespace {

constexpr HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
// An area is stored as top, left, width, height and rounded. ToFloats and AreaAt must keep this
// same order.
constexpr std::size_t kFloatsPerArea = 5;
// The same type is written by AppendAreas and demanded by ReadAreaArray, so a change here makes
// the two disagree with values already in the bag.
constexpr VARTYPE kAreaArrayType = VT_ARRAY | VT_R4;

// Besides the ASCII blanks this takes the no-break space and the ideographic space.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x00A0 || c == 0x3000; }

std::u16string Trim(const std::u16string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The non-empty pieces of the text between separators.
std::vector<std::u16string> Split(const std::u16string& text, const std::u16string& separator) {
  std::vector<std::u16string> pieces;
  std::size_t start = 0;
  // The start may equal the length when the text ends with a separator; that last round finds
  // nothing and ends the loop. The separator must not be empty, or start would never advance.
  while (start <= text.size()) {
    const std::size_t at = text.find(separator, start);
    const std::size_t end = at == std::u16string::npos ? text.size() : at;
    if (end > start) pieces.push_back(text.substr(start, end - start));
    if (at == std::u16string::npos) break;
    start = at + separator.size();
  }
  return pieces;
}

// Reads the values in the order top, left, width, height. On failure the area may be partly
// filled, so the caller must drop it.
bool ParseArea(const std::vector<std::u16string>& tokens, AreaRecord* area) {
  if (tokens.size() != 4 && tokens.size() != 5) {
    TRACE_WARNING("an escape area has %u values instead of four or five", static_cast<unsigned>(tokens.size()));
    return false;
  }
  float* fields[] = {&area->top, &area->left, &area->width, &area->height};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!ParseLeadingFloat(tokens[i], fields[i])) {
      TRACE_WARNING(u"an escape area value is no number: %s", tokens[i].c_str());
      return false;
    }
  }
  // Only an exact "R" rounds the corners; another fifth value is accepted and gives square ones.
  area->rounded = tokens.size() == 5 && tokens[4] == u"R" ? 1.0f : 0.0f;
  return true;
}

std::u16string Text(float value) { return FormatFixed(value, 2); }

// The four corners' path data of the rectangle.
std::u16string PathData(float x0, float y0, float x1, float y1) {
  // The outline runs from the top left corner to the top right, bottom right and bottom left, and
  // Z closes it.
  return u"M " + Text(x0) + u"," + Text(y0) + u" L " + Text(x1) + u"," + Text(y0) + u" L " + Text(x1) + u"," +
         Text(y1) + u" L " + Text(x0) + u"," + Text(y1) + u" Z";
}

// XPS counts in 1/96 inch and an inch has 25.4 mm, so 25.4 mm become 96 units.
float ToXpsUnits(float millimetres) { return millimetres / 25.4f * 96.0f; }

std::vector<float> ToFloats(const AreaList& areas) {
  std::vector<float> values;
  values.reserve(areas.size() * kFloatsPerArea);
  for (const AreaRecord& a : areas) values.insert(values.end(), {a.top, a.left, a.width, a.height, a.rounded});
  return values;
}

AreaRecord AreaAt(const std::vector<float>& values, std::size_t index) {
  const float* v = values.data() + index * kFloatsPerArea;
  return AreaRecord{v[0], v[1], v[2], v[3], v[4]};
}

// Appends the areas to those stored under the key and stores the whole array again.
void AppendAreas(IPrintPipelinePropertyBag* bag, LONG jobId, const std::u16string& key,
                 const std::vector<float>& added) {
  // The stored areas are read first and written back with the new ones behind them, so repeated
  // writes for a page add up instead of replacing each other.
  std::vector<float> values = ReadAreaArray(bag, key.c_str());
  // Appending to a broken array would shift the fields of each area added after it.
  if (values.size() % kFloatsPerArea != 0) {
    TRACE_ERROR(u"%s holds %u values, no whole areas", key.c_str(), static_cast<unsigned>(values.size()));
    throw kInvalidData;
  }
  values.insert(values.end(), added.begin(), added.end());
  SAFEARRAY* array = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  if (!array) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    // No VARIANT owns the array yet, so it must be destroyed by hand here.
    SafeArrayDestroy(array);
    throw static_cast<HRESULT>(E_FAIL);
  }
  std::copy(values.begin(), values.end(), static_cast<float*>(data));
  // The lock must be released before the array is passed on, because a locked SAFEARRAY cannot be
  // destroyed.
  SafeArrayUnaccessData(array);
  VARIANT value;
  VariantInit(&value);
  value.vt = kAreaArrayType;
  // From here on the VARIANT owns the array, and VariantClear frees it both after a normal store
  // and when the store throws.
  value.parray = array;
  try {
    StoreBagRecord(bag, jobId, key.c_str(), value);
  } catch (...) {
    VariantClear(&value);
    throw;
  }
  VariantClear(&value);
}

// Tells only whether the key can be read; neither the type nor the content of the value is
// checked.
bool HasKey(IPrintPipelinePropertyBag* bag, const std::u16string& key) {
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = bag->GetProperty(key.c_str(), &value);
  VariantClear(&value);
  return hr == S_OK;
}

}  // namespace

// Stands for a code given without areas. Because the list then holds one entry, Write still stores
// a record and Exists reports it.
AreaRecord NoArea() { return AreaRecord{-1, -1, 0, 0, 0}; }

// With code "AB" and the text "AB10 5 20 15 R;1 2 3 4" this gives two areas: top 10, left 5, width
// 20, height 15, rounded, and then 1, 2, 3, 4 with square corners.
AreaList ParseAreaList(const std::u16string& codeText, const std::u16string& separatorText,
                       const std::u16string& text) {
  const std::u16string code = Trim(codeText);
  std::u16string separator = Trim(separatorText);
  // The fallback also keeps an empty separator away from Split.
  if (separator.empty()) separator = u"?";
  if (code.empty()) return {};
  AreaList areas;
  for (const std::u16string& rawPiece : Split(text, separator)) {
    std::u16string piece = Trim(rawPiece);
    if (piece.empty()) continue;
    // One piece with another beginning rejects the whole text, including areas already read from
    // earlier pieces.
    if (piece.compare(0, code.size(), code) != 0) {
      TRACE_VERBOSE(u"an escape item does not begin with %s", code.c_str());
      return {};
    }
    // Removes the code wherever it occurs, so it may be repeated before later areas, as in "AB1 2
    // 3 4;AB5 6 7 8". The search goes on at the same place because the rest has moved up.
    for (std::size_t at = piece.find(code); at != std::u16string::npos; at = piece.find(code, at))
      piece.erase(at, code.size());
    // A piece with nothing but the code ends the parsing, and the marker replaces any areas
    // collected so far.
    if (Trim(piece).empty()) return {NoArea()};
    for (const std::u16string& areaText : Split(piece, u";")) {
      const std::vector<std::u16string> tokens = Split(areaText, u" ");
      // Skips a stretch of spaces between two semicolons, which would otherwise count as an area
      // with no values.
      if (tokens.empty()) continue;
      AreaRecord area;
      // One malformed area discards the list, so a job never gets only part of its areas.
      if (!ParseArea(tokens, &area)) return {};
      areas.push_back(area);
    }
  }
  return areas;
}

std::vector<float> ReadAreaArray(IPrintPipelinePropertyBag* bag, const WCHAR* key) {
  if (!bag) throw static_cast<HRESULT>(E_POINTER);
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = bag->GetProperty(key, &value);
  // A missing key is the normal case of a page without areas and gives an empty list; other
  // failures throw.
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) return {};
  if (FAILED(hr)) {
    VariantClear(&value);
    TRACE_ERROR(u"%s cannot be read (0x%08X)", key, static_cast<unsigned>(hr));
    throw hr;
  }
  if (value.vt != kAreaArrayType || !value.parray || SafeArrayGetDim(value.parray) != 1) {
    TRACE_ERROR(u"%s is no area list (type 0x%04X)", key, static_cast<unsigned>(value.vt));
    VariantClear(&value);
    throw kInvalidData;
  }
  // These starting values describe an empty array, so nothing is read if the bounds cannot be
  // fetched.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(value.parray, 1, &low);
  SafeArrayGetUBound(value.parray, 1, &high);
  std::vector<float> values;
  void* data = nullptr;
  if (high >= low && SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
    const float* first = static_cast<const float*>(data);
    // The upper bound is inclusive, hence the added 1: bounds 0 and 9 mean ten floats, or two
    // areas.
    values.assign(first, first + (high - low + 1));
    SafeArrayUnaccessData(value.parray);
  }
  VariantClear(&value);
  return values;
}

BlockingEscapesRecord::BlockingEscapesRecord(IPrintPipelinePropertyBag* bag) : _bag(bag) {}
BlockingEscapesRecord::~BlockingEscapesRecord() = default;

// Job 7 and page 2 give "BlockingEscapes_00000007_00000002".
std::u16string BlockingEscapesRecord::MakeKey(LONG jobId, LONG pageIndex) {
  return win32::FormatWide(u"%s_%08d_%08d", u"BlockingEscapes", jobId, pageIndex);
}

void BlockingEscapesRecord::Write(LONG jobId, LONG pageIndex, const AreaList& areas, LONG printEngine,
                                  bool cardSizeFlag) {
  if (areas.empty()) return;
  AreaList placed = areas;
  // The shift is made once, on a copy and before storing, so readers get the final positions and
  // must not shift again.
  if (printEngine == 1 && !cardSizeFlag) {
    for (AreaRecord& area : placed) {
      area.top += 1.43933f;
      // An area at the left edge stays there and grows instead, so its right edge still moves by
      // the same amount: left 0, width 10 ends at 11.651, and left 5, width 10 runs from 6.651 to
      // 16.651.
      if (area.left != 0)
        area.left += 1.651f;
      else
        area.width += 1.651f;
    }
  }
  AppendAreas(_bag, jobId, MakeKey(jobId, pageIndex), ToFloats(placed));
}

std::vector<float> BlockingEscapesRecord::ReadAreas(LONG jobId, LONG pageIndex) {
  return ReadAreaArray(_bag, MakeKey(jobId, pageIndex).c_str());
}

bool BlockingEscapesRecord::Exists(LONG jobId, LONG pageIndex) { return HasKey(_bag, MakeKey(jobId, pageIndex)); }

// A failed delete is only logged; the caller does not learn of it.
void BlockingEscapesRecord::Delete(LONG jobId, LONG pageIndex) {
  const std::u16string key = MakeKey(jobId, pageIndex);
  const HRESULT hr = _bag->DeleteProperty(key.c_str());
  if (FAILED(hr)) TRACE_WARNING(u"%s cannot be deleted (0x%08X)", key.c_str(), static_cast<unsigned>(hr));
}

std::u16string BlockingEscapesRecord::ReadMarkup(LONG jobId, LONG pageIndex, int strokeThickness,
                                                 const std::u16string& color) {
  const std::vector<float> values = ReadAreas(jobId, pageIndex);
  // A broken count yields no markup at all instead of areas read from the wrong offsets.
  if (values.size() % kFloatsPerArea != 0) {
    TRACE_ERROR("the blocking areas of page %d hold %u values, no whole areas", static_cast<int>(pageIndex),
                static_cast<unsigned>(values.size()));
    return {};
  }
  std::u16string markup;
  for (std::size_t i = 0; i < values.size() / kFloatsPerArea; ++i)
    markup += ToPathMarkup(AreaAt(values, i), color, strokeThickness) + u"\n";
  return markup;
}

// Top 10, left 5, width 20, height 15 gives x from 18.90 to 94.49 and y from 37.80 to 94.49,
// before any rounding.
std::u16string BlockingEscapesRecord::ToPathMarkup(const AreaRecord& area, const std::u16string& color,
                                                   int strokeThickness) {
  float x0 = ToXpsUnits(area.left), x1 = ToXpsUnits(area.left + area.width);
  float y0 = ToXpsUnits(area.top), y1 = ToXpsUnits(area.top + area.height);
  const bool rounded = area.rounded == 1.0f;
  if (rounded) {
    // Half of a stroke lies outside its path. Pulling each edge in by 5 and drawing a stroke of 10
    // brings the outer edge back to the requested rectangle, and the round line join shapes the
    // corners. The caller's thickness is overridden for this.
    x0 += 5, y0 += 5, x1 -= 5, y1 -= 5;
    strokeThickness = 10;
  }
  const std::u16string data = PathData(x0, y0, x1, y1);
  // Without a stroke the fill alone covers the exact rectangle; with one, a square area grows by
  // half the thickness on each side.
  if (strokeThickness == 0 && !rounded)
    return u"<Path Data=\"" + data + u"\">\n  <Path.Fill>\n  <SolidColorBrush Color=\"" + color +
           u"\"/>\n  </Path.Fill>\n</Path>\n";
  std::u16string markup = u"<Path StrokeThickness=\"" + win32::FormatWide(u"%d", strokeThickness) + u"\"";
  if (rounded) markup += u" StrokeLineJoin=\"Round\"";
  markup += u" Data=\"" + data + u"\">\n";
  markup += u"  <Path.Fill>\n  <SolidColorBrush Color=\"" + color + u"\"/>\n  </Path.Fill>\n";
  markup += u"  <Path.Stroke>\n  <SolidColorBrush Color=\"" + color + u"\"/>\n  </Path.Stroke>\n";
  markup += u"</Path>\n";
  return markup;
}

TopcoatEscapesRecord::TopcoatEscapesRecord(IPrintPipelinePropertyBag* bag) : _bag(bag) {}
TopcoatEscapesRecord::~TopcoatEscapesRecord() = default;

// The code is part of the key, so the remove and the apply list of one page are kept apart.
std::u16string TopcoatEscapesRecord::MakeKey(LONG jobId, LONG pageIndex, const std::u16string& code) {
  return win32::FormatWide(u"%s_%s_%08d_%08d", u"TopcoatEscapes", code.c_str(), jobId, pageIndex);
}

// Unlike blocking areas, these are stored just as they were parsed, without a shift.
void TopcoatEscapesRecord::Write(LONG jobId, LONG pageIndex, const std::u16string& code, const AreaList& areas) {
  if (areas.empty()) return;
  AppendAreas(_bag, jobId, MakeKey(jobId, pageIndex, code), ToFloats(areas));
}

std::vector<float> TopcoatEscapesRecord::ReadAreas(LONG jobId, LONG pageIndex, const std::u16string& code) {
  return ReadAreaArray(_bag, MakeKey(jobId, pageIndex, code).c_str());
}

bool TopcoatEscapesRecord::Exists(LONG jobId, LONG pageIndex) {
  return HasKey(_bag, MakeKey(jobId, pageIndex, kTopcoatRemoveCode)) ||
         HasKey(_bag, MakeKey(jobId, pageIndex, kTopcoatApplyCode));
}

// The remove list wins: the apply list is read only when the remove list is empty. If both are
// empty, the markup is empty and the flag is false.
std::u16string TopcoatEscapesRecord::ReadMarkup(LONG jobId, LONG pageIndex, bool* removeList) {
  std::vector<float> values = ReadAreas(jobId, pageIndex, kTopcoatRemoveCode);
  std::u16string code = kTopcoatRemoveCode;
  bool remove = true;
  if (values.empty()) {
    values = ReadAreas(jobId, pageIndex, kTopcoatApplyCode);
    code = kTopcoatApplyCode;
    remove = false;
  }
  // Set before the count is checked, so the caller gets the flag even when no markup follows; the
  // pointer may be null.
  if (removeList) *removeList = remove;
  if (values.size() % kFloatsPerArea != 0) {
    TRACE_ERROR(u"the %s areas of page %d hold %u values, no whole areas", code.c_str(), static_cast<int>(pageIndex),
                static_cast<unsigned>(values.size()));
    return {};
  }
  std::u16string markup;
  for (std::size_t i = 0; i < values.size() / kFloatsPerArea; ++i) markup += ToPathMarkup(AreaAt(values, i), code);
  return markup;
}

// Areas of the apply code are painted black and others white. The corners stay square, since the
// rounded value is not used for topcoat.
std::u16string TopcoatEscapesRecord::ToPathMarkup(const AreaRecord& area, const std::u16string& code) {
  const float x0 = ToXpsUnits(area.left), x1 = ToXpsUnits(area.left + area.width);
  const float y0 = ToXpsUnits(area.top), y1 = ToXpsUnits(area.top + area.height);
  const std::u16string color = code == kTopcoatApplyCode ? u"#FF000000" : u"#FFFFFFFF";
  return u"<Path Data=\"" + PathData(x0, y0, x1, y1) + u"\">\n  <Path.Fill>\n  <SolidColorBrush Color=\"" + color +
         u"\"/>\n  </Path.Fill>\n</Path>\n";
}
