// The part loop through the pipeline host: the filter DLLs pass jobs through unchanged, and the
// loop's ends (input exhausted, shutdown, failure, bad job properties) as the pipeline sees them.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "FrameworkHost_testhelper.h"
#include "win32/Token.h"
#include "xps/PipelineSink.h"
#include "xps/XpsPackage.h"
#include "xps/prntvpt.h"

namespace {

using namespace frameworktest;

// Opens package bytes held in memory. A failed open is recorded as a test failure with the
// opener's message, and callers still have to check the returned pointer before using it.
std::shared_ptr<const xps::XpsPackage> Open(const std::string& bytes) {
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  EXPECT_EQ(xps::OpenXpsPackage(std::make_shared<const std::string>(bytes), {}, package, message), S_OK) << message;
  return package;
}

// A missing part gives a marker text with its name rather than stopping the test, so the failed
// comparison shows which name was not found.
std::string Content(const xps::XpsPackage& package, const std::string& name) {
  const xps::PackagePart* part = package.FindPart(name);
  if (!part) return "<missing " + name + ">";
  std::string content, message;
  EXPECT_EQ(package.ReadPart(*part, content, message), S_OK) << message;
  return content;
}

// Every part the structure names, with its relationships: the same names, tickets, related
// parts and bytes in both packages.
void ExpectSamePackage(const std::string& expectedBytes, const std::string& actualBytes, const std::string& what) {
  auto expected = Open(expectedBytes), actual = Open(actualBytes);
  // A fatal assertion leaves only this helper, not the calling test; here it keeps the structure
  // reads below from going through a null package.
  ASSERT_TRUE(expected && actual) << what;
  const xps::XpsStructure &e = expected->Structure(), &a = actual->Structure();
  EXPECT_EQ(a.sequence, e.sequence) << what;
  EXPECT_EQ(a.sequenceTicket, e.sequenceTicket) << what;
  EXPECT_EQ(Content(*actual, a.sequenceTicket), Content(*expected, e.sequenceTicket)) << what;
  // The counts are fatal checks because the loops below index the actual package with the expected
  // package's indices.
  ASSERT_EQ(a.documents.size(), e.documents.size()) << what;
  for (std::size_t d = 0; d < e.documents.size(); ++d) {
    EXPECT_EQ(a.documents[d].name, e.documents[d].name) << what;
    EXPECT_EQ(a.documents[d].ticket, e.documents[d].ticket) << what;
    // A document without a ticket has an empty name and no content to read; the names were already
    // compared above, so nothing is lost by skipping it.
    if (!e.documents[d].ticket.empty()) {
      EXPECT_EQ(Content(*actual, a.documents[d].ticket), Content(*expected, e.documents[d].ticket)) << what;
    }
    ASSERT_EQ(a.documents[d].pages.size(), e.documents[d].pages.size()) << what;
    for (std::size_t p = 0; p < e.documents[d].pages.size(); ++p) {
      const xps::PageEntry &ep = e.documents[d].pages[p], &ap = a.documents[d].pages[p];
      EXPECT_EQ(ap.name, ep.name) << what;
      EXPECT_EQ(Content(*actual, ap.name), Content(*expected, ep.name)) << what;
      EXPECT_EQ(ap.ticket, ep.ticket) << what;
      if (!ep.ticket.empty()) {
        EXPECT_EQ(Content(*actual, ap.ticket), Content(*expected, ep.ticket)) << what;
      }
      // Related parts are compared by position, so the same resources in another order count as a
      // difference.
      ASSERT_EQ(ap.related.size(), ep.related.size()) << what << " " << ep.name;
      for (std::size_t r = 0; r < ep.related.size(); ++r) {
        EXPECT_EQ(ap.related[r].name, ep.related[r].name) << what;
        EXPECT_EQ(ap.related[r].kind, ep.related[r].kind) << what;
        EXPECT_EQ(Content(*actual, ap.related[r].name), Content(*expected, ep.related[r].name)) << what;
      }
    }
  }
}

class PartLoop : public FrameworkHost {};

TEST_F(PartLoop, EachFilterDllPassesTheJobThroughUnchangedInBothHostModes) {
  const std::string input = TwoDocuments();
  for (const FilterDll& dll : kPassThroughFilterDlls) {
    for (bool sequential : {false, true}) {
      xps::PipelineJob job = Job({Filter(dll.clsid)});
      job.sequential = sequential;
      job.queueCapacity = 1;
      // Host and sink are made anew for each DLL and mode, so the signal counts and output bytes
      // below belong to one run alone.
      xps::PipelineHost host(job);
      xps::MemorySink sink;
      const xps::PipelineResult result = host.Run(sink);
      const std::string what = std::string(dll.name) + (sequential ? " sequential" : " threaded");
      ASSERT_EQ(result.hr, S_OK) << what << ": " << result.message;
      // The vector has one entry for each filter of the job: {1} is one filter that signalled
      // once. A count of 2 would mean that the end of the loop and a later signal both got
      // through.
      EXPECT_EQ(result.filterFinished, std::vector<int>{1}) << what;
      EXPECT_TRUE(result.shutdownRequests[0].empty()) << what;
      ExpectSamePackage(input, sink.Bytes(), what);
    }
  }
}

TEST_F(PartLoop, PartOfNoKnownKindReachesTheNextFilterThroughSendXpsUnknown) {
  for (const FilterDll& dll : kPassThroughFilterDlls) {
    // The DLL under test sits in the middle, so what the last filter records has passed through
    // its DispatchPart.
    xps::PipelineJob job = Job({Filter(CLSID_TestFilterA), Filter(dll.clsid), Filter(CLSID_TestFilterB, true)},
                               {{u"TestFilter_A", "unknown"}, {u"TestFilter_B", "record"}});
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    const xps::PipelineResult result = host.Run(sink);
    ASSERT_EQ(result.hr, S_OK) << dll.name << ": " << result.message;
    const std::string log = Text(u"TestFilterLog_B");
    // The three kinds are searched as one text with their line breaks, so the unknown part must
    // keep its place between the document and the sequence, not merely arrive.
    EXPECT_NE(log.find("XpsDocument / -\nUnknown\nFixedDocumentSequence"), std::string::npos) << dll.name << "\n"
                                                                                              << log;
  }
}

TEST_F(PartLoop, ShutdownFromAnotherThreadDuringAPageEndsTheLoopAfterThatPage) {
  // Page 2 of the first document is where the shutdown comes. The flag is then set while
  // ProcessFixedPage is running, and the loop sees it only after its next fetch.
  xps::PipelineJob job = Job({Filter(CLSID_FrameworkTestFilter)}, {{u"FrameworkTest", "record shutdownat:2"}});
  xps::PipelineHost host(job);
  xps::MemorySink sink;
  const xps::PipelineResult result = host.Run(sink);
  ASSERT_EQ(result.hr, S_OK) << result.message;
  // A shutdown is an ordinary end: RunPartLoop goes through FinishParts and returns S_OK, and it
  // requests a shutdown only for a failure of its own.
  EXPECT_EQ(result.startResults, std::vector<HRESULT>{S_OK});
  EXPECT_EQ(result.filterFinished, std::vector<int>{1});
  EXPECT_TRUE(result.shutdownRequests[0].empty());
  const std::string log = Text(u"FrameworkTestLog");
  EXPECT_NE(log.find("page /Documents/1/Pages/2.fpage 0x00000000"), std::string::npos) << log;
  EXPECT_EQ(log.find("/Documents/2/"), std::string::npos) << log;  // nothing after that page
  // The page in progress completed: it is in the output, which the writer closed.
  auto output = Open(sink.Bytes());
  // Opening succeeds only if the shortened output is still a readable package, which shows that
  // CloseSender was reached after the shutdown.
  ASSERT_TRUE(output);
  ASSERT_EQ(output->Structure().documents.size(), 1u);
  EXPECT_EQ(output->Structure().documents[0].pages.size(), 2u);
}

TEST_F(PartLoop, FailingPartOperationAsksForTheShutdownWithItsResultAndTheChainEnds) {
  for (bool sequential : {false, true}) {
    // 80070057 is the hexadecimal form of E_INVALIDARG, the result expected at each stage below.
    xps::PipelineJob job = Job({Filter(CLSID_FrameworkTestFilter), Filter(CLSID_TestFilterB, true)},
                               {{u"FrameworkTest", "fail:80070057"}, {u"TestFilter_B", "record"}});
    job.sequential = sequential;
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    const xps::PipelineResult result = host.Run(sink);
    EXPECT_EQ(result.hr, E_INVALIDARG) << result.message;
    // Filters are counted from zero in job order, so 0 is the failing filter and not the recording
    // one after it.
    EXPECT_EQ(result.failedFilter, 0);
    EXPECT_EQ(result.startResults[0], E_INVALIDARG);
    // Exactly one request: the failing part operation leaves the loop, and RunPartLoop passes its
    // result on once, unchanged.
    EXPECT_EQ(result.shutdownRequests[0], std::vector<HRESULT>{E_INVALIDARG});
    EXPECT_EQ(result.filterFinished[0], 1);
  }
}

// A job whose properties or tickets the framework cannot use: the job ends with RequestShutdown
// of the failure and one FilterFinished.
TEST_F(PartLoop, BadJobPropertiesAndTicketsEndTheJobWithTheirError) {
  const std::string userTicket =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "version=\"1\"/>";
  auto members = xps::test::ReadFolder("testdata/twodocs");
  // Works on a copy of the folder's members, so each case edits the original package and not the
  // result of an earlier case. The member name must match exactly, or the package is zipped
  // unedited.
  auto withDocumentTicket = [&](const std::string& text) {
    auto edited = members;
    for (auto& [name, bytes] : edited)
      if (name == "Documents/1/Metadata/Doc_PT.xml") bytes = text;
    return xps::test::ZipMembers(edited);
  };
  using BagEdit = std::function<void(IPrintPipelinePropertyBag*)>;
  // One way to spoil a job. The edit may change the job itself, or fill in the bag editor to
  // change the properties; expected is both the job's result and the reason of its one shutdown
  // request. A null traced means that the trace is not checked.
  struct Case {
    const char* what;
    std::function<void(xps::PipelineJob&, BagEdit&)> edit;
    HRESULT expected;
    const char* traced;
  };
  const std::vector<Case> cases = {
      {"user ticket not well formed", [&](xps::PipelineJob& job, BagEdit&) { job.perUserTicket = "<psf:PrintTicket"; },
       E_FAIL, nullptr},
      {"document ticket not well formed",
       [&](xps::PipelineJob& job, BagEdit&) {
         // A well-formed user ticket is set first, so that the failure can only come from the
         // document's ticket, which ProcessFixedDocument takes in later, inside the part loop.
         job.perUserTicket = userTicket;
         job.spoolData = std::make_shared<const std::string>(withDocumentTicket("<psf:PrintTicket"));
       },
       E_FAIL, "/Documents/1/FixedDocument.fdoc"},
      {"document ticket the merge refuses",
       [&](xps::PipelineJob& job, BagEdit&) {
         job.perUserTicket = userTicket;
         job.spoolData = std::make_shared<const std::string>(withDocumentTicket("<NotATicket/>"));
       },
       E_DELTA_PRINTTICKET_FORMAT, "The delta print ticket is invalid"},
      {"no UserSecurityToken",
       [&](xps::PipelineJob&, BagEdit& bag) {
         // ReadPipelineProperties returns the failure of GetProperty as it is, so the job ends
         // with the bag's own not-found code.
         bag = [](IPrintPipelinePropertyBag* b) { b->DeleteProperty(u"UserSecurityToken"); };
       },
       HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
      {"no PerUserPrintTicket",
       [&](xps::PipelineJob&, BagEdit& bag) {
         bag = [](IPrintPipelinePropertyBag* b) { b->DeleteProperty(u"PerUserPrintTicket"); };
       },
       HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
      {"empty printer name",
       [&](xps::PipelineJob& job, BagEdit& bag) {
         // The property stays present with an empty text, so reading it succeeds and the empty
         // name gets as far as the setup of the ticket store.
         job.printerName.clear();
         bag = [](IPrintPipelinePropertyBag* b) { SetText(b, u"PrinterName", ""); };
       },
       E_INVALIDARG, nullptr},
  };
  // The filter DLL traces under its own provider, to a file of each case.
  setenv("VLQ07_TRACE", "vlq07Blocking:error", 1);
  int number = 0;
  for (const Case& c : cases) {
    xps::PipelineJob job = Job({Filter(kBlockingClsid)});
    // Cleared for each case, since a case that does not assign it would otherwise run with the bag
    // edit of the one before.
    editBag_ = nullptr;
    c.edit(job, editBag_);
    // Drops the token events of earlier cases, so the check for the empty printer name sees only
    // its own.
    win32::ClearThreadTokenEvents();
    // The number is raised before use, so the first case writes trace1.txt; separate files keep a
    // text traced by one case from satisfying another.
    const std::string traceFile = std::string(std::getenv("VLQ07_ROOT")) + "/trace" + std::to_string(++number) + ".txt";
    setenv("VLQ07_TRACE_FILE", traceFile.c_str(), 1);
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    const xps::PipelineResult result = host.Run(sink);
    EXPECT_EQ(result.hr, c.expected) << c.what << ": " << result.message;
    // Fatal, because the next line indexes the vector.
    ASSERT_EQ(result.shutdownRequests.size(), 1u) << c.what;
    EXPECT_EQ(result.shutdownRequests[0], std::vector<HRESULT>{c.expected}) << c.what;
    EXPECT_EQ(result.filterFinished, std::vector<int>{1}) << c.what;
    if (c.traced) {
      std::ifstream file(traceFile);
      std::stringstream traces;
      traces << file.rdbuf();
      EXPECT_NE(traces.str().find(c.traced), std::string::npos) << c.what << "\n" << traces.str();
    }
    // An empty name has to be refused before the user's token is put to use, so no Use event may
    // have been recorded in this case.
    if (std::string(c.what) == "empty printer name") {
      for (const auto& event : win32::ThreadTokenEvents())
        EXPECT_NE(event.kind, win32::ThreadTokenEvent::Kind::Use) << "the PrintTicket API was called: " << event.what;
    }
  }
  // Environment variables belong to the whole process, so they are removed before other tests run
  // in it.
  unsetenv("VLQ07_TRACE_FILE");
  unsetenv("VLQ07_TRACE");
}

}  // namespace
