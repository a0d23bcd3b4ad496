// The filters' print-ticket feature handlers on any ticket: the first bytes pick the index every
// Write is given (inside or outside the handler's options) and the rest is the ticket. Every
// handler reads, writes and reads again; whatever the ticket holds, each answers with an HRESULT
// and the document stays one that serialises.
//
// A rest that holds kDeltaSeparator is two tickets: the user's ticket before it, the job's ticket
// after it. The job's is merged over the user's by the print-ticket provider of a queue of the
// fuzz process's own spooler store, the handlers work on the merged ticket, and the renderer's
// job, document and page settings are read from it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "FuzzMachineRoot.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "common/coloradjustment/ColorAdjustmentSettings.h"
#include "filters/MSRenderer/RendererSettings.h"
#include "filters/common/ColorAdjustmentPrintTicketHandler.h"
#include "filters/common/FilterHelpers.h"
#include "filters/common/FilterPrintTicketHandler.h"
#include "filters/common/FilterPrintTickets.h"
#include "filters/common/LaminationPrintTicketHandler.h"
#include "filters/common/PrintModePrintTicketHandler.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "spooler/FakeSpooler.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"
#include "xps/PropertyBag.h"
#include "xps/XpsObjectModel.h"
#include "xps/XpsPackage.h"
#include "xps/XpsParts.h"

