// A card's magnetic-stripe tracks as the page-preparation filter stores them (one Base64 text per
// track: 1 to 3 on the primary stripe, 4 the secondary stripe's single track), and the stripe
// documents the renderer sends in the card archive as "MagStripe.xml" and
// "SecondaryMagStripe.xml".
#pragma once

#include <map>
#include <string>
#include <utility>

#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "xps/filterpipeline.h"

// Track number -> the track's Base64 text, in ascending track order.
using MagStripeTracks = std::map<LONG, std::u16string>;

// The first and last track a data test covers: selector 0 the primary stripe (1 to 3), 1 the
// secondary stripe (4 to 4), any other value every track (1 to 4).
std::pair<LONG, LONG> MagStripeTrackRange(LONG selector);

// The stripe document of the tracks: "<?xml version="1.0" encoding="utf-8"?>" and a "magstripe"
// element with one "track" element (its "number" attribute, one "base64Data" child holding the
// text) per track: for the primary document tracks 1 to 3 in ascending order, for the secondary
// document track 4 numbered 3. A failing document call throws QZV::hr_error. The caller owns the
// result.
BSTR WriteMagStripeXml(const MagStripeTracks& tracks, bool secondary);

// The card's tracks 1 to 4 that the bag holds ("MagStripe_%08d_%08d_%02d", MakeMagStripeKey). A
// record that is no text is left out (traced); a failing bag is traced and its HRESULT thrown as
// a plain integer.
MagStripeTracks ReadMagStripeTracks(IPrintPipelinePropertyBag* bag, ULONG jobId, LONG cardIndex);

// True when the bag answers S_OK for a track of the selector's range (MagStripeTrackRange); a
// failure counts as no data.
bool HasMagStripeData(IPrintPipelinePropertyBag* bag, ULONG jobId, LONG cardIndex, LONG selector);

// The card's primary (tracks 1 to 3) or secondary (track 4) stripe document. The caller owns it.
BSTR BuildMagStripeXml(IPrintPipelinePropertyBag* bag, ULONG jobId, LONG cardIndex, bool secondary);

// One track's data as an escape or a magnetic-stripe font gives it: the track (1 to 4), the text,
// whether the text is Base64 of raw bytes, and the encoding (3 JIS, anything else plain text).
struct MagStripeTrackRequest {
  LONG track = 0;
  std::u16string text;
  bool binary = false;
  LONG encoding = 0;
};

// Shift-JIS bytes as 7-bit JIS with shift codes (SO/SI around half-width katakana, ESC SO /
// ESC SI around double-byte characters). False for a double-byte lead whose trail byte lies
// outside 0x40 to 0xFC.
bool ShiftJisToJis7(const std::string& shiftJis, std::string* jis);

// Writes a card's tracks ("MagStripe_%08d_%08d_%02d", VT_BSTR of the Base64 text), appending new
// bytes after those stored for the same card and track.
class MagStripeRecord {
 public:
  explicit MagStripeRecord(IPrintPipelinePropertyBag* bag);
  virtual ~MagStripeRecord();

  virtual BSTR MakeKey(ULONG jobId, LONG cardIndex, LONG track);
  // The track's bytes: track-1 text upper-cased (unless binary), JIS text through Shift-JIS and
  // ShiftJisToJis7, Base64 text decoded; trailing blanks beyond the track's length cut (76 bytes
  // on track 1, 69 for JIS), one trailing blank dropped on tracks 2 and 3; appended to what the
  // track holds. Data that would not convert or decode, or would take the track beyond 998
  // bytes, is not stored (traced at error level) and is no error to the caller. A failing bag
  // is raised as its HRESULT.
  void Write(ULONG jobId, LONG cardIndex, const MagStripeTrackRequest& request);

 private:
  CComPtr<IPrintPipelinePropertyBag> _bag;
};
