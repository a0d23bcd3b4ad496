// The per-scope tickets as a filter on the framework sees them, through the pipeline host over the
// two-document package: what the framework's test filter logs for every part.
#include <regex>

#include "FrameworkHost_testhelper.h"
#include "win32/Token.h"
#include "xps/prntvpt.h"

namespace {

using namespace frameworktest;

// The smallest ticket that sets an orientation. The argument is the option without its prefix,
// such as "Landscape".
std::string UserTicket(const char* orientation) {
  return std::string(
             "<psf:PrintTicket "
             "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
             "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">"
             "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:") +
         orientation + "\"/></psf:Feature></psf:PrintTicket>";
}

// The package without any print ticket.
std::string WithoutTickets() {
  // Besides the ticket parts, three relationship parts are left out whole. In the others the regex
  // removes each line that mentions "printticket"; the dot does not match a newline, so the
  // neighbouring lines stay.
  xps::test::Members kept;
  for (auto& [name, bytes] : xps::test::ReadFolder("testdata/twodocs")) {
    if (name.find("_PT.xml") != std::string::npos || name == "_rels/FixedDocumentSequence.fdseq.rels" ||
        name == "Documents/1/_rels/FixedDocument.fdoc.rels" || name == "Documents/2/Pages/_rels/2.fpage.rels")
      continue;
    kept.emplace_back(name, std::regex_replace(bytes, std::regex(".*printticket.*\n"), ""));
  }
  return xps::test::ZipMembers(kept);
}

// Runs the test filter with a script and a user ticket, then checks the recorded thread token
// events against the token of that job.
class TicketScopes : public FrameworkHost {
 protected:
  xps::PipelineResult RunTestFilter(const std::string& script, const std::string& userTicket,
                                    std::string package = TwoDocuments()) {
    xps::PipelineJob job = Job({Filter(CLSID_FrameworkTestFilter)}, {{u"FrameworkTest", script}}, std::move(package));
    job.perUserTicket = userTicket;
    // Keeps the identity of the token in the job's property bag, which the recorded events are
    // later compared with.
    editBag_ = [this](IPrintPipelinePropertyBag* bag) {
      VARIANT v;
      VariantInit(&v);
      ASSERT_EQ(bag->GetProperty(u"UserSecurityToken", &v), S_OK);
      jobToken_ = win32::TokenIdentity(static_cast<HANDLE>(v.byref));
      VariantClear(&v);
    };
    // Drops events of earlier runs, so that the expected number of uses counts this job alone.
    win32::ClearThreadTokenEvents();
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    return host.Run(sink);
  }

  // Every use of the PrintTicket API ran on a thread impersonating the job's token, between a set
  // of it and a revert; the thread ends up reverted.
  void ExpectEveryTicketCallImpersonated(std::size_t expectedUses) {
    // Replays the events in order with separate state for each thread, since events of different
    // threads may be interleaved.
    std::size_t uses = 0;
    std::map<DWORD, const win32::ThreadTokenEvent*> last;
    std::map<DWORD, bool> pending;  // a use that waits for its revert
    const std::vector<win32::ThreadTokenEvent> events = win32::ThreadTokenEvents();
    for (const auto& event : events) {
      switch (event.kind) {
        case win32::ThreadTokenEvent::Kind::Use:
          ++uses;
          EXPECT_EQ(event.token, jobToken_) << event.what;
          // A thread not seen before gets a null entry from the map, so a use without any earlier
          // set stops here.
          ASSERT_TRUE(last[event.threadId]) << event.what;
          // A use does not replace the last event, so several uses under one set would pass, while
          // a use after a revert fails.
          EXPECT_EQ(last[event.threadId]->kind, win32::ThreadTokenEvent::Kind::Set) << event.what;
          pending[event.threadId] = true;
          break;
        case win32::ThreadTokenEvent::Kind::Revert:
          pending[event.threadId] = false;
          last[event.threadId] = &event;
          break;
        case win32::ThreadTokenEvent::Kind::Set:
          // A set while a use still waits for its revert means that two impersonations overlap on
          // one thread.
          EXPECT_FALSE(pending[event.threadId]) << "a set before the revert of a call";
          last[event.threadId] = &event;
          break;
      }
    }
    EXPECT_EQ(uses, expectedUses);
    for (auto& [thread, event] : last) EXPECT_EQ(event->kind, win32::ThreadTokenEvent::Kind::Revert);
    // Without a token from the bag, the comparisons above could pass with null on both sides.
    EXPECT_NE(jobToken_, nullptr);
  }

