/*
 * Turns the merged print tickets of a job and the escape records in its property bag into plain
 * settings for the renderer. CreateFilterPrintTickets gathers the ticket sources from the bag;
 * each reader then loads the merged ticket of its level into the one DOM document the tickets hold
 * and asks the feature handlers for values. A load replaces what the document held, so a reader's
 * handlers must run before the next level is loaded, and the level must be merged before its
 * reader is called. ApplyCardEscapeRecords loads no ticket: it lays a card's records over a copy
 * of the job settings.
 */
#include "filters/MSRenderer/RendererSettings.h"

#include <string>

#include "filters/common/ColorAdjustmentPrintTicketHandler.h"
#include "filters/common/FilterConstants.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

namespace {

[[noreturn]] void Fail(const char16_t* what, HRESULT hr) {
  TRACE_ERROR(u"renderer settings: %s (0x%08X)", what, static_cast<unsigned>(hr));
  throw hr;
}

// Success codes other than S_OK, such as S_FALSE, pass here; a caller that can't accept them has
// to compare with S_OK itself, as LoadTicket does.
void Check(HRESULT hr, const char16_t* what) {
  if (FAILED(hr)) Fail(what, hr);
}

// Loads the merged ticket of one level into the tickets' DOM document.
void LoadTicket(FilterPrintTickets& tickets, IStream* stream, const char16_t* level) {
  if (!stream) Fail(level, E_POINTER);
  if (!tickets.document) Fail(level, E_POINTER);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // The load reads from the stream's current position, which may be at the end after the ticket
  // was written or read before, so the stream is rewound first.
  Check(stream->Seek(zero, STREAM_SEEK_SET, nullptr), level);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  // The variant borrows the pointer without adding a reference. It must not be cleared, as
  // VariantClear would release a reference it doesn't own.
  source.punkVal = stream;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const HRESULT hr = tickets.document->load(source, &loaded);
  Check(hr, level);
  // The DOM document reports a malformed ticket with S_FALSE and VARIANT_FALSE, which Check lets
  // through; without this test the handlers would search an empty document and quietly give
  // defaults.
  if (hr != S_OK || loaded != VARIANT_TRUE) Fail(level, E_FAIL);
}

void Warn(const char16_t* feature, HRESULT hr) {
  TRACE_WARNING(u"renderer settings: %s cannot be read (0x%08X); the default applies", feature,
                static_cast<unsigned>(hr));
}

// Reads one option index with a handler's Read; the default on failure.
template <class Read>
LONG ReadIndex(const char16_t* feature, LONG defaultValue, Read read) {
  // Starting from the default covers a handler that succeeds without writing an index. A handler
  // that writes and then fails has its value thrown away below.
  LONG index = defaultValue;
  const HRESULT hr = read(&index);
  if (FAILED(hr)) {
    Warn(feature, hr);
    return defaultValue;
  }
  return index;
}

// Print engine 1 takes the printer's best whatever the print mode. Otherwise mode 0 gives 600 on a
// 600-dpi printer and else the fallback, mode 1 gives the best, and other modes the custom
// resolution. With a best of 600 for colour and 1200 for monochrome on a 600-dpi printer, mode 0
// gives 600 for both and mode 1 gives 600 and 1200.
LONG LongEdgeDpi(const RendererJobSettings& s, const PrinterOptionsSummary& summary, bool colour) {
  const LONG fallback = summary.uvCurableRibbon ? 600 : 300;
  const LONG best = colour ? summary.bestColorLongEdgeDpi : summary.bestMonochromeLongEdgeDpi;
  if (summary.printEngine == 1) return best;
  switch (s.printMode._printMode) {
    case 0: return summary.dtcPrinter600Dpi ? 600 : fallback;
    case 1: return best;
    default:
      return CustomResolutionLongEdgeDpi(colour ? s.printMode._colorDpi : s.printMode._monochromeDpi, best, fallback);
  }
}

}  // namespace

LONG RetransferPassCount(LONG value) {
  switch (value) {
    case 1: return 2;
    case 2: return 3;
    // Callers pass 0 for a side that could not be read, which lands here and still gives one pass.
    default: return 1;
  }
}

