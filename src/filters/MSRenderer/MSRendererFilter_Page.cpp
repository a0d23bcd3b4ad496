// Fixed-page rendering: each panel page of the job becomes the image of one ribbon panel of one
// card side, kept in the side set of the card it belongs to.
#include <cstdlib>
#include <exception>
#include <string>

#include "com/ComBSTR.h"
#include "filters/MSRenderer/FixedPageConversion.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "filters/MSRenderer/RendererSettings.h"
#include "filters/MSRenderer/colortrap/TrapColorPage.h"
#include "filters/common/FilterConfigFiles.h"
#include "filters/common/MagStripeRecords.h"
#include "filters/common/PanelPartName.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/RibbonPanelInfo.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xps/ErrorInfo.h"

namespace {

// With this ribbon code RenderFixedPage leaves out topcoat pages whatever the document settings
// say.
constexpr ULONG kRibbonWtt = 0x01130001;
constexpr ULONG kRibbonCmykr = 0x09110001;

// A match alone changes nothing: RenderFixedPage skips the topcoat page only if the
// text-and-graphics setting is on and the printer is an enhanced direct-to-card one.
bool IsTopcoatTextOnlyRibbon(ULONG code) {
  return code == 0x01030001 || code == 0x010F8001 || code == 0x010F0003 || code == 0x01120001 || code == 0x010F0001;
}

// The length comes from the BSTR's own prefix, so the text is not cut at an embedded zero
// character; a null BSTR gives an empty string.
std::string Utf8OfBstr(BSTR text) {
  if (!text) return {};
  return win32::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

}  // namespace

// A name that ParsePanelPartName does not take is judged by its last ten characters, which must be
// four characters, a dot and five more. "10012.fpage" leaves "0012.fpage" and gives 12; a shorter
// name, or one with its first dot elsewhere, gives 0.
LONG PageNumberFromPartName(const std::u16string& partName) {
  if (const auto panel = ParsePanelPartName(partName))
    return panel->counter > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<LONG>(panel->counter);
  if (partName.size() < 10) return 0;
  const std::u16string tail = partName.substr(partName.size() - 10);
  if (tail.find(u'.') != 4) return 0;
  LONG number = 0;
  // Reading stops at the first character that is no digit, so "ab12.fpage" passes the dot test and
  // still gives 0.
  for (std::size_t i = 0; i < 4 && tail[i] >= u'0' && tail[i] <= u'9'; ++i) number = number * 10 + (tail[i] - u'0');
  return number;
}

// Only a flip of exactly 1 counts. Orientation 0 turns both sides alike, 90 or 270; with other
// orientations the back stands at 180 degrees to the front for the same flip.
SHORT PageRotation(LONG orientation, bool front, LONG flip) {
  const bool flipped = flip == 1;
  if (orientation == 0) return flipped ? 270 : 90;
  if (front) return flipped ? 180 : 0;
  return flipped ? 0 : 180;
}

// countedCard is the card reached at countedPage, so a step forward reads just the records in
// between, and a repeated number reads none. With sides 0, 1, 2, no record and 0 on pages 0 to 4,
// the pages belong to cards 0, 1, 1, 1 and 2.
LONG MSRendererFilter::CardIndexOfPage(LONG pageNumber) {
  PipelinePropertyBagKeys keys(propertyBag);
  const LONG job = static_cast<LONG>(printJobId);
  if (pageNumber < countedPage) {
    // An earlier page number again: count from the start, as the records say.
    countedCard = keys.CountPages(job, pageNumber);
    countedPage = pageNumber;
  }
  // Every page from the last counted one to this one: its record read once.
  for (LONG page = countedPage + 1; page <= pageNumber; ++page) {
    CComBSTR key;
    key.Attach(keys.MakePageKey(job, page));
    LONG side = 0;
    // Side 0 or 1 opens a new card. Side 2, or a page without a record, stays on the card already
    // counted.
    if (ReadBagInt32(propertyBag, key, side) == S_OK && (side == 0 || side == 1)) ++countedCard;
    countedPage = page;
  }
  // Pages before the first page of a card (no record at the job's start) belong to card 0.
  return countedCard < 0 ? 0 : countedCard;
}

// The defaults are set before the file is looked for, because the members still hold the values of
// the last page's side. RenderFixedPage calls this before it draws, as the black renderers read
// both members.
void MSRendererFilter::LoadKBlockSettings(bool front) {
  kPreventionRectangle = KPreventionRectangle{};
  colorExtractGrayThreshold = 6;
  const std::u16string path = GetDriverIniPath(DriverIni_KBlock);
  if (!IniFileExists(path)) return;
  const std::u16string section = front ? u"PreventKPrintFront" : u"PreventKPrintBack";
  // A missing or empty key keeps the edge at its default. The number is taken as written, even a
  // huge or non-finite one; KPreventionToPixels does the bounding later.
  const auto edge = [&](const char16_t* key, double& value) {
    std::u16string text;
    ReadIniString(path, section, key, text);
    if (!text.empty()) value = std::atof(win32::Utf16ToUtf8(text).c_str());
  };
  edge(u"Left", kPreventionRectangle.left);
  edge(u"Top", kPreventionRectangle.top);
  edge(u"Right", kPreventionRectangle.right);
  edge(u"Bottom", kPreventionRectangle.bottom);
  // Passing in the default keeps 6 when the section has no such key.
  int threshold = colorExtractGrayThreshold;
  ReadIniInt(path, section, u"colorExtractGrayThreshold", threshold);
  colorExtractGrayThreshold = threshold;
}

// RenderFixedPage calls this for each page it renders. The records are deleted at the end, so a
// second page of the same card returns at the first check and the documents are built once.
void MSRendererFilter::TakeCardMagStripeData(LONG cardIndex) {
  if (!HasMagStripeData(propertyBag, printJobId, cardIndex, -1)) return;
  TRACE_INFO("card %d carries magnetic-stripe data", cardIndex);
  if (HasMagStripeData(propertyBag, printJobId, cardIndex, 0)) {
    CComBSTR document;
    document.Attach(BuildMagStripeXml(propertyBag, printJobId, cardIndex, false));
    primaryStripe = Utf8OfBstr(document);
  }
  if (HasMagStripeData(propertyBag, printJobId, cardIndex, 1)) {
    CComBSTR document;
    document.Attach(BuildMagStripeXml(propertyBag, printJobId, cardIndex, true));
    secondaryStripe = Utf8OfBstr(document);
  }
  // Applies only to a card whose sole stripe data is secondary. Reader type 1 drops the document;
  // types 2 and 3, and unknown ones, leave it in place.
  if (printerOptions.noSecondaryJisEncoder && !secondaryStripe.empty() && primaryStripe.empty()) {
    switch (printerOptions.magstripeReaderType) {
      case 1:
        TRACE_WARNING("the printer's encoder takes no secondary stripe: left out");
        std::string().swap(secondaryStripe);
        break;
      case 2: TRACE_WARNING("the secondary stripe goes to the printer's only encoder"); break;
      case 3: break;
      default: TRACE_ERROR("magnetic-stripe reader type %d is not known", printerOptions.magstripeReaderType); break;
    }
  }
  // The four keys are deleted without asking which exist, so a card with only track 2 takes the
  // same path.
  for (LONG track = 1; track <= 4; ++track) {
    CComBSTR key;
    key.Attach(MakeMagStripeKey(printJobId, cardIndex, track));
    propertyBag->DeleteProperty(key);
  }
}

// The order matters: ticket, page number, card change, then the members the panel renderers read,
// then the drawing. The failures raised here leave as thrown HRESULT values.
void MSRendererFilter::RenderFixedPage(IFixedPage* page, FilterPrintTickets& tickets,
                                       IXpsOMObjectFactory* objectFactory, IOpcFactory* opcFactory) {
  if (!page) {
    TRACE_ERROR("RenderFixedPage: no page");
    throw static_cast<HRESULT>(E_POINTER);
  }
  // The page's ticket has to be merged first, since the orientation and flips read next decide the
  // rotation below.
  tickets.UpdatePagePrintTicket(page);
  pageSettings = ReadRendererPageSettings(tickets);

  CComBSTR uri;
  if (const HRESULT hr = page->GetUri(&uri); FAILED(hr)) {
    TRACE_ERROR("RenderFixedPage: the page's name cannot be read (0x%08X)", static_cast<unsigned>(hr));
    throw static_cast<HRESULT>(hr);
  }
  const std::u16string partName(uri ? uri.m_str : u"", uri.Length());
  const LONG pageNumber = PageNumberFromPartName(partName);
  // Words a failure below left on this thread say which page of the document it was.
  struct PageOfFailure {
    LONG page;
    // Comparing with the count at construction tells a new exception from one that was already
    // unwinding, so a normal return adds no prefix.
    int unwinding = std::uncaught_exceptions();
    ~PageOfFailure() {
      if (std::uncaught_exceptions() > unwinding) xps::PrefixThreadErrorText("page " + std::to_string(page + 1) + ": ");
    }
  } pageOfFailure{pageNumber};
  // Created after pageOfFailure, so that a failure in here already gets its page prefix; page 0 is
  // reported as "page 1: ".
  CComPtr<IXpsOMPage> omPage = CreatePageFromFixedPage(page, objectFactory, opcFactory);

  const LONG cardIndex = CardIndexOfPage(pageNumber);
  const LONG duplexType = PipelinePropertyBagKeys(propertyBag).GetPageValue(static_cast<LONG>(printJobId), pageNumber);
  // Images are held by side, not by card, so the finished card goes out before this page stores
  // anything. It goes with the duplex type of its own last page, which is why lastDuplexType
  // changes only afterwards.
  if (cardIndex != currentCard) {
    EmitCard(currentCard, lastDuplexType);
    currentCard = cardIndex;
  }
  lastDuplexType = duplexType;
  cardHasPages = true;

  // Values 0 and 1 mean a front; any other value is treated as a back.
  const bool front = static_cast<ULONG>(duplexType) == 0 || static_cast<ULONG>(duplexType) == 1;
  SideImageSet& images = ImagesOf(front);
  const RibbonPanelInfo panels(static_cast<std::int32_t>(printerOptions.ribbonTypeCode),
                               jobSettings.splitRibbonPanelsMode);
  const PanelTraits& traits = front ? panels.front : panels.back;
  sideHasKi = traits.HasKi;
  const bool retransfer = printerOptions.printEngine == 1;
  INT colorMode = 0;
  // A side with black but no colour panel gets its colour page as black: mode 1 dithers it to one
  // bit, mode 2 keeps it grey. Mode 0 is the ordinary colour rendering.
  if (traits.HasBlack && !traits.HasColor) {
    const bool retransferDither =
        retransfer || (printerOptions.printEngine == 0 && printerOptions.enhancedDirectToCard &&
                       documentSettings.printBlack1Bpp != 1);
    colorMode = retransferDither ? 2 : 1;
  }
  bool extractBlack = documentSettings.printBlackImagePixelsUsingMonochrome == 1 && traits.HasBlack;
  if (retransfer && !traits.HasColor) extractBlack = false;
  const bool colorTrap = retransfer && extractBlack && traits.HasKi;
  const SHORT rotation =
      PageRotation(pageSettings.orientation, front, front ? pageSettings.frontFlip : pageSettings.backFlip);

  // The renderers read this member, the K-block settings and secondGenerationRasterizer, so these
  // are set before the switch.
  directToCardGrayBlack =
      printerOptions.printEngine == 0 && printerOptions.enhancedDirectToCard && documentSettings.printBlack1Bpp != 1;
  LoadKBlockSettings(front);
  kPanelMasked = false;

  XpsRasterizationService service;
  service.LoadRasterizationFactory(propertyBag);
  secondGenerationRasterizer = service.SecondGeneration();

  const int kind = PanelNameFromText(partName);
  const ULONG ribbon = printerOptions.ribbonTypeCode;
  topcoatPageSkipped = ribbon == kRibbonWtt ||
                       (documentSettings.applyTopcoatToTextAndGraphicsOnly == 1 && printerOptions.printEngine == 0 &&
                        printerOptions.enhancedDirectToCard && IsTopcoatTextOnlyRibbon(ribbon));
  ribbon09110001 = ribbon == kRibbonCmykr;

  switch (kind) {
    case PanelColor:
      if (colorMode == 0) {
        images.color = RenderYmcPanel(service, omPage, jobSettings, rotation);
        if (colorTrap) {
          // The trap takes the colour image just made and also fills images.k; the K page that
          // follows then finds it there and is not drawn.
          TrapColorPage(ColorTrapSide{static_cast<std::int32_t>(printJobId), static_cast<std::uint8_t>(front ? 1 : 0)},
                        images.color, images.k, service.SettingsPresent(),
                        static_cast<BYTE>(service.OneBppThreshold()));
        } else if (extractBlack) {
          images.extractedBlack = RenderColorExtractPanel(service, omPage, jobSettings, rotation);
        }
      } else if (colorMode == 1) {
        images.dithered = RenderDitherPanel(service, omPage, jobSettings, rotation);
      } else {
        images.dithered = RenderRetransferDitherPanel(service, omPage, jobSettings, rotation);
      }
      break;
    case PanelInhibitor:
      images.inhibitor = RenderSpecialPanel(service, omPage, jobSettings, rotation, u"Inhibitor");
      break;
    case PanelK:
      if (colorTrap && !images.k.empty()) break;  // the trap made it
      images.k = RenderKPanel(service, omPage, jobSettings, rotation, colorMode);
      break;
    case PanelPrimer: images.primer = RenderSpecialPanel(service, omPage, jobSettings, rotation, u"Primer"); break;
    case PanelTopcoat:
      if (topcoatPageSkipped) break;
      images.topcoat = RenderTopcoatPanel(service, omPage, rotation, printerOptions.topcoatX, printerOptions.topcoatY);
      break;
    case PanelUV:
      // These two ribbon codes draw at the luster resolution instead of the fluorescent one.
      if (ribbon == 0x01450001 || ribbon == 0x11450001) {
        images.uv = RenderUvPanel(service, omPage, rotation, printerOptions.lusterX, printerOptions.lusterY);
      } else {
        TRACE_INFO("UV panel at the fluorescent pair %d x %d", printerOptions.fluorescentX,
                   printerOptions.fluorescentY);
        images.uv = RenderUvPanel(service, omPage, rotation, printerOptions.fluorescentX, printerOptions.fluorescentY);
      }
      break;
    default: TRACE_ERROR(u"panel kind %d of %s is not rendered", kind, partName.c_str()); break;
  }
  // Comes last, so a page whose rendering throws leaves its card's stripe records in the bag.
  TakeCardMagStripeData(cardIndex);
  TRACE_INFO(u"page %s rendered: page %d, card %d, side %d", partName.c_str(), pageNumber, cardIndex, duplexType);
}