  const void* jobToken_ = nullptr;
};

// With no tickets in the package each scope is filled by copying, so all show the user's
// Landscape. The word "distinct" proves that they are separate documents and not one shared
// pointer. Scope 3 gives E_FAIL, which is 0x80004005.
TEST_F(TicketScopes, WithoutTicketsEveryScopeIsItsOwnCopyOfTheUsersTicket) {
  const xps::PipelineResult result =
      RunTestFilter("record pageticket getticket3", UserTicket("Landscape"), WithoutTickets());
  ASSERT_EQ(result.hr, S_OK) << result.message;
  EXPECT_EQ(Text(u"FrameworkTestLog"),
            "sequence /FixedDocumentSequence.fdseq 0x00000000 job=Landscape distinct getticket3=0x80004005\n"
            "document /Documents/1/FixedDocument.fdoc 0x00000000 document=Landscape job=Landscape distinct\n"
            "page /Documents/1/Pages/1.fpage 0x00000000 page=Landscape document=Landscape job=Landscape distinct\n"
            "page /Documents/1/Pages/2.fpage 0x00000000 page=Landscape document=Landscape job=Landscape distinct\n"
            "document /Documents/2/FixedDocument.fdoc 0x00000000 document=Landscape job=Landscape distinct\n"
            "page /Documents/2/Pages/1.fpage 0x00000000 page=Landscape document=Landscape job=Landscape distinct\n"
            "page /Documents/2/Pages/2.fpage 0x00000000 page=Landscape document=Landscape job=Landscape distinct\n");
  ExpectEveryTicketCallImpersonated(1);  // the provider only: nothing to merge
}

// Page 1 of the first document has its own Landscape, while page 2 falls back to its document's
// ReversePortrait. The second document has no ticket and must show the job's Portrait, so nothing
// of the first document may be left over. Only the last page differs from it again.
TEST_F(TicketScopes, PartTicketsOverrideTheirScopeOnlyAndATicketlessDocumentFallsBackToTheJob) {
  const xps::PipelineResult result = RunTestFilter("record pageticket", UserTicket("Portrait"));
  ASSERT_EQ(result.hr, S_OK) << result.message;
  EXPECT_EQ(
      Text(u"FrameworkTestLog"),
      "sequence /FixedDocumentSequence.fdseq 0x00000000 job=Portrait distinct\n"
      "document /Documents/1/FixedDocument.fdoc 0x00000000 document=ReversePortrait job=Portrait distinct\n"
      "page /Documents/1/Pages/1.fpage 0x00000000 page=Landscape document=ReversePortrait job=Portrait distinct\n"
      "page /Documents/1/Pages/2.fpage 0x00000000 page=ReversePortrait document=ReversePortrait job=Portrait distinct\n"
      "document /Documents/2/FixedDocument.fdoc 0x00000000 document=Portrait job=Portrait distinct\n"
      "page /Documents/2/Pages/1.fpage 0x00000000 page=Portrait document=Portrait job=Portrait distinct\n"
      "page /Documents/2/Pages/2.fpage 0x00000000 page=ReverseLandscape document=Portrait job=Portrait distinct\n");
  // The provider, then the sequence's, the first document's and two pages' merges.
  ExpectEveryTicketCallImpersonated(5);
}

// The document ticket is never set, so merging the ticket of page 1 finds no parent and gives
// E_PENDING, 0x8000000A. The filter logs that and lets the page go on, which is why the job still
// ends in S_OK.
TEST_F(TicketScopes, PageTicketBeforeAnyDocumentTicketIsPending) {
  const xps::PipelineResult result = RunTestFilter("record pageticket skipdocticket", UserTicket("Portrait"));
  ASSERT_EQ(result.hr, S_OK) << result.message;
  const std::string log = Text(u"FrameworkTestLog");
  // The newline right behind the code matters: no scopes were listed, as asking for them would
  // have created the missing document ticket.
  EXPECT_NE(log.find("page /Documents/1/Pages/1.fpage 0x8000000A\n"), std::string::npos) << log;
}

TEST_F(TicketScopes, FailingMergeRunsImpersonatedAndRevertsToo) {
  auto members = xps::test::ReadFolder("testdata/twodocs");
  // The replacement is well-formed XML, so it gets through the DOM load and fails only in the
  // merge.
  for (auto& [name, bytes] : members)
    if (name == "Metadata/Job_PT.xml") bytes = "<NotATicket/>";
  const xps::PipelineResult result = RunTestFilter("record", UserTicket("Portrait"), xps::test::ZipMembers(members));
  EXPECT_EQ(result.hr, E_DELTA_PRINTTICKET_FORMAT) << result.message;
  // One use for opening the provider and one for the failed merge, which must be followed by a
  // revert as well.
  ExpectEveryTicketCallImpersonated(2);
}

}  // namespace
