/*
 * Checks which stream and which settings each ticket level holds after updates, first with
 * hand-made parts and then with a whole job run through the pipeline host. Comparing stream
 * pointers shows whether a level was inherited or merged, and searching the ticket text shows
 * which setting won. For the host run, a part hook builds the tickets when the document part
 * arrives, updates them for the parts that follow, and records copies in a Seen object that the
 * test reads afterwards.
 */
#include "filters/common/FilterPrintTickets.h"

#include <gtest/gtest.h>

#include "filters/common/FilterHost_testhelper.h"
#include "spooler/FakeSpooler.h"
#include "trace/TraceCapture.h"
#include "xps/PipelineHost.h"
#include "xps/XpsParts.h"

namespace {

// Leaves the root element open: callers append either a feature or just the closing tag, which
// gives a valid ticket with no settings.
constexpr char kHead[] =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">";

std::string TicketWith(const std::string& feature, const std::string& option) {
  return std::string(kHead) + "<psf:Feature name=\"" + feature + "\"><psf:Option name=\"" + option +
         "\"/></psf:Feature></psf:PrintTicket>";
}

std::string ReadFromStart(IStream* stream) {
  if (!stream) return "<none>";
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out;
  char buffer[4096];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) out.append(buffer, read);
  return out;
}

CComPtr<IStream> MemoryStream(const std::string& text) {
  CComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  ULONG written = 0;
  // The stream is left positioned at its end; this works as a base because the merge rewinds it.
  stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
  return stream;
}

CComPtr<IPartPrintTicket> TicketPart(const std::string& text) {
  CComPtr<IPartPrintTicket> part;
  part.Attach(static_cast<IPartPrintTicket*>(xps::CreatePart(
      xps::PartKind::PrintTicket, u"/t.xml", xps::kContentTypePrintTicket, xps::PartContent::FromBytes(text))));
  return part;
}

// Needs the "Cards" queue, which SetUp installs, since the session opens its provider on
// construction and a failure there would show only at the first merge.
std::unique_ptr<FilterPrintTickets> NewTickets(const std::string& perUser) {
  CComPtr<IXMLDOMDocument2> document;
  EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
  return std::make_unique<FilterPrintTickets>(document, std::make_shared<PrintTicketApiSession>(u"Cards", nullptr),
                                              MemoryStream(perUser));
}

bool Holds(IStream* stream, const std::string& text) { return ReadFromStart(stream).find(text) != std::string::npos; }

class FilterPrintTicketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(spooler::InstallFakeQueue({u"Cards"}), ERROR_SUCCESS);
  }
  void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST_F(FilterPrintTicketsTest, PartsWithoutTicketsShareTheUsersTicket) {
  auto tickets = NewTickets(std::string(kHead) + "</psf:PrintTicket>");
  CComPtr<IFixedDocumentSequence> sequence;
  sequence.Attach(xps::CreateSequencePart(u"/s.fdseq", nullptr));
  CComPtr<IFixedDocument> document;
  document.Attach(xps::CreateDocumentPart(u"/d.fdoc", nullptr));
  CComPtr<IFixedPage> page;
  page.Attach(xps::CreateFixedPage(u"/p.fpage", nullptr, nullptr, {}));
  tickets->UpdateJobPrintTicket(sequence);
  tickets->UpdateDocumentPrintTicket(document);
  tickets->UpdatePagePrintTicket(page);
  // A merge creates a new stream, so equal pointers prove that none took place. The whole chain
  // rests on the user's stream.
  EXPECT_EQ(tickets->jobTicket.p, tickets->perUserTicket.p);
  EXPECT_EQ(tickets->documentTicket.p, tickets->perUserTicket.p);
  EXPECT_EQ(tickets->pageTicket.p, tickets->perUserTicket.p);
}

