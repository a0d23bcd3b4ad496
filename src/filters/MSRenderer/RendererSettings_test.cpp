// The renderer's settings from merged tickets (the tickets' part over the user's ticket, through
// FilterPrintTickets) and the card's escape records over them.
#include "filters/MSRenderer/RendererSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "com/ComBase.h"
#include "filters/common/FilterHost_testhelper.h"
#include "filters/common/JobEscapeRecords.h"
#include "spooler/FakeSpooler.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "xps/PipelineHost.h"
#include "xps/PropertyBag.h"
#include "xps/XpsParts.h"

namespace {

// Declares the prefixes that the bodies below use: psf for the elements, psk for the standard
// keywords, ns0000 for the driver's own features, xsi and xsd for typed values. A body with an
// undeclared prefix would not load as XML.
constexpr char kHead[] =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\">";

// Both names need their prefix, such as "ns0000:JobPrintMode", since they are written into the
// ticket as they stand.
std::string Feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\"/></psf:Feature>";
}
// Takes text so that a test can ask for counts no int holds, such as 99999999999.
std::string Copies(const std::string& n) {
  return "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">" + n +
         "</psf:Value></psf:ParameterInit>";
}
std::string Copies(int n) { return Copies(std::to_string(n)); }
std::string Ticket(const std::string& body) { return std::string(kHead) + body + "</psf:PrintTicket>"; }

// A file that can't be opened yields an empty string, not an error; the expectations of the test
// then fail instead.
std::string Fixture(const std::string& name) {
  std::ifstream in(testsupport::SourceFolder() + "/src/filters/common/testdata/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream frees its memory with the last release. Its position is left behind the written text,
// so a reader has to seek back to the start first.
CComPtr<IStream> MemoryStream(const std::string& text) {
  CComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  ULONG written = 0;
  stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
  return stream;
}

CComPtr<IPartPrintTicket> TicketPart(const std::string& text) {
  CComPtr<IPartPrintTicket> part;
  // The new part comes with one reference, which Attach takes over without adding another.
  part.Attach(static_cast<IPartPrintTicket*>(xps::CreatePart(
      xps::PartKind::PrintTicket, u"/t.xml", xps::kContentTypePrintTicket, xps::PartContent::FromBytes(text))));
  return part;
}

// The default options have no 600-dpi head and no UV-curable ribbon, so a standard job gives 300
// dpi on the long edge.
PrinterOptionsSummary DirectToCard300() { return PrinterOptionsSummary{}; }

// Gives each test a fresh bag, a queue named "Cards" and job tickets merged over an empty user's
// ticket. The queue has to be installed before Tickets opens a print ticket session on its name.
class RendererSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(spooler::InstallFakeQueue({u"Cards"}), ERROR_SUCCESS);
    bag.Attach(xps::CreatePropertyBag());
  }
  void TearDown() override {
    // The bag is a COM object and has to be released before COM is shut down; left to the
    // fixture's destructor, it would go too late.
    bag.Release();
    CoUninitialize();
  }

  // The merged tickets of a job whose sequence carries `jobTicket` over an empty user's ticket.
  std::unique_ptr<FilterPrintTickets> Tickets(const std::string& jobTicket) {
    CComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
    auto tickets = std::make_unique<FilterPrintTickets>(
        document, std::make_shared<PrintTicketApiSession>(u"Cards", nullptr), MemoryStream(Ticket("")));
    tickets->propertyBag = bag;
    CComPtr<IFixedDocumentSequence> sequence;
    // An empty string makes a sequence without a ticket part, which differs from Ticket(""), a
    // valid ticket without features.
    sequence.Attach(xps::CreateSequencePart(u"/s.fdseq", jobTicket.empty() ? nullptr : TicketPart(jobTicket)));
    // The merge fills the job ticket that ReadRendererJobSettings loads; without it the read would
    // throw.
    tickets->UpdateJobPrintTicket(sequence);
    return tickets;
  }
  RendererJobSettings Job(const std::string& ticket, const PrinterOptionsSummary& summary) {
    auto tickets = Tickets(ticket);
    // The job number 7 is also the one under which the tests write their escape records; another
    // number would not find them.
    return ReadRendererJobSettings(*tickets, summary, 7);
  }

  CComPtr<IPrintPipelinePropertyBag> bag;
};