// Throws an HRESULT when the bag, the DOM document, the per-user ticket or the token property
// can't be had. The printer name is optional: without it the session is created with an empty
// name.
std::shared_ptr<FilterPrintTickets> CreateFilterPrintTickets(IPrintPipelinePropertyBag* bag) {
  if (!bag) Fail(u"no property bag", E_POINTER);
  CComPtr<IXMLDOMDocument2> document;
  Check(document.CoCreateInstance(CLSID_DOMDocument60), u"the DOM document");

  VARIANT value;
  VariantInit(&value);
  Check(bag->GetProperty(u"PerUserPrintTicket", &value), u"PerUserPrintTicket");
  CComPtr<IPrintReadStreamFactory> factory;
  HRESULT hr = (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal
                   ? value.punkVal->QueryInterface(IID_IPrintReadStreamFactory, reinterpret_cast<void**>(&factory))
                   : E_NOINTERFACE;
  // The factory pointer holds its own reference by now, so the variant can go. The result is
  // checked after the clearing because Check may throw, and the variant has no destructor to
  // release its content.
  VariantClear(&value);
  Check(hr, u"PerUserPrintTicket");
  CComPtr<IPrintReadStream> readStream;
  Check(factory->GetStream(&readStream), u"the per-user ticket stream");
  CComPtr<IStream> perUser;
  // Attach takes over the reference the copy comes with; an assignment would add a second one and
  // leak the stream.
  perUser.Attach(CopyReadStreamToMemoryStream(readStream));
  if (!perUser) Fail(u"the per-user ticket", E_OUTOFMEMORY);

  std::u16string printerName;
  VariantInit(&value);
  if (bag->GetProperty(u"PrinterName", &value) == S_OK && value.vt == VT_BSTR && value.bstrVal)
    printerName.assign(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  HANDLE token = nullptr;
  VariantInit(&value);
  hr = bag->GetProperty(u"UserSecurityToken", &value);
  // A property of another type leaves the token null without an error, while a property that can't
  // be read ends the job below. Clearing a VT_BYREF variant does not free what it points to, so
  // the handle stays usable afterwards.
  if (hr == S_OK && value.vt == VT_BYREF) token = value.byref;
  VariantClear(&value);
  Check(hr, u"UserSecurityToken");

  auto provider = std::make_shared<PrintTicketApiSession>(printerName, token);
  auto tickets = std::make_shared<FilterPrintTickets>(document, provider, perUser);
  // ReadRendererJobSettings takes the image-origin records from this bag; without it those
  // settings stay at their defaults.
  tickets->propertyBag = bag;
  return tickets;
}

// The merged job ticket must exist before the call. A ticket that doesn't load throws, while a
// single unreadable feature only costs its own setting.
RendererJobSettings ReadRendererJobSettings(FilterPrintTickets& tickets, const PrinterOptionsSummary& summary,
                                            LONG jobId) {
  LoadTicket(tickets, tickets.jobTicket, u"the merged job ticket");
  IXMLDOMDocument2* ticket = tickets.document;
  RendererJobSettings s;

  s.splitRibbonPanelsMode = ReadIndex(u"JobSplitRibbonPanels", 0, [&](LONG* v) {
    return SplitRibbonPanelsPrintTicketHandler(ticket).Read(summary.printEngine, v);
  });
  s.inputHopper = static_cast<SHORT>(ReadIndex(u"the hopper slot", 1, [&](LONG* v) {
    return HopperSlotPrintTicketHandler(ticket, summary.threeInputThreeOutputHopper).Read(v);
  }));

  // The feature that holds the colour mode depends on the printer. Where neither condition holds
  // the name is null, nothing is read and the mode stays 0.
  const char16_t* colorMode = summary.printEngine == 1       ? u"DocumentColorMode"
                              : summary.enhancedDirectToCard ? u"DocumentColorModeDS"
                                                             : nullptr;
  if (colorMode) {
    s.colorMode = ReadIndex(colorMode, 0,
                            [&](LONG* v) { return ColorModePrintTicketHandler(ticket).Read(CComBSTR(colorMode), v); });
    TRACE_INFO(u"renderer settings: %s %d", colorMode, s.colorMode);
  }

  if (summary.laminatorImpresser)
    s.laminatorImpresserAction = ReadIndex(u"JobLaminatorImpressCard", 0, [&](LONG* v) {
      return ImpressCardPrintTicketHandler(ticket).Read(CComBSTR(u"JobLaminatorImpressCard"), v);
    });

  if (summary.impresser) {
    const LONG action = ReadIndex(u"JobImpressCard", 0, [&](LONG* v) {
      return ImpressCardPrintTicketHandler(ticket).Read(CComBSTR(u"JobImpressCard"), v);
    });
    const bool impress = action == 1 || action == 2;
    // Only actions 1 and 2 impress. Action 2 becomes {2, 1, 0, 0}, with the first location set;
    // any other index gives four zeros, so no location is left set without an action.
    s.impresser = ImpresserSettings{impress ? action : 0, impress ? 1 : 0, 0, 0};
  }

  if (summary.laminatorStation1 || summary.laminatorStation2) {
    LaminationSettings lamination;
    const HRESULT hr = LaminationPrintTicketHandler(ticket).Read(&lamination);
    if (FAILED(hr)) {
      Warn(u"the lamination", hr);
      // The handler may have filled some fields before it failed, so the whole structure is reset
      // rather than keeping half a ticket.
      lamination = LaminationSettings{};
    }
    // The ticket may carry an option for station 2 although the printer has only station 1; it is
    // dropped so that no work is asked of a station that isn't there.
    if (summary.laminatorStation1 && !summary.laminatorStation2) lamination._station2Option = 0;
    s.lamination = lamination;
  }

  if (summary.embosserTopping) {
    EmbosserToppingOption option;
    const HRESULT hr = EmbosserToppingPrintTicketHandler(ticket).Read(&option);
    if (FAILED(hr)) Warn(u"JobEmbosserTopping", hr);
    s.embosserTopping = SUCCEEDED(hr) ? option._index : 0;
  }

  {
    ColorAdjustmentSettings adjustment;
    const HRESULT hr = ColorAdjustmentPrintTicketHandler(ticket).Read(&adjustment);
    if (FAILED(hr)) Warn(u"the colour adjustment", hr);
    s.colorAdjustment = SUCCEEDED(hr) ? adjustment : ColorAdjustmentSettings{};
  }

  // Each side is read by itself, so a failure on the front still leaves the back its ticket value.
  // A failed side counts as 0 and gets one pass; a ticket value of 1 gives two.
  for (bool front : {true, false}) {
    RetransferPassSettings pass{0, 0};
    const HRESULT hr = RetransferPassPrintTicketHandler(ticket).Read(front, &pass);
    if (FAILED(hr)) Warn(front ? u"JobRetransferPassFront" : u"JobRetransferPassBack", hr);
    (front ? s.retransferPassesFront : s.retransferPassesBack) =
        RetransferPassCount(SUCCEEDED(hr) ? (front ? pass.front : pass.back) : 0);
  }

  {
    // A count that cannot be read, or 0, prints the card once: no copies would emit nothing and
    // report success. A count above the driver's maximum is the document's own doing (a huge or
    // wrapped number would print for ever): it is clamped to that maximum.
    ULONG copies = 1;
    const HRESULT hr = CopiesPrintTicketHandler(ticket).Read(&copies);
    if (FAILED(hr)) Warn(u"JobCopiesAllDocuments", hr);
    const ULONG count = SUCCEEDED(hr) ? copies : 1;
    constexpr auto kMax = static_cast<ULONG>(FilterConstants::MaxCopyCount);
    if (count > kMax)
      TRACE_WARNING(u"renderer settings: the ticket asks for %u copies; %u are printed, the most the driver prints",
                    static_cast<unsigned>(count), static_cast<unsigned>(kMax));
    // The limit is applied while the count is still unsigned. Cast first, a count above the LONG
    // range would turn negative and slip under the maximum.
    s.copies = count < 1 ? 1 : static_cast<LONG>(count > kMax ? kMax : count);
  }

  ImageOriginProperty origin(tickets.propertyBag);
  if (tickets.propertyBag) {
    origin.ReadImageOrigin(jobId, &s.imageOrigin);
    bool pageSizeDtc = false;
    if (origin.ReadPageSizeDtc(jobId, &pageSizeDtc)) s.imageOriginPageSizeDtc = pageSizeDtc ? 1 : 0;
  }

  {
    PrintModeSettings mode;
    const HRESULT hr =
        PrintModePrintTicketHandler(ticket).Read(&mode, summary.uvCurableRibbon, summary.dtcPrinter600Dpi);
    if (FAILED(hr)) Warn(u"JobPrintMode", hr);
    s.printMode = SUCCEEDED(hr) ? mode : PrintModeSettings{};
  }

  // These come last because LongEdgeDpi looks at s.printMode, which has just been filled; earlier
  // it would see the default mode.
  s.shortEdgeDpi = summary.bestShortEdgeDpi;
  s.colorLongEdgeDpi = LongEdgeDpi(s, summary, true);
  s.monochromeLongEdgeDpi = LongEdgeDpi(s, summary, false);
  return s;
}

// Works on a copy, so one card's records do not carry over to the next card as long as the caller
// passes the ticket's settings each time. Without a bag the copy is returned unchanged.
RendererJobSettings ApplyCardEscapeRecords(const RendererJobSettings& ticketSettings,
                                           const PrinterOptionsSummary& summary, IPrintPipelinePropertyBag* bag,
                                           LONG jobId, LONG cardIndex) {
  RendererJobSettings s = ticketSettings;
  if (!bag) return s;
  SHORT hopper = 0;
  // This record is kept per job, without a card index: once written it applies to the cards
  // emitted after it.
  if (InputHopperEscapeProperty(bag).Read(jobId, &hopper)) s.inputHopper = hopper;
  if (summary.laminatorImpresser) {
    ImpresserSettings records;
    ReadImpresserKeys(bag, false, jobId, cardIndex, 0, &records);
    if (records.action != 0) s.laminatorImpresserAction = records.action;
  }
  if (summary.impresser) {
    ImpresserSettings records;
    ReadImpresserKeys(bag, true, jobId, cardIndex, 0, &records);
    // The record replaces the whole structure, locations included. A record with action 1 and only
    // location 2 set therefore clears the first location that the ticket's action had set.
    if (records.action == 1 || records.action == 2) s.impresser = records;
  }
  if (summary.laminatorStation1 || summary.laminatorStation2) {
    // The record is read into a copy, so a failed read can't leave s.lamination half changed. The
    // station 2 option of a record is not dropped here as it is for the ticket.
    LaminationSettings lamination = s.lamination;
    if (LaminatorEscapeProperty(bag, jobId, cardIndex, &lamination)) s.lamination = lamination;
  }
  // No printer option is consulted for these records; a side without a record keeps the passes
  // from the ticket.
  for (bool front : {true, false}) {
    RetransferPassSettings pass;
    if (RetransferPassesProperty(bag, jobId, cardIndex, front, &pass))
      (front ? s.retransferPassesFront : s.retransferPassesBack) = RetransferPassCount(front ? pass.front : pass.back);
  }
  return s;
}

RendererDocumentSettings ReadRendererDocumentSettings(FilterPrintTickets& tickets) {
  LoadTicket(tickets, tickets.documentTicket, u"the merged document ticket");
  IXMLDOMDocument2* ticket = tickets.document;
  RendererDocumentSettings s;
  if (const HRESULT hr = EncodeOnlyPrintTicketHandler(ticket).Read(&s.encodeOnly); FAILED(hr)) {
    Warn(u"DocumentEncodeOnly", hr);
    // Only the index is put back to 0, the value that the other document options also fall back
    // to.
    s.encodeOnly._index = 0;
  }
  if (const HRESULT hr = ObscureBlackPanelPrintTicketHandler(ticket).Read(&s.obscureBlackPanel); FAILED(hr)) {
    Warn(u"DocumentObscureBlackPanel", hr);
    s.obscureBlackPanel._index = 0;
  }
  s.cardEjectSide =
      ReadIndex(u"DocumentCardEjectSide", 0, [&](LONG* v) { return CardEjectSidePrintTicketHandler(ticket).Read(v); });
  const auto option = [&](const char16_t* feature) {
    return ReadIndex(feature, 0, [&](LONG* v) {
      return DocumentOptionPrintTicketHandler(ticket).Read(CComBSTR(feature).Detach(), v);
    });
  };
  s.printBlackImagePixelsUsingMonochrome = option(u"DocumentPrintBlackImagePixelsUsingMonochrome");
  s.printBlack1Bpp = option(u"DocumentPrintBlack1BPP");
  // Despite its prefix this feature is read from the document ticket, so it holds for the document
  // and not for a single page.
  s.applyTopcoatToTextAndGraphicsOnly = option(u"PageApplyTopcoatToTextAndGraphicsOnly");
  return s;
}

// Each call loads the page ticket anew, so UpdatePagePrintTicket has to run for a page before its
// settings are read.
RendererPageSettings ReadRendererPageSettings(FilterPrintTickets& tickets) {
  TRACE_INFO(u"renderer settings: the page settings");
  LoadTicket(tickets, tickets.pageTicket, u"the merged page ticket");
  IXMLDOMDocument2* ticket = tickets.document;
  RendererPageSettings s;
  s.orientation = ReadIndex(u"PageOrientation", 0, [&](LONG* v) { return PageOrientationPTHandler(ticket).Read(v); });
  s.frontFlip =
      ReadIndex(u"PageFlipFront", 0, [&](LONG* v) { return PageFlipFrontPrintTicketHandler(ticket).Read(v); });
  s.backFlip = ReadIndex(u"PageFlipBack", 0, [&](LONG* v) { return PageFlipBackPrintTicketHandler(ticket).Read(v); });
  return s;
}
