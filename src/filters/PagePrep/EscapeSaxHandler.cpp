/*
 * Copies a page's markup from SAX events to an output stream, leaving out each Glyphs element that
 * is a printer escape and recording its request in the property bag instead. startElement gathers
 * the attributes and offers them to the escape handlers; if one accepts, _skipDepth swallows the
 * element up to its matching end tag. Names of elements that are written go on _openElements, from
 * which endElement takes the closing tag, so the two must stay in step. The FixedPage element is
 * written too, with its Width and Height adjusted to the card.
 */
#include "EscapeSaxHandler.h"

#include <new>

#include "EscapeParsers.h"
#include "common/system/HrError.h"
#include "common/text/DecimalText.h"
#include "filters/common/AreaEscapeRecords.h"
#include "filters/common/EmbossPropertyBag.h"
#include "filters/common/FilterConstants.h"
#include "filters/common/JobEscapeRecords.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xps/ErrorInfo.h"

namespace {

// Caps how much of a size attribute is handed to the number parser.
constexpr std::size_t kSizeValueCharacters = 100;
// The card pair is an upper limit that a smaller page may stay below; the retransfer pair replaces
// whatever size the page states.
constexpr float kCardLongEdge = 324.16f;
constexpr float kCardShortEdge = 204.16f;
constexpr float kRetransferLongEdge = 336.0f;
constexpr float kRetransferShortEdge = 215.04f;

const std::u16string* Find(const EscapeSaxHandler::AttributeMap& attrs, const char16_t* name) {
  const auto it = attrs.find(name);
  return it == attrs.end() ? nullptr : &it->second;
}

// Returns a reference, so the fallback has to be a static string that outlives the call. Any other
// result lives only as long as the attribute map.
const std::u16string& TextOf(const EscapeSaxHandler::AttributeMap& attrs) {
  static const std::u16string none;
  const std::u16string* text = Find(attrs, u"UnicodeString");
  return text ? *text : none;
}

}  // namespace

// Call this only from inside a catch block: the bare throw needs a current exception and otherwise
// terminates the process.
HRESULT HresultOfCaughtException() noexcept {
  try {
    throw;
  } catch (HRESULT hr) {
    // A thrown success code would make the failed call look successful, so it becomes E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
  } catch (...) {
    return HresultFromCaughtException();
  }
}

EscapeSaxHandler::EscapeSaxHandler(IPrintWriteStream* output, IPrintPipelinePropertyBag* bag, ULONG jobId,
                                   LONG pageCounter, LONG cardIndex, const MagStripeFontResources& fonts,
                                   LONG printEngine, bool cardSizeFlag)
    : _output(output),
      _bag(bag),
      _jobId(jobId),
      _pageCounter(pageCounter),
      _cardIndex(cardIndex),
      _printEngine(printEngine),
      _fonts(fonts),
      _cardSizeFlag(cardSizeFlag) {}

EscapeSaxHandler::~EscapeSaxHandler() = default;

