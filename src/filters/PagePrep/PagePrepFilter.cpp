/*
 * Takes a job's parts one by one from the reader and passes them to the writer in order, rewriting
 * the markup of each fixed page on the way. InitializeFilter has to succeed first; StartOperation
 * then runs RunPartLoop until the parts end or ShutdownOperation clears RunningFlag. Parts build
 * on those before them: the XPS document brings the job identifier, the sequence the printer
 * options and job settings, the document its page flags, and the pages use these. Inner methods
 * throw failing HRESULTs, which InitializeFilter and StartOperation turn back into return values.
 */
#include "PagePrepFilter.h"

#include "EscapeSaxHandler.h"
#include "MagStripeFontResources.h"
#include "SequentialReadAdapter.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/Variant.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "filters/common/JobEscapeRecords.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"
#include "xps/ErrorInfo.h"

namespace {

std::atomic<LONG> objectCount{0};

// In microns, the unit of media sizes in print tickets, so 54.16 mm by 85.91 mm. The pair is both
// the size assumed when the ticket gives none and the size a page must match exactly for the
// card-size flag; a change affects both uses.
constexpr LONG kDefaultCardWidth = 54160;
constexpr LONG kDefaultCardHeight = 85910;
constexpr ULONG kKtRibbonType = 0x01030001;

// Success codes such as S_FALSE pass through, so callers that care about them, or about a null
// result, test for it themselves.
void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    TRACE_ERROR("%s failed: 0x%08X", what, static_cast<unsigned>(hr));
    throw QZV::hr_error{hr};
  }
}

// True when the part answers the interface (the pointer may still be null).
template <class Interface>
bool Answers(IUnknown* part, Interface** result) {
  return SUCCEEDED(part->QueryInterface(InterfaceId<Interface>::value, reinterpret_cast<void**>(result)));
}

// A VARIANT cleared when it goes.
struct ScopedVariant : VARIANT {
  ScopedVariant() { VariantInit(this); }
  ~ScopedVariant() { VariantClear(this); }
  // A copy would clear the same string or release the same interface twice.
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
};

// Keeps where and why the reader stopped on a page, for the trace of the failed page.
class PageErrorRecorder : public UnknownBase<ISAXErrorHandler> {
 public:
  PageErrorRecorder() : UnknownBase<ISAXErrorHandler>(IID_ISAXErrorHandler) {}
  STDMETHODIMP error(ISAXLocator* locator, const WCHAR* message, HRESULT code) override {
    return Record(locator, message, code);
  }
  STDMETHODIMP fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT code) override {
    return Record(locator, message, code);
  }
  STDMETHODIMP ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }

  // Stays 0 until an error with a position is recorded; PreparePage relies on that to tell whether
  // the reader found a place in the markup.
  int line = 0;
  int column = 0;
  std::u16string message;

 private:
  HRESULT Record(ISAXLocator* locator, const WCHAR* text, HRESULT code) {
    if (locator) {
      locator->getLineNumber(&line);
      locator->getColumnNumber(&column);
    }
    message = text ? text : u"";
    return code;
  }
};

std::u16string UriOf(HRESULT hr, const CComBSTR& uri) {
  return SUCCEEDED(hr) && uri ? std::u16string(uri, uri.Length()) : u"";
}

}  // namespace

LONG PagePrepObjectCount() { return objectCount.load(); }
void PagePrepObjectCreated() { ++objectCount; }
void PagePrepObjectDestroyed() { --objectCount; }

PagePrepFilter::PagePrepFilter() : UnknownBase<IPrintPipelineFilter>(IID_IPrintPipelineFilter) {
  PagePrepObjectCreated();
}

PagePrepFilter::~PagePrepFilter() {
  // Covers a filter that is destroyed without having run; after StartOperation it does nothing. It
  // has to come before _managerControl is released, since the signal goes through that pointer.
  SignalFilterFinished();
  _heldFrontPage.Release();
  _writer.Release();
  _reader.Release();
  _propertyBag.Release();
  _managerControl.Release();
  PagePrepObjectDestroyed();
}