namespace {

// Reads before and after the write, so the handler meets the ticket as the input wrote it and then
// its own output. Extra arguments go to the handler's constructor, as with the hopper slot's false
// and true. Results are dropped on purpose: a handler may refuse the ticket or the index.
template <class Handler, class... Args>
void ReadWriteIndex(IXMLDOMDocument2* ticket, LONG index, Args... args) {
  Handler handler(ticket, args...);
  LONG read = 0;
  handler.Read(&read);
  handler.Write(index);
  handler.Read(&read);
}

// For handlers that take the feature's name with each call instead of at construction. Each name
// is a temporary BSTR, freed when its statement ends.
template <class Handler>
void ReadWriteNamed(IXMLDOMDocument2* ticket, const char16_t* feature, LONG index) {
  Handler handler(ticket);
  LONG read = 0;
  handler.Read(CComBSTR(feature), &read);
  handler.Write(CComBSTR(feature), index);
  handler.Read(CComBSTR(feature), &read);
}

template <class Handler, class Option>
void ReadWriteOption(IXMLDOMDocument2* ticket, LONG index) {
  Handler handler(ticket);
  Option option;
  handler.Read(&option);
  // Only the index is replaced; the option's other fields go into the write as the first read left
  // them.
  option._index = index;
  handler.Write(&option);
  handler.Read(&option);
}

// All handlers edit the same document one after another, so the order counts: each one sees what
// the earlier ones wrote. Moving a call changes what a saved input exercises.
void AllHandlers(IXMLDOMDocument2* ticket, LONG index, LONG value) {
  {
    SplitRibbonPanelsPrintTicketHandler handler(ticket);
    LONG read = 0;
    handler.Read(0, &read);
    handler.Read(1, &read);
  }
  ReadWriteIndex<HopperSlotPrintTicketHandler>(ticket, index, false);
  ReadWriteIndex<HopperSlotPrintTicketHandler>(ticket, index, true);
  ReadWriteNamed<ColorModePrintTicketHandler>(ticket, u"DocumentColorMode", index);
  ReadWriteNamed<ColorModePrintTicketHandler>(ticket, u"DocumentColorModeDS", index);
  ReadWriteNamed<ImpressCardPrintTicketHandler>(ticket, u"JobImpressCard", index);
  ReadWriteNamed<ImpressCardPrintTicketHandler>(ticket, u"JobLaminatorImpressCard", index);
  ReadWriteOption<EmbosserToppingPrintTicketHandler, EmbosserToppingOption>(ticket, index);
  ReadWriteOption<EncodeOnlyPrintTicketHandler, EncodeOnlyOption>(ticket, index);
  ReadWriteOption<ObscureBlackPanelPrintTicketHandler, ObscureBlackPanelOption>(ticket, index);
  ReadWriteIndex<CardEjectSidePrintTicketHandler>(ticket, index);
  ReadWriteIndex<PageFlipFrontPrintTicketHandler>(ticket, index);
  ReadWriteIndex<PageFlipBackPrintTicketHandler>(ticket, index);
  {
    RetransferPassPrintTicketHandler handler(ticket);
    RetransferPassSettings settings{index, value};
    for (bool front : {true, false}) {
      handler.Read(front, &settings);
      // Puts the input's numbers back after the read, so the write gets them and not the ticket's
      // own values. The back side's read then starts from them too.
      settings = {index, value};
      handler.Write(front, &settings);
    }
  }
  for (const char16_t* feature : {u"DocumentPrintBlackImagePixelsUsingMonochrome", u"DocumentPrintBlack1BPP",
                                  u"PageApplyTopcoatToTextAndGraphicsOnly"}) {
    // The handler takes each name over.
    DocumentOptionPrintTicketHandler handler(ticket);
    LONG read = 0;
    // Each call needs a newly allocated bare BSTR: since the handler takes the name over, a
    // CComBSTR would free it a second time, and a name used by the read can't be passed on to the
    // write.
    handler.Read(SysAllocString(feature), &read);
    handler.Write(SysAllocString(feature), index);
  }
  {
    LONG read = 0;
    RewriteCardPrintTicketHandler(ticket).Read(&read);
    // Starts from the input's index, not zero, so the handler is also given an odd starting value.
    LONG orientation = index;
    PageOrientationPTHandler(ticket).Read(&orientation);
  }
  {
    ColorAdjustmentPrintTicketHandler handler(ticket);
    ColorAdjustmentSettings settings;
    handler.Read(&settings);
    // The five fields get different numbers, partly beyond a signed byte. With index 100 and value
    // -50, brightness is 100, contrast -50, R -100, G -150 and B 150.
    settings._brightness = index;
    settings._contrast = value;
    settings._R = -index;
    settings._G = value * 3;
    settings._B = index - value;
    handler.Write(&settings);
    handler.Read(&settings);
  }
  {
    LaminationPrintTicketHandler handler(ticket);
    LaminationSettings settings;
    handler.Read(&settings);
    settings._station1Option = index;
    settings._station2Option = value;
    // Gives 0 or 1 for a negative index too: -1 gives 1, -2 gives 0.
    settings._debowCard = index & 1;
    handler.Write(&settings);
    LaminationSettingsText(settings);
  }
  // The two low bits give each pairing of the two arguments, zero or nonzero: 0 passes 0 and 0, 1
  // passes 1 and 0, 2 passes 0 and 2, 3 passes 1 and 2.
  for (int flags = 0; flags < 4; ++flags) {
    PrintModeSettings settings;
    PrintModePrintTicketHandler(ticket).Read(&settings, flags & 1, flags & 2);
    PrintModeSettingsText(settings);
  }
  {
    FilterPrintTicketHandler handler(ticket);
    for (const char16_t* parameter : {u"JobCopiesAllDocuments", u"PageMediaSize", u"DocumentColorAdjustment"}) {
      // Starts as null because the call may set no text; SysFreeString accepts null, so the
      // release needs no test.
      BSTR text = nullptr;
      handler.GetParameterText(CComBSTR(parameter), &text);
      SysFreeString(text);
      ULONG number = 0;
      handler.GetParameterInt(CComBSTR(parameter), &number);
    }
  }
}

constexpr std::string_view kDeltaSeparator = "\n--job-ticket--\n";
// Used both to install the queue and to open the provider; the two must name the same queue.
constexpr char16_t kQueue[] = u"Fuzz Cards";

CComPtr<IStream> MemoryStream(std::string_view bytes) {
  CComPtr<IStream> stream;
  // TRUE ties the memory to the stream, which frees it on its last release. Empty bytes leave an
  // empty stream.
  FUZZ_CHECK(CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK);
  if (!bytes.empty()) FUZZ_CHECK(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr) == S_OK);
  return stream;
}

void HandlersOn(std::u16string_view text, LONG index, LONG value) {
  CComPtr<IXMLDOMDocument2> ticket;
  FUZZ_CHECK(ticket.CoCreateInstance(CLSID_DOMDocument60) == S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ticket->loadXML(CComBSTR(text), &loaded);
  // Text that isn't well-formed XML is an ordinary input and ends the run here; only a parsed
  // document reaches the handlers.
  if (loaded != VARIANT_TRUE) return;
  AllHandlers(ticket, index, value);
  CComBSTR xml;
  FUZZ_CHECK(ticket->get_xml(&xml) == S_OK);
}

// The merged ticket's text, from the start of its stream.
std::u16string StreamText(IStream* stream) {
  LARGE_INTEGER zero{};
  FUZZ_CHECK(SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)));
  std::string bytes;
  FUZZ_CHECK(SUCCEEDED(xps::ReadWholeStream(stream, bytes)));
  return win32::Utf8ToUtf16(bytes);
}