STDMETHODIMP EscapeSaxHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qNameLength,
                                            ISAXAttributes* attributes) {
  if (!qName) return E_POINTER;
  if (qNameLength <= 0) return E_INVALIDARG;
  // Inside a consumed element, children are only counted, neither examined nor written. A consumed
  // Glyphs with one child runs through depths 1, 2, 1, 0, and copying resumes after its own end
  // tag.
  if (_skipDepth > 0) {
    ++_skipDepth;
    return S_OK;
  }
  try {
    const std::u16string name(qName, static_cast<std::size_t>(qNameLength));
    if (name != u"Glyphs") return WriteStartTag(name, attributes);
    AttributeMap attrs;
    HRESULT hr = CollectAttributes(attributes, &attrs);
    if (FAILED(hr)) return hr;
    // Without this attribute the element is copied unchanged, even if its font is a
    // magnetic-stripe font.
    if (!Find(attrs, u"UnicodeString")) return WriteStartTag(name, attributes);
    if (ConsumedByAnEscape(attrs)) {
      // Nothing has been written or pushed for this element yet, so depth 1 is enough for
      // endElement to drop its end tag and leave the stack alone.
      _skipDepth = 1;
      return S_OK;
    }
    return WriteStartTag(name, attributes);
  } catch (...) {
    // Exceptions must not cross the COM interface to the SAX reader, so they leave as a failing
    // HRESULT.
    const HRESULT hr = HresultOfCaughtException();
    TRACE_ERROR("the page's escape handler failed: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
}

STDMETHODIMP EscapeSaxHandler::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qNameLength) {
  if (!qName) return E_POINTER;
  if (qNameLength <= 0) return E_INVALIDARG;
  if (_skipDepth > 0) {
    --_skipDepth;
    return S_OK;
  }
  // An end tag without a written start has no name to close; the check also keeps back() off an
  // empty vector.
  if (_openElements.empty()) return E_FAIL;
  try {
    const std::u16string name = std::move(_openElements.back());
    _openElements.pop_back();
    return WriteEndTag(name, _output);
  } catch (...) {
    return HresultOfCaughtException();
  }
}

// The first handler that accepts ends the chain, so an element yields one kind of record, and the
// order matters. The font handler takes any text set in a track font, so the handlers after it
// never see such a text. Handlers write to the bag as they accept; calling one just to test a text
// would leave a record behind.
bool EscapeSaxHandler::ConsumedByAnEscape(const AttributeMap& attrs) {
  return HandleMagStripeText(attrs) || HandleMagStripeFont(attrs) || HandleTopcoatEscape(attrs) ||
         HandleBlockingEscape(attrs) || HandleEmbossEscape(attrs) || HandleInputHopperEscape(attrs) ||
         HandleKPanelMaskEscape(attrs) || HandleImpresserEscape(attrs) || HandleImpresserLocationEscape(attrs) ||
         HandleLaminatorEscape(attrs) || HandleRetransferEscape(attrs);
}

HRESULT EscapeSaxHandler::WriteStartTag(const std::u16string& name, ISAXAttributes* attributes) {
  // Pushed for each element that is written, including FixedPage, so that endElement finds the
  // names in reverse order.
  _openElements.push_back(name);
  if (name != u"FixedPage") return ::WriteStartTag(name, attributes, _output);
  // The callback may change the value before it is written. It uses the attributes pointer, which
  // is good only during this startElement call.
  return ::WriteStartTag(name, attributes, _output,
                         [this, attributes](std::u16string_view qName, std::u16string& value) {
                           if (qName == u"Width") return RewritePageWidth(attributes, value);
                           if (qName == u"Height") return RewritePageHeight(attributes, value);
                           return S_OK;
                         });
}

HRESULT EscapeSaxHandler::CollectAttributes(ISAXAttributes* attributes, AttributeMap* attrs) {
  int count = 0;
  if (!attributes) return S_OK;
  HRESULT hr = attributes->getLength(&count);
  // The loop stops at the first failing call and that code is returned, so the caller never works
  // with a partly filled map as if it were complete.
  for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
    const WCHAR *uri = nullptr, *local = nullptr, *qName = nullptr, *value = nullptr;
    int uriLength = 0, localLength = 0, qLength = 0, valueLength = 0;
    hr = attributes->getName(i, &uri, &uriLength, &local, &localLength, &qName, &qLength);
    if (SUCCEEDED(hr)) hr = attributes->getValue(i, &value, &valueLength);
    // An empty value is still stored, so Find can tell an empty attribute from an absent one.
    if (SUCCEEDED(hr) && qName && qLength > 0)
      (*attrs)[std::u16string(qName, static_cast<std::size_t>(qLength))] =
          value && valueLength > 0 ? std::u16string(value, static_cast<std::size_t>(valueLength)) : std::u16string();
  }
  return hr;
}

HRESULT EscapeSaxHandler::RewritePageWidth(ISAXAttributes* attributes, std::u16string& value) {
  return RewritePageSize(attributes, true, value);
}

HRESULT EscapeSaxHandler::RewritePageHeight(ISAXAttributes* attributes, std::u16string& value) {
  return RewritePageSize(attributes, false, value);
}