TEST_F(RendererSettingsTest, AJobTicketWithoutTheDriversFeatures) {
  for (bool uv : {false, true}) {
    PrinterOptionsSummary summary = DirectToCard300();
    // Without a print mode in the ticket LongEdgeDpi ends at its fallback, and the ribbon alone
    // moves that from 300 to 600 for both panel kinds.
    summary.uvCurableRibbon = uv;
    summary.bestShortEdgeDpi = 600;
    RendererJobSettings s = Job(Ticket(""), summary);
    EXPECT_EQ(s.inputHopper, 1);
    EXPECT_EQ(s.splitRibbonPanelsMode, 0);
    EXPECT_EQ(s.colorMode, 0);
    EXPECT_EQ(s.colorLongEdgeDpi, uv ? 600 : 300);
    EXPECT_EQ(s.monochromeLongEdgeDpi, uv ? 600 : 300);
    EXPECT_EQ(s.shortEdgeDpi, 600);
    EXPECT_EQ(s.copies, 1) << "no copies parameter still prints the card once";
    EXPECT_EQ(s.retransferPassesFront, 1);
  }
  // Copies below 1 print once; others as asked, up to the driver's most, and a larger count from
  // the document (a huge one, or "-1", which reads as the largest number) is clamped and traced.
  struct CopiesCase {
    const char* asked;
    LONG copies;
    bool clamped;
  };
  // 999 and 1000 stand on the two sides of the limit: the first is printed as asked without a
  // warning, the second becomes 999 with one. 0 is raised to 1 without this warning.
  for (const CopiesCase& c :
       {CopiesCase{"0", 1, false}, CopiesCase{"3", 3, false}, CopiesCase{"999", 999, false},
        CopiesCase{"1000", 999, true}, CopiesCase{"99999999999", 999, true}, CopiesCase{"-1", 999, true}}) {
    // A new capture for each count keeps the warning of one case from being found in the next.
    trace::TraceCapture capture;
    EXPECT_EQ(Job(Ticket(Copies(std::string(c.asked))), DirectToCard300()).copies, c.copies) << c.asked;
    EXPECT_EQ(capture.Contains("are printed, the most the driver prints"), c.clamped) << c.asked;
  }
}

// Runs the print modes against two printers whose best values differ from the 300 dpi default, and
// one with default options, to reach the branches of LongEdgeDpi.
TEST_F(RendererSettingsTest, LongEdgeResolutions) {
  PrinterOptionsSummary retransfer;
  retransfer.printEngine = 1;
  retransfer.bestColorLongEdgeDpi = 600;
  retransfer.bestMonochromeLongEdgeDpi = 600;
  PrinterOptionsSummary dtc600;
  dtc600.dtcPrinter600Dpi = true;
  // The two best values differ so that a mix-up of colour and monochrome shows: the best mode must
  // give 600 and 1200, not the same number twice.
  dtc600.bestColorLongEdgeDpi = 600;
  dtc600.bestMonochromeLongEdgeDpi = 1200;
  const std::string standard = Feature("ns0000:JobPrintMode", "ns0000:Standard");
  const std::string best = Feature("ns0000:JobPrintMode", "ns0000:BestPossible");
  // Asks for 1200 dpi in colour and 600 in monochrome. Print engine 1 ignores both and stays at
  // its best of 600.
  const std::string custom1200 = Feature("ns0000:JobPrintMode", "ns0000:Custom") +
                                 Feature("ns0000:JobPrintModeCustomColorDpi", "ns0000:_300x1200") +
                                 Feature("ns0000:JobPrintModeCustomMonochromeDpi", "ns0000:_300x600");
  struct Case {
    const char* what;
    std::string ticket;
    PrinterOptionsSummary summary;
    LONG color, mono;
  } cases[] = {
      {"retransfer, standard", standard, retransfer, 600, 600},
      {"retransfer, custom", custom1200, retransfer, 600, 600},
      {"600-dpi printer, standard", standard, dtc600, 600, 600},
      {"best possible", best, dtc600, 600, 1200},
      {"custom colour 1200", custom1200, DirectToCard300(), 1200, 600},
      // Asked of a 600-dpi printer, 1200 becomes the printer's best of the panel kind.
      {"600-dpi printer, custom 1200", custom1200, dtc600, 600, 1200},
  };
  for (const Case& c : cases) {
    RendererJobSettings s = Job(Ticket(c.ticket), c.summary);
    EXPECT_EQ(s.colorLongEdgeDpi, c.color) << c.what;
    EXPECT_EQ(s.monochromeLongEdgeDpi, c.mono) << c.what;
  }
}