TEST_F(FilterPrintTicketsTest, LowerLevelsReplaceOnlyTheirOwnLevel) {
  auto tickets = NewTickets(std::string(kHead) + "</psf:PrintTicket>");
  CComPtr<IFixedDocumentSequence> sequence;
  sequence.Attach(xps::CreateSequencePart(u"/s.fdseq", TicketPart(TicketWith("psk:PageOrientation", "psk:Portrait"))));
  CComPtr<IFixedDocument> first;
  first.Attach(xps::CreateDocumentPart(u"/1.fdoc", nullptr));
  CComPtr<IFixedPage> page;
  page.Attach(
      xps::CreateFixedPage(u"/1.fpage", nullptr, TicketPart(TicketWith("psk:PageOrientation", "psk:Landscape")), {}));
  tickets->UpdateJobPrintTicket(sequence);
  tickets->UpdateDocumentPrintTicket(first);
  tickets->UpdatePagePrintTicket(page);
  // The page's orientation replaces the job's instead of standing beside it. The document level
  // still says Portrait, so the merge wrote to a new stream and left its base alone.
  EXPECT_TRUE(Holds(tickets->pageTicket, "psk:Landscape"));
  EXPECT_FALSE(Holds(tickets->pageTicket, "psk:Portrait"));
  EXPECT_TRUE(Holds(tickets->documentTicket, "psk:Portrait"));

  // A second document without a ticket inherits the job's; the page ticket stays until a page.
  CComPtr<IFixedDocument> plain;
  plain.Attach(xps::CreateDocumentPart(u"/2.fdoc", nullptr));
  // Only the address is kept, without a reference; the comparison below never follows it.
  IStream* pageBefore = tickets->pageTicket.p;
  tickets->UpdateDocumentPrintTicket(plain);
  EXPECT_EQ(tickets->documentTicket.p, tickets->jobTicket.p);
  EXPECT_EQ(tickets->pageTicket.p, pageBefore);
  // A document with its own ticket drops the page ticket first.
  CComPtr<IFixedDocument> own;
  own.Attach(xps::CreateDocumentPart(u"/3.fdoc", TicketPart(TicketWith("psk:DocumentDuplex", "psk:OneSided"))));
  tickets->UpdateDocumentPrintTicket(own);
  // The page ticket was built over the previous document, so it has to be gone until the next page
  // update.
  EXPECT_EQ(tickets->pageTicket.p, nullptr);
  EXPECT_TRUE(Holds(tickets->documentTicket, "psk:OneSided"));
}

TEST_F(FilterPrintTicketsTest, TicketTheApiRefusesThrowsItsErrorWithTheApisText) {
  auto tickets = NewTickets(std::string(kHead) + "</psf:PrintTicket>");
  CComPtr<IFixedDocumentSequence> sequence;
  sequence.Attach(xps::CreateSequencePart(u"/s.fdseq", nullptr));
  tickets->UpdateJobPrintTicket(sequence);
  CComPtr<IFixedDocument> broken;
  // The ticket text breaks off inside its start tag, so it is not well-formed XML and the merge
  // must refuse it as the delta.
  broken.Attach(xps::CreateDocumentPart(u"/d.fdoc", TicketPart("<psf:PrintTicket")));
  trace::TraceCapture traces;
  try {
    tickets->UpdateDocumentPrintTicket(broken);
    FAIL() << "no exception";
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, E_DELTA_PRINTTICKET_FORMAT);
  }
  EXPECT_TRUE(traces.Contains("The delta print ticket is invalid"));
  // The job update does not fill the document level, so null here is its untouched initial value.
  EXPECT_EQ(tickets->documentTicket.p, nullptr);  // kept as it was
}

