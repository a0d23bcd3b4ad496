// The magnetic-stripe fonts of one page: text set in one of the driver's magnetic-stripe fonts
// is the data of that font's track. A font part is recognised by a face name held in its bytes
// as UTF-16LE, at any byte offset.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "xps/filterpipeline.h"

// Font kind 0 to 3 (track kind + 1; kind 3 the JIS track) and its face names.
struct MagStripeFaceName {
  LONG kind;
  const char16_t* names[2];
};
const MagStripeFaceName* MagStripeFaceNames(std::size_t* rows);

// True when the name's UTF-16 bytes, little- or big-endian (as a TrueType name table holds its
// Windows names), occur in the bytes, starting at any offset.
bool ContainsFaceName(std::u16string_view name, std::string_view bytes);
// The kind of the first face name (kind 0 first) the font's bytes hold; -1 for none.
LONG FontKindOfBytes(std::string_view bytes);

class MagStripeFontResources {
 public:
  // Font parts larger than this are not examined (traced); the page goes on.
  static constexpr std::size_t kMaxFontBytes = 64u << 20;

  // The kind found for each font part examined so far in the job (-1 for no magnetic-stripe
  // font), by part name: a part's name names one content within a job, so each font is read and
  // searched once however many pages use it.
  using FontKindCache = std::map<std::u16string, LONG>;

  // Rebuilds FontTrackMap from the page's related font parts. A failing iterator, part query
  // (other than E_NOINTERFACE), stream or read is returned. With a cache, parts it knows are not
  // read again and parts read are entered.
  HRESULT ExamineFontParts(IFixedPage* page, FontKindCache* cache = nullptr);
  // The track (kind + 1) of the font part the page's FontUri names (resolved against the page's
  // part name), and its kind; 0 for a font that is no magnetic-stripe font.
  LONG TrackOfFont(const std::u16string& fontUri, LONG* kind) const;
  // Adds one part's entry (the part name as the iterator gives it).
  void AddFont(const std::u16string& partName, std::string_view bytes);

  std::map<std::u16string, LONG> FontTrackMap;
  std::u16string PageUri;
};