// Reads a full ticket first, then lays the records of three cards over it: card 0 has none, card 1
// has one of each kind, card 2 has an impresser record without an action.
TEST_F(RendererSettingsTest, TheDriversFeaturesAndTheCardsRecords) {
  PrinterOptionsSummary summary;
  summary.impresser = summary.laminatorImpresser = summary.embosserTopping = true;
  // Station 2 stays off, so the station 2 option has to be cleared from the ticket's settings but
  // may come back with a card's record.
  summary.laminatorStation1 = true;  // station 1 only
  summary.enhancedDirectToCard = true;
  RendererJobSettings ticket = Job(Fixture("JobTicket.xml"), summary);
  EXPECT_EQ(ticket.splitRibbonPanelsMode, 4);
  EXPECT_EQ(ticket.inputHopper, 2);
  EXPECT_EQ(ticket.impresser.action, 2);
  EXPECT_EQ(ticket.impresser.location1, 1);
  EXPECT_EQ(ticket.laminatorImpresserAction, 1);
  EXPECT_EQ(ticket.embosserTopping, 1);
  EXPECT_EQ(ticket.lamination._station1Option, 3);
  EXPECT_EQ(ticket.lamination._station2Option, 0) << "without station 2 the ticket's option is dropped";
  EXPECT_EQ(ticket.lamination._debowCard, 1);
  EXPECT_EQ(ticket.retransferPassesFront, 2);
  EXPECT_EQ(ticket.retransferPassesBack, 1) << "\"on\" is not \"ON\"";
  EXPECT_EQ(ticket.copies, 2);
  EXPECT_EQ(ticket.colorAdjustment._brightness, 10);

  // Card 0 has no records: the ticket's values. Card 1's records replace them, and the job's
  // hopper record, written while a page was parsed, applies at the card.
  ImpresserEscapeProperty(bag).WriteOne(true, 7, 1, u"impresser", 1);
  ImpresserEscapeProperty(bag).WriteOne(true, 7, 1, u"impresserLocation2", 3);
  WriteLaminatorEscape(bag, 7, 1, {1, 2, 0});
  // The value 2 for the back side (front is false) becomes three passes; the front has no record
  // and keeps the ticket's two.
  WriteRetransferPasses(bag, 7, 1, false, 2);
  ImpresserEscapeProperty(bag).WriteOne(true, 7, 2, u"impresser", 0);
  RendererJobSettings first = ApplyCardEscapeRecords(ticket, summary, bag, 7, 0);
  EXPECT_EQ(first.impresser.action, 2);
  EXPECT_EQ(first.lamination._station1Option, 3);
  // Written after the first card was applied, so the second call sees it only because the bag is
  // read anew for each card.
  InputHopperEscapeProperty(bag).Write(7, 4);
  RendererJobSettings second = ApplyCardEscapeRecords(ticket, summary, bag, 7, 1);
  EXPECT_EQ(second.inputHopper, 4);
  EXPECT_EQ(second.impresser.action, 1);
  // The ticket had location 1 set; 0 here shows that the record replaces the impresser settings as
  // a whole and is not merged field by field.
  EXPECT_EQ(second.impresser.location1, 0);
  EXPECT_EQ(second.impresser.location2, 3);
  EXPECT_EQ(second.lamination._station2Option, 2) << "a laminator record still sets station 2";
  EXPECT_EQ(second.retransferPassesBack, 3);
  EXPECT_EQ(second.retransferPassesFront, 2);
  // An impresser record of action 0 leaves the ticket's values.
  EXPECT_EQ(ApplyCardEscapeRecords(ticket, summary, bag, 7, 2).impresser.action, 2);
  // Without the modules the records are not looked at.
  EXPECT_EQ(ApplyCardEscapeRecords(ticket, PrinterOptionsSummary{}, bag, 7, 1).impresser.action, 2);
}