STDMETHODIMP PagePrepFilter::InitializeFilter(IInterFilterCommunicator* communicator,
                                              IPrintPipelinePropertyBag* propertyBag,
                                              IPrintPipelineManagerControl* managerControl) {
  if (!communicator || !propertyBag || !managerControl) return E_POINTER;
  try {
    // Emptied first because the QueryInterface calls below write straight into these pointers, and
    // a second initialization would otherwise lose the references held.
    _reader.Release();
    _writer.Release();
    void* input = nullptr;
    Check(communicator->RequestReader(&input), "RequestReader");
    CComPtr<IUnknown> reader;
    // RequestReader hands out a reference of its own, which Attach takes over without adding one.
    reader.Attach(static_cast<IUnknown*>(input));
    if (!reader) Check(E_POINTER, "RequestReader");
    Check(reader->QueryInterface(IID_IXpsDocumentProvider, reinterpret_cast<void**>(&_reader)),
          "the reader's IXpsDocumentProvider");
    void* output = nullptr;
    Check(communicator->RequestWriter(&output), "RequestWriter");
    CComPtr<IUnknown> writer;
    writer.Attach(static_cast<IUnknown*>(output));
    if (!writer) Check(E_POINTER, "RequestWriter");
    Check(writer->QueryInterface(IID_IXpsDocumentConsumer, reinterpret_cast<void**>(&_writer)),
          "the writer's IXpsDocumentConsumer");
    _propertyBag = propertyBag;
    // Kept so that a failed job ends the pipeline instead of leaving the next filter waiting.
    _managerControl = managerControl;
    return S_OK;
  } catch (...) {
    // Exceptions must not cross the COM boundary, so each becomes an HRESULT here.
    return HresultOfCaughtException();
  }
}

STDMETHODIMP PagePrepFilter::ShutdownOperation() {
  // RunPartLoop looks at the flag between parts, so the part in hand is finished and the sender is
  // still closed.
  RunningFlag.store(false);
  return S_OK;
}

STDMETHODIMP PagePrepFilter::StartOperation() {
  HRESULT hr = S_OK;
  // Removes words left on this thread by earlier work, which would otherwise be reported as the
  // reason for this job's failure.
  xps::SetThreadErrorText("");
  try {
    CoInitializeGuard apartment;
    RunPartLoop();
  } catch (...) {
    hr = HresultOfCaughtException();
  }
  // After a failure the front side still held is dropped, not sent. After a normal end there is
  // nothing to drop, as RunPartLoop has sent it.
  _heldFrontPage.Release();
  _tickets.reset();
  if (FAILED(hr)) {
    TRACE_ERROR("page preparation failed: 0x%08X", static_cast<unsigned>(hr));
    const std::string words = xps::TakeThreadErrorText();
    // The temporary that owns the error info lives to the end of the full expression, so the raw
    // pointer stays valid during the call.
    if (_managerControl) _managerControl->RequestShutdown(hr, words.empty() ? nullptr : xps::MakeErrorInfo(words).p);
  }
  SignalFilterFinished();
  return hr;
}

void PagePrepFilter::SignalFilterFinished() {
  // StartOperation and the destructor both come here; the exchange lets the first one through and
  // turns the other away, so the manager hears of the end once.
  if (!_managerControl || _finishedSignalled.exchange(true)) return;
  _managerControl->FilterFinished();
}