namespace {
// The tickets are recorded as text at the time of each page, because later updates may replace the
// streams. The two text lists and the flags get one entry per page, so the same index means the
// same page in all three.
struct Seen {
  std::unique_ptr<FilterPrintTickets> tickets;
  std::vector<std::string> pageTickets;
  std::vector<std::string> documentTickets;
  std::vector<bool> pageIsDocument;
  HRESULT failure = S_OK;
};
// The hook is a plain function pointer and cannot capture anything, so it reaches the test's
// record through this global. It must be set before the job runs.
Seen* g_seen = nullptr;

// Tries the part's possible interfaces in turn and handles the first that fits; other parts fall
// through untouched. The document part must come first, since the other branches use the tickets
// it creates. HRESULT exceptions are caught and kept for the test to check, so they do not travel
// into the host that calls the hook.
void FollowTickets(IUnknown* part, IPrintPipelinePropertyBag* bag, char) {
  try {
    CComPtr<IXpsDocument> xpsDocument;
    CComPtr<IFixedDocumentSequence> sequence;
    CComPtr<IFixedDocument> document;
    CComPtr<IFixedPage> page;
    if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&xpsDocument)))) {
      VARIANT name, token, ticket;
      VariantInit(&name);
      VariantInit(&token);
      VariantInit(&ticket);
      bag->GetProperty(u"PrinterName", &name);
      bag->GetProperty(u"UserSecurityToken", &token);
      bag->GetProperty(u"PerUserPrintTicket", &ticket);
      CComPtr<IPrintReadStreamFactory> factory;
      CComPtr<IPrintReadStream> stream;
      // The property holds a factory and not a stream, so a read stream is requested from it and
      // then copied, because the tickets need a base that can be rewound.
      ticket.punkVal->QueryInterface(IID_PPV_ARGS(&factory));
      factory->GetStream(&stream);
      CComPtr<IStream> perUser;
      perUser.Attach(CopyReadStreamToMemoryStream(stream));
      CComPtr<IXMLDOMDocument2> dom;
      dom.CoCreateInstance(CLSID_DOMDocument60);
      g_seen->tickets = std::make_unique<FilterPrintTickets>(
          dom, std::make_shared<PrintTicketApiSession>(name.bstrVal, static_cast<HANDLE>(token.byref)), perUser);
      g_seen->tickets->propertyBag = bag;
      // The session took the name as a string of its own, so the BSTR can go now. The token's
      // variant only carries a raw handle in byref, so there is nothing to free for it.
      VariantClear(&name);
      VariantClear(&ticket);
    } else if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&sequence)))) {
      g_seen->tickets->UpdateJobPrintTicket(sequence);
    } else if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&document)))) {
      g_seen->tickets->UpdateDocumentPrintTicket(document);
    } else if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&page)))) {
      g_seen->tickets->UpdatePagePrintTicket(page);
      g_seen->pageTickets.push_back(ReadFromStart(g_seen->tickets->pageTicket));
      g_seen->documentTickets.push_back(ReadFromStart(g_seen->tickets->documentTicket));
      // Pointer equality is recorded now, while both streams belong to this page; the texts alone
      // could not tell a shared stream from an equal copy.
      g_seen->pageIsDocument.push_back(g_seen->tickets->pageTicket.p == g_seen->tickets->documentTicket.p);
    }
  } catch (HRESULT hr) {
    g_seen->failure = hr;
  }
}
}  // namespace

TEST_F(FilterPrintTicketsTest, TicketsOfEveryLevelThroughTheHost) {
  filtertest::FilterHost host;
  host.SetPartHook(&FollowTickets);
  // Declared after the host, so it is destroyed before it: the tickets release their COM objects
  // while COM is still initialised and the test module is loaded.
  Seen seen;
  g_seen = &seen;
  // The single filter is also the last one, so it takes the package in and writes bytes out. Its
  // script is what makes it call the part hook.
  xps::PipelineJob job = filtertest::FilterHost::Job({'A'}, {{'A', "parthook"}});
  job.printerName = u"Cards";
  xps::PipelineHost pipeline(job);
  xps::MemorySink sink;
  ASSERT_EQ(pipeline.Run(sink).hr, S_OK);
  // Cleared straight after the run so that the global does not outlive the local it points to.
  g_seen = nullptr;
  // An exception inside the hook does not stop the job, so a successful run alone proves nothing
  // about the tickets.
  ASSERT_EQ(seen.failure, S_OK);
  ASSERT_EQ(seen.pageTickets.size(), 2u);
  // Page 1: its orientation over the document's duplex over the job's hopper.
  EXPECT_NE(seen.pageTickets[0].find("psk:Landscape"), std::string::npos) << seen.pageTickets[0];
  EXPECT_NE(seen.pageTickets[0].find("psk:TwoSidedLongEdge"), std::string::npos);
  EXPECT_NE(seen.pageTickets[0].find("ns0000:Hopper2"), std::string::npos);
  // The page's orientation must not leak upwards into the document ticket it was merged over.
  EXPECT_EQ(seen.documentTickets[0].find("psk:Landscape"), std::string::npos);
  EXPECT_NE(seen.documentTickets[0].find("psk:TwoSidedLongEdge"), std::string::npos);
  // Page 2 has no ticket: the document's applies, as the same stream.
  EXPECT_FALSE(seen.pageIsDocument[0]);
  EXPECT_TRUE(seen.pageIsDocument[1]);
}
