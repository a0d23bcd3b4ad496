// The printer escapes that applications print as text on a card page, and their parsers. The
// text examined is the UnicodeString of one Glyphs element; one run holds one escape. A text
// that does not fit an escape's syntax is no escape: the parser answers false and the text
// prints.
#pragma once

#include <cstdint>
#include <string>

#include "filters/common/EmbossPropertyBag.h"
#include "filters/common/MagStripeRecords.h"
#include "xps/filterpipeline.h"

// The magnetic-stripe escape prefixes in the order they are tried: track, prefix, end character
// (0 when the data runs to the end of the text), and whether the data is Base64.
struct MagStripeEscapeRow {
  LONG track;
  const char16_t* prefix;
  char16_t end;
  bool binary;
};
const MagStripeEscapeRow* MagStripeEscapeTable(std::size_t* rows);

// False when "MSDisable.INI" [Magstripe] disableMagstripeParsing is not 0 (read for every call;
// a missing file leaves parsing on).
bool MagStripeParsingEnabled();

// The track request of a magnetic-stripe escape: the first table row whose prefix the text holds
// (rows with an end character anywhere in the text, rows without one only at the start of the
// trimmed text, so ordinary text such as "approx. ~10 km" prints); the data up to the end
// character. False when no row applies.
bool FindMagStripeEscape(const std::u16string& text, MagStripeTrackRequest* request);
// Finds the escape and writes its track for the job's card; true when the text is an escape
// (also when its data is empty and nothing is stored).
bool ParseMagStripeEscape(const std::u16string& text, ULONG jobId, LONG cardIndex, IPrintPipelinePropertyBag* bag);

// "~EM%<font>;<horizontal>;<vertical>;<text>" (blanks allowed after the first two ";"). The
// numbers must fit the record's signed 16-bit fields (at most 32767) and the text 127
// characters; anything else is no escape (traced).
bool ParseEmbossEscape(const std::u16string& text, EmbossLineRecord* line);
// "~HS%<digit 0 to 6>?" after trimming.
bool ParseInputHopperEscape(const std::u16string& text, SHORT* hopper);
// "~KM%<name>[?]" after trimming (the code compared exactly); the name may be empty.
bool ParseKPanelMaskEscape(const std::u16string& text, std::u16string* name);

struct ImpresserRequest {
  LONG action = 0;  // 0 none, 1 front, 2 back
  LONG location1 = 0;
  LONG location2 = 0;
  LONG location3 = 0;
};
// Kind 0 "~IM%?" (impress) or "~IM%N?" (do not); kind 1 "~IT%<F|B>[1-3]?" or "~IT%?". Trimmed
// and upper-cased first.
bool ParseImpresserEscape(int kind, const std::u16string& text, ImpresserRequest* request);

struct LaminatorRequest {
  LONG station1 = 0;  // 0 Donotapply, 1 Side1, 2 Side2, 3 BothSides, 4 Side1twice
  LONG station2 = 0;
  LONG debow = 0;
};
// "~LM%" then items "L1<a>", "L2<a>" (each once) or "D", separated by ";" and closed by "?"
// (action letters N F B A T). Trimmed and upper-cased first.
bool ParseLaminatorEscape(const std::u16string& text, LaminatorRequest* request);

// "~RT%" then tokens XRF, XRB, XRF2, XRA, XRN and "?". Trimmed and upper-cased first.
bool ParseRetransferEscape(const std::u16string& text, LONG* frontPasses, LONG* backPasses);

// The text without white space at either end.
std::u16string TrimText(const std::u16string& text);