void PagePrepFilter::RunPartLoop() {
  if (!_reader || !_writer || !_propertyBag) Check(E_PENDING, "StartOperation before InitializeFilter");
  CreateFilterPrintTickets();
  CComPtr<IUnknown> part;
  Check(_reader->GetXpsPart(&part), "GetXpsPart");
  // A null part marks the end of the job.
  while (RunningFlag.load() && part) {
    CComPtr<IFixedPage> page;
    CComPtr<IFixedDocument> document;
    CComPtr<IFixedDocumentSequence> sequence;
    CComPtr<IXpsDocument> xpsDocument;
    if (Answers(part, &page)) {
      PreparePage(page);
    } else {
      // A part other than a page ends the current card, so a front side still waiting goes out
      // first and the order of parts is kept.
      SendHeldPage();
      if (Answers(part, &document)) {
        ProcessDocument(document);
      } else if (Answers(part, &sequence)) {
        ProcessSequence(sequence);
      } else if (Answers(part, &xpsDocument)) {
        if (!xpsDocument) Check(E_POINTER, "the XPS document");
        // The identifier goes into the keys of the job's records, so it is read before the
        // sequence, documents and pages that write them.
        ReadPrintJobId();
        Check(_writer->SendXpsDocument(xpsDocument), "SendXpsDocument");
      } else {
        Check(_writer->SendXpsUnknown(part), "SendXpsUnknown");
      }
    }
    // GetXpsPart writes into the pointer, so the old reference is given up first.
    part.Release();
    Check(_reader->GetXpsPart(&part), "GetXpsPart");
  }
  // Sends a last front side without a back: in a two-sided document of three pages, the third is
  // still held when the parts run out.
  SendHeldPage();
  Check(_writer->CloseSender(), "CloseSender");
}

void PagePrepFilter::CreateFilterPrintTickets() {
  CComPtr<IXMLDOMDocument2> dom;
  Check(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                         reinterpret_cast<void**>(&dom)),
        "the ticket DOM");
  ScopedVariant ticket, name, token;
  Check(_propertyBag->GetProperty(u"PerUserPrintTicket", &ticket), "PerUserPrintTicket");
  // GetProperty can succeed with a value of another type, and punkVal may be read only when the
  // type says it is an interface.
  if (ticket.vt != VT_UNKNOWN || !ticket.punkVal) Check(E_INVALIDARG, "PerUserPrintTicket");
  CComPtr<IPrintReadStreamFactory> factory;
  Check(ticket.punkVal->QueryInterface(IID_IPrintReadStreamFactory, reinterpret_cast<void**>(&factory)),
        "the ticket's stream factory");
  CComPtr<IPrintReadStream> stream;
  Check(factory->GetStream(&stream), "the user's ticket stream");
  CComPtr<IStream> perUser;
  perUser.Attach(CopyReadStreamToMemory(stream));
  Check(_propertyBag->GetProperty(u"PrinterName", &name), "PrinterName");
  Check(_propertyBag->GetProperty(u"UserSecurityToken", &token), "UserSecurityToken");
  // A name that is not a string becomes an empty one, whereas a missing property has already
  // failed above.
  const std::u16string printer =
      name.vt == VT_BSTR && name.bstrVal ? std::u16string(name.bstrVal, SysStringLen(name.bstrVal)) : u"";
  // The handle travels in the variant's pointer field and is borrowed: clearing the variant does
  // not close it.
  const HANDLE userToken = (token.vt & VT_BYREF) ? static_cast<HANDLE>(token.byref) : nullptr;
  auto session = std::make_shared<PrintTicketApiSession>(printer, userToken);
  _tickets = std::make_shared<FilterPrintTickets>(dom, session, perUser);
  _tickets->propertyBag = _propertyBag;
}

void PagePrepFilter::ReadPrintJobId() {
  ScopedVariant id;
  Check(_propertyBag->GetProperty(u"PrintJobId", &id), "PrintJobId");
  // Converts in place, so an identifier stored as a signed number or as text is accepted too: the
  // string "7" becomes 7. A value that does not fit an unsigned 32-bit number fails the job.
  Check(VariantChangeType(&id, &id, 0, VT_UI4), "PrintJobId");
  _printJobId = id.ulVal;
}

void PagePrepFilter::ProcessSequence(IFixedDocumentSequence* sequence) {
  if (!sequence) Check(E_POINTER, "the document sequence");
  // Has to come before ReadJobSettings, which loads the job ticket from _tickets.
  _tickets->UpdateJobPrintTicket(sequence);
  CComBSTR uri;
  Check(sequence->GetUri(&uri), "the sequence's URI");
  PrinterSupplyAndOptions options(_propertyBag);
  _printerOptions = options.GatherPrinterSupplyAndOptions();
  const PagePrepJobSettings settings = ReadJobSettings(_printerOptions.printEngine);
  _duplexOption = settings.duplex;
  _rewriteRequest = settings.rewriteRequest;
  _retransferCardSizeFlag = settings.cardSizeFlag;
  // Done before the sequence is sent, so the rewrite mode and ribbon type are stored by the time
  // the next filter receives it.
  ApplyRewriteMode(options, _rewriteRequest);
  Check(_writer->SendFixedDocumentSequence(sequence), "SendFixedDocumentSequence");
}