// Reads the other dimension from the attributes, not from an already rewritten value, so both
// calls see the page as stated. For 400 by 330 the width is capped to 324.16 and the height to
// 204.16; judged against the capped width, the page would seem upright and the height would get
// the long edge.
HRESULT EscapeSaxHandler::RewritePageSize(ISAXAttributes* attributes, bool width, std::u16string& value) {
  if (_printEngine != 0 && _printEngine != 1) {
    TRACE_INFO("print engine %d: the page size stays as written", static_cast<int>(_printEngine));
    return S_OK;
  }
  if (!attributes) return E_POINTER;
  const std::u16string otherName = width ? u"Height" : u"Width";
  const WCHAR* other = nullptr;
  int otherLength = 0;
  HRESULT hr =
      attributes->getValueFromName(u"", 0, otherName.c_str(), static_cast<int>(otherName.size()), &other, &otherLength);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the FixedPage has no %s: 0x%08X", otherName.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  const std::size_t otherCount = other && otherLength > 0 ? static_cast<std::size_t>(otherLength) : 0;
  // The reader gives a pointer and a length, so the copy is bounded by that count and not by a
  // terminator; a null pointer pairs with a count of 0.
  const std::u16string otherText(other ? other : u"", std::min(otherCount, kSizeValueCharacters));
  float own = 0, otherValue = 0;
  if (!ParseLeadingFloat(value.substr(0, kSizeValueCharacters), &own) || !ParseLeadingFloat(otherText, &otherValue)) {
    TRACE_ERROR(u"the FixedPage size %s by %s is no number", width ? value.c_str() : otherText.c_str(),
                width ? otherText.c_str() : value.c_str());
    // The || above may have stopped at the first failure, so the own value is parsed again to
    // learn which one was bad. If both are, the own value is named.
    const bool ownFailed = !ParseLeadingFloat(value.substr(0, kSizeValueCharacters), &own);
    // True when the own value failed and is the width, or when the other value failed and the own
    // one is the height.
    const bool widthFailed = ownFailed == width;
    xps::SetThreadErrorText(std::string("the page ") + (widthFailed ? "width" : "height") + " \"" +
                            win32::Utf16ToUtf8(ownFailed ? value : otherText) + "\" is not a positive number");
    return E_FAIL;
  }
  const float w = width ? own : otherValue;
  const float h = width ? otherValue : own;
  if (_printEngine == 0 || _cardSizeFlag) {
    // The longer side gets the long edge as its limit, and a square page counts as upright. A
    // value within the limit keeps its original text: 300 by 200 passes unchanged.
    const float limit = width ? (h < w ? kCardLongEdge : kCardShortEdge) : (w > h ? kCardShortEdge : kCardLongEdge);
    if (own > limit) value = FormatFixed(limit, 6);
  } else {
    // Here the size is set even when the page is smaller: 300 by 180 becomes 336 by 215.04. A
    // square page counts as landscape in this branch.
    const bool portrait = h > w;
    value = FormatFixed(width ? (portrait ? kRetransferShortEdge : kRetransferLongEdge)
                              : (portrait ? kRetransferLongEdge : kRetransferShortEdge),
                        6);
  }
  return S_OK;
}

bool EscapeSaxHandler::HandleMagStripeText(const AttributeMap& attrs) {
  const std::u16string& text = TextOf(attrs);
  // The empty test comes first so that the INI file is read only when there is text to parse.
  // Switching parsing off affects this handler alone; HandleMagStripeFont still runs.
  if (text.empty() || !MagStripeParsingEnabled()) return false;
  return ParseMagStripeEscape(text, _jobId, _cardIndex, _bag);
}

bool EscapeSaxHandler::HandleMagStripeFont(const AttributeMap& attrs) {
  const std::u16string* fontUri = Find(attrs, u"FontUri");
  if (!fontUri) return false;
  LONG kind = 0;
  const LONG track = _fonts.TrackOfFont(*fontUri, &kind);
  // Track 0 means that the font is not a track font. For any other track the complete text becomes
  // the data, with no prefix or end character to strip.
  if (track == 0) return false;
  MagStripeRecord(_bag).Write(_jobId, _cardIndex, MagStripeTrackRequest{track, TextOf(attrs), false, kind});
  return true;
}

bool EscapeSaxHandler::HandleTopcoatEscape(const AttributeMap& attrs) {
  const std::u16string& text = TextOf(attrs);
  std::u16string code = kTopcoatApplyCode;
  AreaList areas = ParseAreaList(code, u"?", text);
  // The remove code is tried only when the apply code yields no area, so code always names the one
  // that produced the areas written below.
  if (areas.empty()) {
    code = kTopcoatRemoveCode;
    areas = ParseAreaList(code, u"?", text);
  }
  if (areas.empty()) return false;
  TopcoatEscapesRecord(_bag).Write(static_cast<LONG>(_jobId), _pageCounter, code, areas);
  return true;
}

