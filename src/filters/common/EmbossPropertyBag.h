// A card's emboss lines: the record value the page-preparation filter stores per card (a byte
// array of 262-byte lines), and the emboss document the renderer sends in the card archive as
// "Emboss.xml".
//
// One line, little-endian, no gaps: font (signed 16-bit), horizontal and vertical position
// (signed 16-bit each), then the text as 128 UTF-16 units, terminated by a null unit when it is
// shorter.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "com/SafeArray.h"
#include "com/Variant.h"
#include "xps/filterpipeline.h"

constexpr std::size_t kEmbossLineBytes = 262;
constexpr std::size_t kEmbossTextUnits = 128;

struct EmbossLineRecord {
  SHORT font = 0;
  SHORT horz = 0;
  SHORT vert = 0;
  std::array<char16_t, kEmbossTextUnits> text{};

  // The text up to its terminator, or all 128 units when the record holds none.
  std::u16string Text() const;
};

using EmbossLines = std::vector<EmbossLineRecord>;

// The lines of a record value: E_INVALIDARG unless it holds a byte array (VT_ARRAY | VT_UI1 of
// element type VT_UI1); a trailing partial line is ignored. The value stays the caller's.
HRESULT EmbossLinesFromVariant(const VARIANT& value, EmbossLines* lines);

// The lines of a locked one-dimensional byte array, which it unlocks and destroys. A failing
// bound query or an element outside the bounds throws QZV::hr_error.
EmbossLines ReadEmbossLines(SAFEARRAY* lockedArray);

// The record value of the lines: a VT_ARRAY | VT_UI1 VARIANT of 262 bytes per line, lower bound
// 0. E_OUTOFMEMORY when the array cannot be made.
HRESULT EmbossLinesToVariant(const EmbossLines& lines, VARIANT* value);

// The emboss document of the lines, one line of text (empty for no lines). The text is written
// as character data ("&", "<" and ">" escaped); characters that XML cannot carry (controls other
// than tab, line feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF) are left out,
// with a warning trace.
std::u16string WriteEmbossXml(const EmbossLines& lines);

// The text without the characters XML cannot carry (controls other than tab and line ends,
// unpaired surrogates, U+FFFE and U+FFFF); counts in *dropped what it left out. The emboss and
// magnetic-stripe documents carry their texts through it.
std::u16string XmlCarriableText(const std::u16string& text, int* dropped);

// True when the text loads as an XML document and nothing but the missing schema stops its
// validation. Takes the text over and frees it.
bool IsWellFormedXml(BSTR text);

// The card's emboss record in the job's property bag ("emboss_%08d_%08d", job and card index;
// MakeEmbossKey). Bag failures other than "not found" throw QZV::hr_error.
class EmbossPropertyBag {
 public:
  explicit EmbossPropertyBag(IPrintPipelinePropertyBag* bag);
  virtual ~EmbossPropertyBag();

  // True when the card has a record (the bag answers S_OK for its key).
  bool HasCardEmboss(ULONG jobId, LONG cardIndex);
  // The card's lines; empty when it has no record or a record that is no byte array (traced).
  EmbossLines ReadCardEmbossLines(ULONG jobId, LONG cardIndex);
  // Adds the line at the end of the card's record (replacing the record) and lists the key in the
  // job's clean-up list.
  void AppendEmbossLine(ULONG jobId, LONG cardIndex, const EmbossLineRecord& line);
  // True when a line of the card has font 1 or 2.
  bool HasFontOneOrTwoLines(ULONG jobId, LONG cardIndex);
  // The card's emboss document in UTF-8; empty when the card has no line.
  std::string GetCardEmbossXml(ULONG jobId, LONG cardIndex);

 private:
  CComPtr<IPrintPipelinePropertyBag> _bag;
};