// Loads a ticket into the one DOM document that job, document and page tickets share. Each load
// replaces the content, so settings must be read before the next ticket is loaded.
void PagePrepFilter::LoadTicket(IStream* ticket) {
  if (!ticket) Check(E_FAIL, "the merged ticket");
  // The stream's position may be anywhere after earlier writing or reading, and load starts from
  // where it stands.
  Check(ticket->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), "rewinding the ticket");
  ScopedVariant source;
  source.vt = VT_UNKNOWN;
  source.punkVal = ticket;
  // ScopedVariant releases the pointer when it is cleared, so it needs a reference of its own.
  ticket->AddRef();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  Check(_tickets->document->load(source, &loaded), "loading the ticket");
  // For malformed XML, load returns S_FALSE, which Check lets through; the flag is what reveals
  // it.
  if (loaded != VARIANT_TRUE) Check(E_FAIL, "loading the ticket");
}

PagePrepJobSettings PagePrepFilter::ReadJobSettings(LONG printEngine) {
  LoadTicket(_tickets->jobTicket);
  PagePrepJobSettings settings;
  {
    PrintTicketHandler ticket(_tickets->document);
    LONG width = kDefaultCardWidth, height = kDefaultCardHeight;
    const CComBSTR feature(u"PageMediaSize");
    if (FAILED(ticket.GetScoredPropertyInt(feature, CComBSTR(u"MediaSizeWidth"), &width)) ||
        FAILED(ticket.GetScoredPropertyInt(feature, CComBSTR(u"MediaSizeHeight"), &height)))
      TRACE_INFO("the job ticket gives no page size: the card size is assumed where it gives none");
    settings.pageWidth = width;
    settings.pageHeight = height;
  }
  LONG printedToFile = 0;
  const std::u16string printedToFileKey = PrinterSupplyAndOptions(_propertyBag).MakeOptionKey(Option_PrintedToFile);
  // A missing option counts as not printed to file.
  if (FAILED(ReadBagInt32(_propertyBag, printedToFileKey.c_str(), printedToFile))) printedToFile = 0;
  settings.imageOrigin = printEngine == 1;
  // Needs engine 1, a page of exactly 54160 by 85910 and no printing to file; a width of 54161
  // already clears the flag. As the same numbers are the fallback, a ticket without a page size
  // can set it.
  settings.cardSizeFlag = settings.imageOrigin && settings.pageWidth == kDefaultCardWidth &&
                          settings.pageHeight == kDefaultCardHeight && printedToFile == 0;
  ImageOriginProperty origin(_propertyBag);
  origin.WriteImageOrigin(static_cast<LONG>(_printJobId), settings.imageOrigin ? 1 : 0);
  origin.WritePageSizeDtc(static_cast<LONG>(_printJobId), settings.cardSizeFlag);
  // A ticket that lacks the duplex or rewrite feature does not fail the job; the setting falls
  // back to 0.
  if (FAILED(DuplexPrintTicketHandler(_tickets->document).Read(&settings.duplex))) settings.duplex.index = 0;
  if (FAILED(RewriteCardPrintTicketHandler(_tickets->document).Read(&settings.rewriteRequest)))
    settings.rewriteRequest = 0;
  TRACE_INFO("job %u: page %d x %d, engine %d, card-size flag %d, duplex %d, rewrite %d",
             static_cast<unsigned>(_printJobId), static_cast<int>(settings.pageWidth),
             static_cast<int>(settings.pageHeight), static_cast<int>(printEngine), settings.cardSizeFlag ? 1 : 0,
             static_cast<int>(settings.duplex.index), static_cast<int>(settings.rewriteRequest));
  return settings;
}