void Merged(std::string_view userTicket, std::string_view jobTicket, LONG index, LONG value) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  // Attach takes over the reference the create function returns without adding one; plain
  // assignment would add a second and leak the object. The parts below are held the same way.
  bag.Attach(xps::CreatePropertyBag());
  CComPtr<IXMLDOMDocument2> document;
  FUZZ_CHECK(document.CoCreateInstance(CLSID_DOMDocument60) == S_OK);
  // One provider for every run, as a filter keeps one for its job.
  static const auto provider = std::make_shared<PrintTicketApiSession>(kQueue, nullptr);
  FilterPrintTickets tickets(document, provider, MemoryStream(userTicket));
  tickets.propertyBag = bag;
  CComPtr<IPartPrintTicket> part;
  part.Attach(static_cast<IPartPrintTicket*>(xps::CreatePart(xps::PartKind::PrintTicket, u"/Metadata/Job_PT.xml",
                                                             xps::kContentTypePrintTicket,
                                                             xps::PartContent::FromBytes(std::string(jobTicket)))));
  CComPtr<IFixedDocumentSequence> sequence;
  sequence.Attach(xps::CreateSequencePart(u"/FixedDocSeq.fdseq", part));
  CComPtr<IFixedDocument> fixedDocument;
  // The job's ticket hangs on the sequence alone; the document and the page are made with null
  // arguments.
  fixedDocument.Attach(xps::CreateDocumentPart(u"/Documents/1/FixedDoc.fdoc", nullptr));
  CComPtr<IFixedPage> page;
  page.Attach(xps::CreateFixedPage(u"/Documents/1/Pages/1.fpage", nullptr, nullptr, {}));
  try {
    // Goes from the outermost part inwards. A refusal must arrive as a thrown failing HRESULT,
    // which ends the run; an exception of another type isn't caught here.
    tickets.UpdateJobPrintTicket(sequence);
    tickets.UpdateDocumentPrintTicket(fixedDocument);
    tickets.UpdatePagePrintTicket(page);
  } catch (HRESULT hr) {
    FUZZ_CHECK(FAILED(hr));
    return;
  }
  FUZZ_CHECK(tickets.jobTicket != nullptr);
  // Has its own try block, so that settings the renderer refuses don't keep the merged ticket from
  // the handlers.
  try {
    PrinterOptionsSummary summary;
    // Three bits of the index choose the printer's options: 5, binary 101, sets the first and
    // third and clears the second.
    summary.printEngine = index & 1;
    summary.uvCurableRibbon = index & 2;
    summary.dtcPrinter600Dpi = index & 4;
    ReadRendererJobSettings(tickets, summary, 7);
    ReadRendererDocumentSettings(tickets);
    ReadRendererPageSettings(tickets);
  } catch (HRESULT hr) {
    FUZZ_CHECK(FAILED(hr));
  }
  // The handlers get a new document parsed from the merged text, so their writes don't touch the
  // stream held by the tickets.
  HandlersOn(StreamText(tickets.jobTicket), index, value);
}

}  // namespace

// The handlers run where COM is initialised, as in every filter; the merges on a queue of the
// process's own machine root.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Comes first, so that the queue installed below lands in this process's own store.
  fuzz::UseOwnMachineRoot("filter-tickets");
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  // Compared with ERROR_SUCCESS because this is a Win32 code: SUCCEEDED would let a positive error
  // such as 5 pass.
  FUZZ_CHECK(spooler::InstallFakeQueue({kQueue}) == ERROR_SUCCESS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  // The signed cast makes negative indexes reachable: byte 0xFF gives -1 and 0x80 gives -128. The
  // order of these reads fixes the input's layout, so changing it alters the meaning of saved
  // inputs.
  const LONG index = static_cast<std::int8_t>(input.Byte());
  const LONG value = static_cast<std::int8_t>(input.Byte());
  const std::string_view rest = input.Rest();
  // The first separator splits; a later one stays in the job's ticket. For "A", the 16-character
  // separator and "B", it is found at 1 and the job's ticket starts at 17. A separator at the very
  // start leaves the user's ticket empty.
  const std::size_t separator = rest.find(kDeltaSeparator);
  if (separator == std::string_view::npos)
    HandlersOn(win32::Utf8ToUtf16(rest), index, value);
  else
    Merged(rest.substr(0, separator), rest.substr(separator + kDeltaSeparator.size()), index, value);
  return 0;
}