// The features stand in the sequence's ticket alone, while the document and page parts carry none.
// That they are read back at the lower levels shows that the merge hands them down.
TEST_F(RendererSettingsTest, DocumentAndPageSettings) {
  auto tickets =
      Tickets(Ticket(Feature("ns0000:DocumentEncodeOnly", "ns0000:Back") +
                     Feature("ns0000:DocumentObscureBlackPanel", "ns0000:Front") +
                     Feature("ns0000:DocumentPrintBlack1BPP", "ns0000:ON") +
                     Feature("psk:PageOrientation", "psk:Upside") + Feature("ns0000:PageFlipBack", "ns0000:Flipped")));
  CComPtr<IFixedDocument> document;
  document.Attach(xps::CreateDocumentPart(u"/d.fdoc", nullptr));
  CComPtr<IFixedPage> page;
  page.Attach(xps::CreateFixedPage(u"/p.fpage", nullptr, nullptr, {}));
  // The levels are merged from the top down: the job in Tickets, then the document, then the page,
  // before either reader loads its ticket.
  tickets->UpdateDocumentPrintTicket(document);
  tickets->UpdatePagePrintTicket(page);
  RendererDocumentSettings d = ReadRendererDocumentSettings(*tickets);
  EXPECT_TRUE(d.encodeOnly.IsBack());
  EXPECT_TRUE(d.obscureBlackPanel.IsFront());
  EXPECT_EQ(d.printBlack1Bpp, 1);
  EXPECT_EQ(d.cardEjectSide, 0);
  RendererPageSettings p = ReadRendererPageSettings(*tickets);
  EXPECT_EQ(p.orientation, 0) << "neither Landscape nor Portrait";
  EXPECT_EQ(p.backFlip, 1);
  EXPECT_EQ(p.frontFlip, 0);

  // No merged ticket of a level ends the job.
  auto none = Tickets("");
  // With the stream gone LoadTicket throws before it touches the DOM document. The page case below
  // has a stream, but its text is no well-formed XML, so there it is the load that fails.
  none->documentTicket.Release();
  EXPECT_THROW(ReadRendererDocumentSettings(*none), HRESULT);
  none->pageTicket = MemoryStream("<not a ticket");
  EXPECT_THROW(ReadRendererPageSettings(*none), HRESULT);
}

// What the hook saw during the run, kept for the test to check after the pipeline has finished.
struct HostRun {
  std::shared_ptr<FilterPrintTickets> tickets;
  RendererJobSettings settings;
  HRESULT failure = S_OK;
};
// The hook is a plain function without a context argument, so it reaches the test's HostRun
// through this pointer, which must be set before the pipeline runs.
HostRun* g_run = nullptr;

// The renderer's steps inside a filter of the host: the tickets at the start of the job, the job
// settings at the sequence.
void AtPart(IUnknown* part, IPrintPipelinePropertyBag* bag, char) {
  // The settings code throws plain HRESULT values; they are caught here and stored so that they
  // don't travel up into the filter and the host that called the hook.
  try {
    CComPtr<IXpsDocument> xpsDocument;
    CComPtr<IFixedDocumentSequence> sequence;
    // The document part has to arrive before the sequence, as the second branch uses the tickets
    // made in the first.
    if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&xpsDocument)))) {
      g_run->tickets = CreateFilterPrintTickets(bag);
    } else if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&sequence)))) {
      g_run->tickets->UpdateJobPrintTicket(sequence);
      PrinterOptionsSummary summary;
      summary.threeInputThreeOutputHopper = false;
      g_run->settings = ReadRendererJobSettings(*g_run->tickets, summary, 7);
    }
  } catch (HRESULT hr) {
    g_run->failure = hr;
  }
}

TEST_F(RendererSettingsTest, TicketsOfAJobInThePipelineHost) {
  filtertest::FilterHost host;
  host.SetPartHook(&AtPart);
  HostRun run;
  g_run = &run;
  xps::PipelineJob job = filtertest::FilterHost::Job({'A'}, {{'A', "parthook"}});
  // Must name the queue installed in SetUp, since the session for the tickets is created from the
  // job's printer name.
  job.printerName = u"Cards";
  xps::PipelineHost pipeline(job);
  xps::MemorySink sink;
  ASSERT_EQ(pipeline.Run(sink).hr, S_OK);
  // The HostRun is a local of this test, so the pointer is cleared once the pipeline is done with
  // the hook.
  g_run = nullptr;
  // Checked before the tickets are looked at: a failure caught in the hook would otherwise show up
  // only as missing tickets or default settings.
  ASSERT_EQ(run.failure, S_OK);
  ASSERT_TRUE(run.tickets);
  EXPECT_NE(run.tickets->propertyBag.p, nullptr);
  EXPECT_NE(run.tickets->perUserTicket.p, nullptr);
  EXPECT_NE(run.tickets->jobTicket.p, nullptr);
  // The sequence's ticket names no hopper-slot feature of the driver, and no copies.
  EXPECT_EQ(run.settings.inputHopper, 1);
  EXPECT_EQ(run.settings.copies, 1);
}

}  // namespace