void PagePrepFilter::ApplyRewriteMode(PrinterSupplyAndOptions& options, LONG rewriteRequest) {
  options.GetRibbonTypeCode();
  options.GetJobOptionValue(Option_HasRewriteOption);
  // Both are needed, the printer's rewrite option and a request of exactly 1 in the job ticket;
  // otherwise the mode is switched off explicitly.
  if (options._hasRewriteOption && rewriteRequest == 1) {
    options.SetInRewriteMode(true);
    options._ribbonTypeCode = kKtRibbonType;
    // The member serves users of this options object, the stored value those who read the property
    // bag.
    options.StoreOption(options.MakeOptionKey(Option_RibbonType), kKtRibbonType);
  } else {
    options.SetInRewriteMode(false);
  }
}

void PagePrepFilter::ReadDocumentSettings() {
  LoadTicket(_tickets->documentTicket);
  // A feature the document ticket does not give reads as 0, which ProcessDocument records as
  // switched off.
  const auto read = [&](const char16_t* feature) {
    LONG value = 0;
    if (FAILED(DocumentOptionPrintTicketHandler(_tickets->document).Read(CComBSTR(feature).Detach(), &value)))
      value = 0;
    return value;
  };
  _printBlackImagePixels = read(u"DocumentPrintBlackImagePixelsUsingMonochrome");
  _printBlack1Bpp = read(u"DocumentPrintBlack1BPP");
  _applyTopcoatToTextAndGraphicsOnly = read(u"PageApplyTopcoatToTextAndGraphicsOnly");
}

void PagePrepFilter::ProcessDocument(IFixedDocument* document) {
  if (!document) Check(E_POINTER, "the fixed document");
  _tickets->UpdateDocumentPrintTicket(document);
  CComBSTR uri;
  Check(document->GetUri(&uri), "the document's URI");
  ReadDocumentSettings();
  // A new document begins a new card, so its first page does not become the back of the previous
  // document's last one. Two-sided documents of 3 and 2 pages give the cards 1-2, 3 and 4-5.
  _cardStart = true;
  // Raised before the flags are written, because the index is part of their keys.
  ++_documentIndex;
  // The document's page flags, under its own keys: a later filter reads those of its page's
  // document however far behind it runs.
  PagePrintFlagsRecord flags(_propertyBag);
  const LONG job = static_cast<LONG>(_printJobId);
  // Just the value 1 switches a flag on; other ticket values are recorded as 0.
  flags.Write(kPrintBlackImagePixelsFlag, job, _documentIndex, _printBlackImagePixels == 1 ? 1 : 0);
  flags.Write(kPrintBlack1BppFlag, job, _documentIndex, _printBlack1Bpp == 1 ? 1 : 0);
  flags.Write(kPageApplyTopcoatToTextAndGraphicsOnlyFlag, job, _documentIndex,
              _applyTopcoatToTextAndGraphicsOnly == 1 ? 1 : 0);
  Check(_writer->SendFixedDocument(document), "SendFixedDocument");
}

void PagePrepFilter::SendHeldPage() {
  if (!_heldFrontPage) return;
  CComPtr<IFixedPage> page = _heldFrontPage;
  // The member is emptied before the send, so a page whose send fails is not sent a second time.
  _heldFrontPage.Release();
  Check(_writer->SendFixedPage(page), "SendFixedPage");
}