bool EscapeSaxHandler::HandleBlockingEscape(const AttributeMap& attrs) {
  const AreaList areas = ParseAreaList(kBlockingCode, u"?", TextOf(attrs));
  if (areas.empty()) return false;
  BlockingEscapesRecord(_bag).Write(static_cast<LONG>(_jobId), _pageCounter, areas, _printEngine, _cardSizeFlag);
  return true;
}

bool EscapeSaxHandler::HandleEmbossEscape(const AttributeMap& attrs) {
  const std::u16string& text = TextOf(attrs);
  EmbossLineRecord line;
  if (text.empty() || !ParseEmbossEscape(text, &line)) return false;
  EmbossPropertyBag(_bag).AppendEmbossLine(_jobId, _cardIndex, line);
  return true;
}

bool EscapeSaxHandler::HandleInputHopperEscape(const AttributeMap& attrs) {
  const std::u16string& text = TextOf(attrs);
  SHORT hopper = 0;
  if (text.empty() || !ParseInputHopperEscape(text, &hopper)) return false;
  InputHopperEscapeProperty(_bag).Write(static_cast<LONG>(_jobId), hopper);
  return true;
}

bool EscapeSaxHandler::HandleKPanelMaskEscape(const AttributeMap& attrs) {
  const std::u16string& text = TextOf(attrs);
  if (text.empty()) return false;
  const LONG side = PipelinePropertyBagKeys(_bag).GetPageValue(static_cast<LONG>(_jobId), _pageCounter);
  // The mask escape counts only on a page whose stored value is 0 or 1; on any other page the text
  // prints.
  if (side != 0 && side != 1) return false;
  std::u16string name;
  // The parser accepts an empty name, but this handler does not: "~KM%?" prints as ordinary text.
  if (!ParseKPanelMaskEscape(text, &name) || name.empty()) return false;
  KPanelMaskRecord(_bag).Write(static_cast<LONG>(_jobId), _cardIndex, name);
  return true;
}

bool EscapeSaxHandler::HandleImpresserEscape(const AttributeMap& attrs) {
  const std::u16string& text = TextOf(attrs);
  ImpresserRequest request;
  if (text.empty() || !ParseImpresserEscape(0, text, &request)) return false;
  // Only the action is stored here; the location that the parser also sets for this kind is not
  // passed on.
  ImpresserEscapeProperty(_bag).WriteOne(false, static_cast<LONG>(_jobId), _cardIndex, u"", request.action);
  return true;
}

bool EscapeSaxHandler::HandleImpresserLocationEscape(const AttributeMap& attrs) {
  const std::u16string& text = TextOf(attrs);
  ImpresserRequest request;
  if (text.empty() || !ParseImpresserEscape(1, text, &request)) return false;
  ImpresserEscapeProperty records(_bag);
  const LONG job = static_cast<LONG>(_jobId);
  // All four items are written each time, so a bare "~IT%?" records zeros explicitly. The parser
  // leaves location2 and location3 at 0 for this kind.
  records.WriteOne(true, job, _cardIndex, FilterConstants::ImpresserItem, request.action);
  records.WriteOne(true, job, _cardIndex, FilterConstants::ImpresserLocation1Item, request.location1);
  records.WriteOne(true, job, _cardIndex, FilterConstants::ImpresserLocation2Item, request.location2);
  records.WriteOne(true, job, _cardIndex, FilterConstants::ImpresserLocation3Item, request.location3);
  return true;
}

bool EscapeSaxHandler::HandleLaminatorEscape(const AttributeMap& attrs) {
  const std::u16string& text = TextOf(attrs);
  LaminatorRequest request;
  if (text.empty() || !ParseLaminatorEscape(text, &request)) return false;
  // A station that the text does not mention is stored as 0, the same value as the letter N:
  // "~LM%D?" records 0, 0 and debow 1.
  WriteLaminatorEscape(_bag, static_cast<LONG>(_jobId), _cardIndex,
                       LaminationSettings{request.station1, request.station2, request.debow});
  return true;
}

bool EscapeSaxHandler::HandleRetransferEscape(const AttributeMap& attrs) {
  const std::u16string& text = TextOf(attrs);
  LONG front = 0, back = 0;
  if (text.empty() || !ParseRetransferEscape(text, &front, &back)) return false;
  // Both sides are written even when a count is 0, so "~RT%XRN?" records zero passes for front and
  // back.
  WriteRetransferPasses(_bag, static_cast<LONG>(_jobId), _cardIndex, true, front);
  WriteRetransferPasses(_bag, static_cast<LONG>(_jobId), _cardIndex, false, back);
  return true;
}