// Merges the page's ticket, records which side of a card the page is, parses its markup through
// EscapeSaxHandler into the page's new content stream, and sends or holds the page. A failure
// anywhere throws before the page is sent and ends the job.
void PagePrepFilter::PreparePage(IFixedPage* page) {
  if (!page) Check(E_POINTER, "the fixed page");
  _tickets->UpdatePagePrintTicket(page);
  LoadTicket(_tickets->pageTicket);
  CComBSTR uriText;
  const HRESULT uriResult = page->GetUri(&uriText);
  Check(uriResult, "the page's URI");
  const std::u16string uri = UriOf(uriResult, uriText);

  const LONG job = static_cast<LONG>(_printJobId);
  const LONG p = _pageCounter;
  PipelinePropertyBagKeys keys(_propertyBag);
  bool back = false;
  if (!_duplexOption.IsSet()) {
    keys.SetPageValue(job, p, 0);
  } else if (_cardStart) {
    keys.SetPageValue(job, p, 0);
    _cardStart = false;
  } else {
    // A front is first recorded as 0, one-sided, and becomes 1 when its back arrives with 2. For
    // three two-sided pages numbered 0, 1 and 2 the values end as 1, 2 and 0, so the odd last page
    // stays a one-sided card.
    keys.SetPageValue(job, p - 1, 1);
    keys.SetPageValue(job, p, 2);
    _cardStart = true;
    back = true;
  }
  keys.SetFixedPageCount(job, p + 1);
  _currentCardIndex = keys.CountPages(job, p);
  // A page that starts a card ends the card held before it, which stays one-sided.
  if (!back) SendHeldPage();

  MagStripeFontResources fonts;
  // The font map belongs to this page alone, while the _fontKinds cache lasts across pages, so a
  // font shared by many pages is searched once.
  Check(fonts.ExamineFontParts(page, &_fontKinds), "examining the page's fonts");

  CComPtr<IPrintWriteStream> output;
  Check(page->GetWriteStream(&output), "the page's write stream");
  CComPtr<EscapeSaxHandler> handler;
  handler.Attach(new EscapeSaxHandler(output, _propertyBag, _printJobId, p, _currentCardIndex, fonts,
                                      _printerOptions.printEngine, _retransferCardSizeFlag));
  CComPtr<ISAXXMLReader> reader;
  Check(
      CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, reinterpret_cast<void**>(&reader)),
      "the SAX reader");
  Check(reader->putContentHandler(handler), "putContentHandler");
  CComPtr<PageErrorRecorder> errors;
  errors.Attach(new PageErrorRecorder);
  Check(reader->putErrorHandler(errors), "putErrorHandler");
  CComPtr<IPrintReadStream> input;
  Check(page->GetStream(&input), "the page's read stream");
  CComPtr<SequentialReadAdapter> adapter;
  adapter.Attach(new SequentialReadAdapter(input));
  ScopedVariant source;
  source.vt = VT_UNKNOWN;
  source.punkVal = adapter;
  // Balances the release that ScopedVariant makes when it is cleared.
  adapter->AddRef();
  const HRESULT parsed = reader->parse(source);
  if (FAILED(parsed)) {
    TRACE_ERROR(u"the page %s cannot be rewritten at line %d, column %d: %s (0x%08X)", uri.c_str(), errors->line,
                errors->column, errors->message.c_str(), static_cast<unsigned>(parsed));
    // The words for the user: what the page's own rewriting found wrong, else where the markup
    // stops being XML.
    const std::string page = "page " + std::to_string(p + 1) + " (" + win32::Utf16ToUtf8(uri) + ")";
    // Text set during the parse wins over the reader's position. If there is neither, no words are
    // set and StartOperation reports the bare HRESULT.
    std::string found = xps::TakeThreadErrorText();
    if (!found.empty()) {
      xps::SetThreadErrorText(page + ": " + found);
    } else if (errors->line > 0) {
      // The reader's message may end in a full stop, blank or line break; these are stripped so
      // the sentence built below ends cleanly.
      std::string why = win32::Utf16ToUtf8(errors->message);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ' || why.back() == '.')) why.pop_back();
      xps::SetThreadErrorText(page + " is not well-formed XML at line " + std::to_string(errors->line) + ", column " +
                              std::to_string(errors->column) + (why.empty() ? "" : ": " + why));
    }
    throw QZV::hr_error{parsed};
  }
  // Closed before the page is sent or held, so that its new content is complete when the next
  // filter opens it.
  output->Close();
  // Makes the reader let go of the handler, which itself holds the output stream and the property
  // bag.
  reader->putContentHandler(nullptr);
  reader->putErrorHandler(nullptr);

  if (_duplexOption.IsSet() && !back) {
    // The front of a two-sided card goes on once its back has been parsed, so the card's records
    // of the back page are in the bag before a later filter takes the front.
    _heldFrontPage = page;
  } else {
    // Sends the waiting front just before its back, which keeps the page order. For a one-sided
    // job nothing is held and this does nothing.
    SendHeldPage();
    Check(_writer->SendFixedPage(page), "SendFixedPage");
  }
  ++_pageCounter;
}
