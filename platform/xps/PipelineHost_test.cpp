/*
 * Drives whole print jobs through the filter pipeline host and checks what comes out of the sink,
 * the job's result and the filters' own logs. The filters come from a loaded test module and take
 * their orders from script strings that the fixture puts in the job's property bag; their logs are
 * read back from that same bag once Run has returned. Where a test must act while a filter works,
 * it installs a plain function as the module's start hook and passes values through globals. The
 * module's count of returned StartOperations only grows, so the tests compare it before and after
 * a job. The order matters throughout: module and hook first, then the job, then the log.
 */
#include "xps/PipelineHost.h"

#include "imaging/XpsRasterization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "spooler/FakeSpooler.h"
#include "spooler/UserPrintTicket.h"
#include "spooler/winspool.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "xps/PartQueue.h"
#include "xps/PrintStreams.h"
#include "xps/TestFilter.h"
#include "xps/XpsPackage_testhelper.h"

namespace {

using xps::FilterConfig;

// One filter of a test pipeline. A stage written with only a class id passes XPS parts on; a
// second value of true makes it a byte-writing stage, as the last one is in most of the jobs here.
struct Stage {
  CLSID clsid;
  bool bytesOut = false;
};

// Builds the filter list in stage order. Names count from 1 while the host's failedFilter counts
// from 0, so an expected index of 1 goes with "Test filter 2".
std::vector<FilterConfig> Config(std::initializer_list<Stage> stages) {
  std::vector<FilterConfig> filters;
  int n = 0;
  for (const Stage& s : stages) {
    FilterConfig f;
    f.name = u"Test filter " + win32::Utf8ToUtf16(std::to_string(++n));
    f.module = u"vlq07TestFilter.dll";
    f.clsid = s.clsid;
    f.input = IID_IXpsDocumentProvider;
    f.output = s.bytesOut ? IID_IPrintWriteStream : IID_IXpsDocumentConsumer;
    filters.push_back(f);
  }
  return filters;
}

// Keys are package member names without a leading slash, unlike the part names in the logs and in
// Structure(). Callers look pages up with operator[], which gives an empty string for a name that
// isn't there, so a mistyped name shows up as a size or content mismatch and not as a lookup
// error.
std::map<std::string, std::string> CardMembersByName() {
  std::map<std::string, std::string> members;
  for (auto& [name, bytes] : xps::test::ReadFolder(xps::test::XpsTestData("card"))) members[name] = bytes;
  return members;
}

// Holds what must outlive a single job: COM, the test's own reference to the filter module and the
// bag of the latest job. Loops in the tests run several jobs on one fixture, so the hook and the
// returned count carry over from job to job.
class PipelineHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (const CLSID& clsid : {CLSID_TestFilterA, CLSID_TestFilterB, CLSID_TestFilterC})
      ASSERT_EQ(com::RegisterPlugInClass(clsid, u"vlq07TestFilter.dll"), S_OK);
    // The test takes its own reference to the module because returned_ and setHook_ point into its
    // code. They are called before, between and after jobs, when no filter object need be alive to
    // keep the module loaded.
    module_ = LoadLibraryW(u"vlq07TestFilter.dll");
    ASSERT_NE(module_, nullptr);
    returned_ = reinterpret_cast<TestFilterReturnedCountFn>(GetProcAddress(module_, "TestFilterReturnedCount"));
    setHook_ = reinterpret_cast<TestFilterSetStartHookFn>(GetProcAddress(module_, "TestFilterSetStartHook"));
    ASSERT_TRUE(returned_ && setHook_);
  }
  // The order counts. The hook is cleared while the module's code is still mapped, and the bag is
  // let go before FreeLibrary and CoUninitialize; left to the member's destructor, its release
  // would come after both.
  void TearDown() override {
    setHook_(nullptr);
    bag_ = nullptr;
    FreeLibrary(module_);
    CoUninitialize();
  }

  // A job over the card fixture whose filters follow the scripts ("TestFilter_A" ...).
  xps::PipelineJob Job(std::vector<FilterConfig> filters, std::map<char, std::string> scripts,
                       std::string package = xps::test::BuildXpsPackage(xps::test::XpsTestData("card"))) {
    xps::PipelineJob job;
    job.filters = std::move(filters);
    job.jobId = 42;
    job.spoolData = std::make_shared<const std::string>(std::move(package));
    // The scripts are captured by copy, so they stay valid when Run calls this later, but `this`
    // is captured as a pointer and the fixture has to outlive the job.
    job.prepareBag = [this, scripts](IPrintPipelinePropertyBag* bag) {
      // Keeping a reference lets Log read the bag after the host has finished. Each job that gets
      // this far replaces the bag of the one before, so Log speaks for the latest such job only.
      bag_ = bag;
      for (auto& [letter, script] : scripts) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        const std::u16string text = win32::Utf8ToUtf16(script);
        // With vt set to VT_BSTR the VARIANT owns this string, and the VariantClear below frees
        // it.
        v.bstrVal = SysAllocString(text.c_str());
        const std::u16string key = std::u16string(u"TestFilter_") + static_cast<char16_t>(letter);
        bag->AddProperty(key.c_str(), &v);
        VariantClear(&v);
      }
    };
    return job;
  }

  // Returns the log a filter left under its letter, so Log('B') reads "TestFilterLog_B". No bag,
  // or no such property, gives an empty string, which makes a comparison with an expected log fail
  // instead of crashing.
  std::string Log(char letter) {
    VARIANT v;
    VariantInit(&v);
    const std::u16string key = std::u16string(u"TestFilterLog_") + static_cast<char16_t>(letter);
    if (!bag_ || FAILED(bag_->GetProperty(key.c_str(), &v))) return {};
    std::string text = win32::Utf16ToUtf8(v.bstrVal);
    VariantClear(&v);
    return text;
  }

  HMODULE module_ = nullptr;
  TestFilterReturnedCountFn returned_ = nullptr;
  TestFilterSetStartHookFn setHook_ = nullptr;
  CComPtr<IPrintPipelinePropertyBag> bag_;
};

// One line per part in pipeline order: kind, part name, print ticket or "-" for none, then the
// part's resources. Page 1 has a ticket and four resources, page 2 has no ticket and two. A change
// to the card fixture's parts has to be matched here.
const char kCardLog[] =
    "XpsDocument / -\n"
    "FixedDocumentSequence /FixedDocumentSequence.fdseq /Metadata/Job_PT.xml\n"
    "FixedDocument /Documents/1/FixedDocument.fdoc /Documents/1/Metadata/Doc_PT.xml\n"
    "FixedPage /Documents/1/Pages/1.fpage /Documents/1/Metadata/Page1_PT.xml "
    "/Documents/1/Resources/Fonts/B1E2C3D4-A5B6-4C7D-8E9F-0A1B2C3D4E5F.odttf /Documents/1/Resources/Images/logo.png "
    "/Documents/1/Resources/sRGB.icc /Documents/1/Resources/card.dict\n"
    "FixedPage /Documents/1/Pages/2.fpage - /Documents/1/Resources/Fonts/B1E2C3D4-A5B6-4C7D-8E9F-0A1B2C3D4E5F.odttf "
    "/Documents/1/Resources/card.dict\n";

}  // namespace

TEST_F(PipelineHostTest, OneFilterSeesThePartsInOrderAndItsBytesReachTheSinkInPiecesWithFlushMarks) {
  xps::PipelineHost host(Job(Config({{CLSID_TestFilterA, true}}), {{'A', "record"}}));
  xps::MemorySink memory;
  xps::RandomCutSink cut(memory, 1234, 50);
  const xps::PipelineResult result = host.Run(cut);
  ASSERT_EQ(result.hr, S_OK) << result.message;
  EXPECT_EQ(Log('A'), kCardLog);
  auto card = CardMembersByName();
  const std::string page1 = card["Documents/1/Pages/1.fpage"], page2 = card["Documents/1/Pages/2.fpage"];
  EXPECT_EQ(memory.Bytes(), page1 + page2);
  // A flush mark is the count of bytes written before it. Pages of 300 and 200 bytes, say, would
  // give the offsets 300 and 500: one flush after each page, none lost or moved by the cutting.
  EXPECT_EQ(memory.FlushOffsets(), (std::vector<std::size_t>{page1.size(), page1.size() + page2.size()}));
  EXPECT_GT(memory.WriteSizes().size(), 4u);  // cut into pieces
  EXPECT_TRUE(memory.EndedWithSuccess());
}

TEST_F(PipelineHostTest, ThreeFiltersWritingXpsGiveAPackageWithTheSamePartsByteForByte) {
  for (bool sequential : {false, true}) {
    xps::PipelineJob job = Job(Config({{CLSID_TestFilterA}, {CLSID_TestFilterB}, {CLSID_TestFilterC}}),
                               {{'A', "record"}, {'C', "record"}});
    job.sequential = sequential;
    // With room for one part, a threaded filter has to wait until its neighbour takes the part
    // before it can send the next. In the sequential round the next filter has not started while
    // the first one sends its five parts, so there the same capacity must not hold the sender up.
    job.queueCapacity = 1;
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    const xps::PipelineResult result = host.Run(sink);
    ASSERT_EQ(result.hr, S_OK) << result.message;
    // C is the last stage, so an unchanged log here shows that A and B passed on the order, the
    // tickets and the resources in both modes.
    EXPECT_EQ(Log('C'), kCardLog) << "sequential " << sequential;
    const auto written = xps::test::UnzipMembers(sink.Bytes());
    for (auto& [name, bytes] : CardMembersByName()) {
      // Only pages, resources and tickets are compared byte for byte. The "_rels/" test is needed
      // beside the others because the relationship part of a page, such as 1.fpage.rels, has
      // ".fpage" in its name too.
      if (name.find("_rels/") != std::string::npos ||
          (name.find(".fpage") == std::string::npos && name.find("Resources/") == std::string::npos &&
           name.find("_PT.xml") == std::string::npos))
        continue;  // structure and relationship parts are written anew
      auto it = written.find(name);
      ASSERT_NE(it, written.end()) << name;
      EXPECT_EQ(it->second, bytes) << name;
    }
    // The package reopens with the same structure.
    std::shared_ptr<const xps::XpsPackage> reopened;
    std::string message;
    ASSERT_EQ(xps::OpenXpsPackage(std::make_shared<const std::string>(sink.Bytes()), {}, reopened, message), S_OK)
        << message;
    const auto& s = reopened->Structure();
    EXPECT_EQ(s.sequenceTicket, "/Metadata/Job_PT.xml");
    ASSERT_EQ(s.documents.size(), 1u);
    EXPECT_EQ(s.documents[0].ticket, "/Documents/1/Metadata/Doc_PT.xml");
    ASSERT_EQ(s.documents[0].pages.size(), 2u);
    // The ticket is not counted among the related parts: page 1 has its four resources here and
    // its ticket in a field of its own.
    EXPECT_EQ(s.documents[0].pages[0].related.size(), 4u);
    EXPECT_EQ(s.documents[0].pages[0].ticket, "/Documents/1/Metadata/Page1_PT.xml");
  }
}

// Page 2 is stored in pieces inside the package. The filters must see one whole page, so the
// output has to equal the unsplit member from the card folder.
TEST_F(PipelineHostTest, PieceSplitDocumentRunsThroughTwoFilters) {
  auto card = CardMembersByName();
  xps::PipelineHost host(
      Job(Config({{CLSID_TestFilterA}, {CLSID_TestFilterB, true}}), {},
          xps::test::BuildXpsPackage(xps::test::XpsTestData("card"), {{"Documents/1/Pages/2.fpage", 4}})));
  xps::MemorySink sink;
  const xps::PipelineResult result = host.Run(sink);
  ASSERT_EQ(result.hr, S_OK) << result.message;
  EXPECT_EQ(sink.Bytes(), card["Documents/1/Pages/1.fpage"] + card["Documents/1/Pages/2.fpage"]);
}

TEST_F(PipelineHostTest, FilterThatFailsFailsTheJobByNameAfterEveryFilterReturned) {
  // The failure's words, where the filter gave some, come after the host's own text.
  struct Case {
    const char* script;
    HRESULT hr;
    std::string message;
  };
  // Only the cases whose script has "words" expect this tail; the other two expect the host's text
  // alone.
  const std::string words = std::string(": ") + kWords;
  const std::string asks = "the filter asked for the job's shutdown";
  for (const Case& c :
       {Case{"fail:80004005", E_FAIL, "StartOperation returned 0x80004005"}, Case{"shutdown", E_ABORT, asks},
        Case{"words fail:80004005", E_FAIL, "StartOperation returned 0x80004005" + words},
        Case{"shutdown words", E_ABORT, asks + words}}) {
    // The count runs on across the cases, so each case measures its own difference from here.
    const LONG before = returned_();
    xps::PipelineHost host(
        Job(Config({{CLSID_TestFilterA}, {CLSID_TestFilterB}, {CLSID_TestFilterC, true}}), {{'B', c.script}}));
    xps::MemorySink sink;
    const xps::PipelineResult result = host.Run(sink);
    EXPECT_EQ(result.hr, c.hr) << c.script;
    EXPECT_FALSE(result.cancelled);
    // B, in the middle, is the one scripted to fail. A and C may also return errors once they are
    // shut down, but the job is still put down to B.
    EXPECT_EQ(result.failedFilter, 1);
    EXPECT_EQ(result.failedFilterName, u"Test filter 2");
    EXPECT_NE(result.message.find("Test filter 2"), std::string::npos) << result.message;
    const std::size_t at = result.message.find(c.message);
    // The expected text must be the very end of the message. For "fail:80004005" that means
    // nothing may follow "0x80004005", so words the filter never gave would fail the check, while
    // text before it, such as the filter's name, is free.
    EXPECT_TRUE(at != std::string::npos && at + c.message.size() == result.message.size()) << result.message;
    // Three returns, not one: the neighbours of the failed filter were released from their queues
    // and came back before Run did.
    EXPECT_EQ(returned_() - before, 3);
    EXPECT_TRUE(sink.Ended());
    EXPECT_FALSE(sink.EndedWithSuccess());
    // What each filter told its manager control (the test filter never signals FilterFinished).
    const std::vector<HRESULT> asked = std::string(c.script).find("shutdown") != std::string::npos
                                           ? std::vector<HRESULT>{E_ABORT}
                                           : std::vector<HRESULT>{};
    // Only B's list may hold an entry, and only for the two scripts that ask for the shutdown. A
    // plain failure return leaves all three lists empty.
    EXPECT_EQ(result.shutdownRequests, (std::vector<std::vector<HRESULT>>{{}, asked, {}})) << c.script;
    EXPECT_EQ(result.filterFinished, (std::vector<int>{0, 0, 0})) << c.script;
  }
}

namespace {
// The hook is a bare function pointer and can't capture anything, so the running test hands over
// its promise through this global.
std::promise<void>* g_started = nullptr;
void SignalStarted(IPrintPipelinePropertyBag*, char) {
  // A second set_value on one promise throws, so just one filter of a job may have "hook" in its
  // script, and each job needs a fresh promise.
  if (g_started) g_started->set_value();
}
}  // namespace

TEST_F(PipelineHostTest, JobCancelledWhileAFilterWaitsForPartsIsReportedAsCancelled) {
  for (bool sequential : {false, true}) {
    const LONG before = returned_();
    std::promise<void> startedSignal;
    g_started = &startedSignal;
    setHook_(&SignalStarted);
    // A blocks after its first part; B waits for parts that never come (threaded), or never
    // starts (sequential, where the cancel reaches A from another thread while it works).
    xps::PipelineJob job =
        Job(Config({{CLSID_TestFilterA}, {CLSID_TestFilterB}, {CLSID_TestFilterC, true}}), {{'A', "hook block"}});
    job.sequential = sequential;
    xps::PipelineHost host(job);
    // Waiting for the signal makes sure the cancel arrives while A is inside its work. Without it
    // Cancel could come before Run had started a filter, and the counts of started filters below
    // would not hold.
    std::thread canceller([&] {
      startedSignal.get_future().wait();
      host.Cancel();
    });
    xps::MemorySink sink;
    const xps::PipelineResult result = host.Run(sink);
    canceller.join();
    // The hook stays installed after this round, but SignalStarted does nothing on null. The
    // pointer is cleared after the join, when the canceller is done with the promise, and before
    // the promise goes out of scope.
    g_started = nullptr;
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.hr, HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED));
    // Filters that are shut down may return errors of their own; a cancelled job must still blame
    // none of them.
    EXPECT_EQ(result.failedFilter, -1);
    // Run returned after every StartOperation that began had returned.
    const LONG started = static_cast<LONG>(std::count_if(result.startResults.begin(), result.startResults.end(),
                                                         [](HRESULT hr) { return hr != S_FALSE; }));
    EXPECT_EQ(returned_() - before, started);
    // Sequentially only A began, so B and C keep S_FALSE and the count is 1. Threaded, all three
    // began and all three must have returned.
    EXPECT_EQ(started, sequential ? 1 : 3);
    EXPECT_FALSE(sink.EndedWithSuccess());
  }
}

// Each case stops the job at a different step before the first StartOperation: creating a filter,
// initialising it or reading the configuration.
TEST_F(PipelineHostTest, JobThatCannotStartFailsNamingTheFilterAndTheSinkGetsNothing) {
  const CLSID unknownClass = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  const CLSID missingModule = {0x11111111, 0x2222, 0x3333, {5, 5, 5, 5, 5, 5, 5, 5}};
  // This class is known to the registry but its module doesn't exist, so it gets past the lookup
  // that stops unknownClass and fails at loading.
  ASSERT_EQ(com::RegisterPlugInClass(missingModule, u"vlq07NoSuchFilter.dll"), S_OK);
  const std::u16string badConfig = u"c:\\Driver\\bad.xml";
  const std::u16string missingConfig = u"c:\\Driver\\none.xml";
  win32::CreateFolders(win32::MapPath(std::u16string_view(u"c:\\Driver")));
  // The stream is a temporary, closed at the end of the statement, so the cut-off XML is on disk
  // before a host reads it.
  std::ofstream(win32::MapPath(std::u16string_view(badConfig))) << "<Filters><Filter";
  struct Case {
    const char* what;
    std::vector<FilterConfig> filters;
    std::u16string configPath;
    std::map<char, std::string> scripts;
    // The filter's index, or -1 where the configuration itself can't be read and there is no
    // filter to blame.
    int failedFilter;
    const char* named;
  };
  const Case cases[] = {
      {"unknown class", Config({{CLSID_TestFilterA}, {unknownClass, true}}), u"", {}, 1, "Test filter 2"},
      {"module missing", Config({{missingModule, true}}), u"", {}, 0, "Test filter 1"},
      {"initialisation fails",
       Config({{CLSID_TestFilterA}, {CLSID_TestFilterB, true}}),
       u"",
       {{'B', "failinit"}},
       1,
       "Test filter 2"},
      {"malformed configuration", {}, badConfig, {}, -1, "not well-formed"},
      {"missing configuration", {}, missingConfig, {}, -1, "none.xml"},
  };
  for (const Case& c : cases) {
    const LONG before = returned_();
    xps::PipelineJob job = Job(c.filters, c.scripts);
    // The path counts only when the filter list is empty, as in the last two cases; the others
    // leave it empty.
    job.configPath = c.configPath;
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    const xps::PipelineResult result = host.Run(sink);
    EXPECT_TRUE(FAILED(result.hr)) << c.what;
    EXPECT_EQ(result.failedFilter, c.failedFilter) << c.what;
    EXPECT_NE(result.message.find(c.named), std::string::npos) << c.what << ": " << result.message;
    EXPECT_FALSE(sink.Begun()) << c.what;
    EXPECT_EQ(returned_(), before) << c.what << ": no StartOperation ran";
  }
}

TEST_F(PipelineHostTest, BadSpoolDocumentFailsBeforeAnyFilterAndDamagedPartFailsTheFilterReadingIt) {
  xps::PipelineHost refused(Job(Config({{CLSID_TestFilterA, true}}), {}, "not a package"));
  xps::MemorySink nothing;
  const xps::PipelineResult early = refused.Run(nothing);
  // The input is refused before the sink begins. The damaged package further down opens well, and
  // its error comes only when a filter reads the bad part, hence the different code and the filter
  // index 0.
  EXPECT_EQ(early.hr, xps::XPS_PACKAGE_E_MALFORMED);
  EXPECT_FALSE(nothing.Begun());

  auto members = xps::test::ReadFolder(xps::test::XpsTestData("card"));
  for (auto& m : members)
    if (m.first == "Documents/1/Pages/2.fpage") m.second = std::string(3000, 'x');
  std::string zip = xps::test::ZipMembers(members);
  const std::string name = "Documents/1/Pages/2.fpage";
  // In a zip a member's name stands in its local header, ahead of its data, and again in the
  // directory at the end. The first hit is taken, so the damage falls just behind the local header
  // and the directory stays readable.
  const std::size_t data = zip.find(name) + name.size() + 4;
  // XOR with a non-zero value changes each of the six bytes whatever it held, so the damage can't
  // come out as no change.
  for (std::size_t i = 0; i < 6; ++i) zip[data + i] = static_cast<char>(zip[data + i] ^ 0x5A);
  xps::PipelineHost host(Job(Config({{CLSID_TestFilterA, true}}), {}, zip));
  xps::MemorySink sink;
  const xps::PipelineResult result = host.Run(sink);
  EXPECT_EQ(result.hr, xps::XPS_PACKAGE_E_DAMAGED) << result.message;
  EXPECT_EQ(result.failedFilter, 0);
}

TEST_F(PipelineHostTest, PartOfAnotherKindAndNewPagesReachTheNextFilter) {
  xps::PipelineHost host(Job(Config({{CLSID_TestFilterA}, {CLSID_TestFilterB, true}}),
                             {{'A', "unknown newpage record reusename"}, {'B', "record"}}));
  xps::MemorySink sink;
  const xps::PipelineResult result = host.Run(sink);
  ASSERT_EQ(result.hr, S_OK) << result.message;
  const std::string log = Log('B');
  EXPECT_NE(log.find("XpsDocument / -\nUnknown\nFixedDocumentSequence"), std::string::npos) << log;
  EXPECT_NE(log.find("FixedPage /Documents/1/Pages/new1.fpage /Documents/1/Metadata/Page1_PT.xml "
                     "/Documents/1/Resources/Fonts/B1E2C3D4-A5B6-4C7D-8E9F-0A1B2C3D4E5F.odttf"),
            std::string::npos)
      << log;
  auto card = CardMembersByName();
  // The output is the two card pages and nothing more: neither the unknown part nor the new page
  // name adds bytes of its own.
  EXPECT_EQ(sink.Bytes(), card["Documents/1/Pages/1.fpage"] + card["Documents/1/Pages/2.fpage"]);
  // The names of the document's own parts are taken.
  EXPECT_NE(Log('A').find("NewEmptyPart 80070057"), std::string::npos) << Log('A');
}

// Works on a bare JobState, without a host, filters or the fixture. The calls share that one
// state, which is what makes a name used once count as taken later.
TEST(NewEmptyPart, GivesAPartAndItsStreamAndRefusesATakenName) {
  xps::JobState job;
  CComPtr<IFixedPage> page;
  CComPtr<IPrintWriteStream> stream;
  ASSERT_EQ(
      xps::NewEmptyPart(job, u"/Documents/1/Pages/p.fpage", IID_IFixedPage, reinterpret_cast<void**>(&page), &stream),
      S_OK);
  ULONG written = 0;
  stream->WriteBytes("<FixedPage/>", 12, &written);
  // The writer is closed before the part is read, so the read side sees finished content.
  stream->Close();
  CComPtr<IPrintReadStream> read;
  ASSERT_EQ(page->GetStream(&read), S_OK);
  std::string content;
  xps::ReadWholeStream(read, content);
  EXPECT_EQ(content, "<FixedPage/>");
  CComPtr<IFixedPage> again;
  CComPtr<IPrintWriteStream> againStream;
  // The name differs from the first only in letter case, and that still counts as taken.
  EXPECT_EQ(xps::NewEmptyPart(job, u"/documents/1/PAGES/p.fpage", IID_IFixedPage, reinterpret_cast<void**>(&again),
                              &againStream),
            E_INVALIDARG);
  CComPtr<IPartImage> image;
  CComPtr<IPrintWriteStream> imageStream;
  ASSERT_EQ(xps::NewEmptyPart(job, u"/Documents/1/Resources/i.png", IID_IPartImage, reinterpret_cast<void**>(&image),
                              &imageStream),
            S_OK);
  imageStream->WriteBytes("PNG", 3, &written);
  imageStream->Close();
  CComPtr<IPrintReadStream> imageRead;
  ASSERT_EQ(image->GetStream(&imageRead), S_OK);
  xps::ReadWholeStream(imageRead, content);
  // `content` still held the page's text before this read, so the exact match also shows that
  // ReadWholeStream replaces the string and doesn't append to it.
  EXPECT_EQ(content, "PNG");
  CComPtr<IFixedPage> escaping;
  CComPtr<IPrintWriteStream> escapingStream;
  // The name is new, but its ".." segments lead out of the package root, and it is refused with
  // the same code as a taken name.
  EXPECT_EQ(xps::NewEmptyPart(job, u"/Documents/../../x.fpage", IID_IFixedPage, reinterpret_cast<void**>(&escaping),
                              &escapingStream),
            E_INVALIDARG);
  void* other = nullptr;
  CComPtr<IPrintWriteStream> otherStream;
  // The name is fine here; it is the kind of part that can't be made this way, which gives
  // E_NOINTERFACE and not E_INVALIDARG.
  EXPECT_EQ(xps::NewEmptyPart(job, u"/x.icc", IID_IPartColorProfile, &other, &otherStream), E_NOINTERFACE);
}

namespace {
// What the hook found in the bag, copied into plain values so the test can check it after the job.
// The defaults mean "not found", so a missing or wrongly typed property fails its check.
struct BagSeen {
  VARTYPE jobIdType = 0;
  ULONG jobId = 0;
  std::u16string printer;
  bool handleWorks = false;
  bool tokenGiven = false;
  std::string perUserTicket;
  bool rasterizationFactories = false;
};
BagSeen g_seen;
// Runs inside a filter's StartOperation. g_seen needs no lock: one filter per job has the hook,
// and the tests read the values only after Run has returned, which is after every StartOperation.
// `v` is cleared between the reads so that no value carries over to the next one.
void ReadBag(IPrintPipelinePropertyBag* bag, char) {
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(bag->GetProperty(u"PrintJobId", &v))) {
    g_seen.jobIdType = v.vt;
    g_seen.jobId = v.ulVal;
  }
  VariantClear(&v);
  if (SUCCEEDED(bag->GetProperty(u"PrinterName", &v)) && v.vt == VT_BSTR) g_seen.printer = v.bstrVal;
  VariantClear(&v);
  if (SUCCEEDED(bag->GetProperty(u"PrinterHandle", &v)) && v.vt == VT_BYREF) {
    DWORD needed = 0;
    // The call is meant to fail for want of a buffer, so its return value is ignored. A working
    // handle still reports the size it needs, and a size above 0 is the proof. The handle stays
    // the host's: clearing a VT_BYREF VARIANT frees nothing.
    GetPrinterW(static_cast<HANDLE>(v.byref), 2, nullptr, 0, &needed);
    g_seen.handleWorks = needed > 0;
  }
  VariantClear(&v);
  g_seen.tokenGiven = SUCCEEDED(bag->GetProperty(u"UserSecurityToken", &v)) && v.vt == VT_BYREF && v.byref;
  VariantClear(&v);
  if (SUCCEEDED(bag->GetProperty(u"PerUserPrintTicket", &v)) && v.vt == VT_UNKNOWN) {
    CComPtr<IPrintReadStreamFactory> factory;
    CComPtr<IPrintReadStream> stream;
    if (SUCCEEDED(v.punkVal->QueryInterface(IID_PPV_ARGS(&factory))) && SUCCEEDED(factory->GetStream(&stream)))
      xps::ReadWholeStream(stream, g_seen.perUserTicket);
  }
  VariantClear(&v);
  VARIANT first, second;
  VariantInit(&first);
  VariantInit(&second);
  CComPtr<IXpsRasterizationFactory> factory;
  CComPtr<IXpsRasterizationFactory2> factory2;
  // The chain stops at the first step that fails, leaving false. Both factories must be there and
  // answer for their interface. Two VARIANTs are used because the first still holds its object
  // while the second is read.
  g_seen.rasterizationFactories =
      SUCCEEDED(bag->GetProperty(u"MS_IXpsRasterizationFactory", &first)) && first.vt == VT_UNKNOWN &&
      SUCCEEDED(first.punkVal->QueryInterface(IID_PPV_ARGS(&factory))) &&
      SUCCEEDED(bag->GetProperty(u"MS_IXpsRasterizationFactory2", &second)) && second.vt == VT_UNKNOWN &&
      SUCCEEDED(second.punkVal->QueryInterface(IID_PPV_ARGS(&factory2)));
  VariantClear(&first);
  VariantClear(&second);
}
}  // namespace

TEST_F(PipelineHostTest, BagHoldsTheHostsValuesAndTheQueuesTicketForTheUser) {
  ASSERT_EQ(spooler::InstallFakeQueue({u"Cards"}), ERROR_SUCCESS);
  const std::string userTicket = "<psf:PrintTicket xmlns:psf=\"x\">user</psf:PrintTicket>";
  ASSERT_EQ(spooler::SetUserDefaultPrintTicket(u"Cards", spooler::CurrentUserName(), userTicket), ERROR_SUCCESS);
  setHook_(&ReadBag);
  imaging::RegisterXpsRasterizationClasses();
  for (bool withUserTicket : {true, false}) {
    // "Plain" gets no user ticket, so its job must fall back to the ticket without features.
    if (!withUserTicket) {
      ASSERT_EQ(spooler::InstallFakeQueue({u"Plain"}), ERROR_SUCCESS);
    }
    // Without the reset, the second round could pass on values left over from the first.
    g_seen = {};
    xps::PipelineJob job = Job(Config({{CLSID_TestFilterA, true}}), {{'A', "hook"}});
    job.printerName = withUserTicket ? u"Cards" : u"Plain";
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    ASSERT_EQ(host.Run(sink).hr, S_OK);
    EXPECT_EQ(g_seen.jobIdType, VT_UI4);
    EXPECT_EQ(g_seen.jobId, 42u);
    EXPECT_EQ(g_seen.printer, job.printerName);
    EXPECT_TRUE(g_seen.handleWorks);
    EXPECT_TRUE(g_seen.tokenGiven);
    EXPECT_EQ(g_seen.perUserTicket, withUserTicket ? userTicket : xps::FeaturelessPrintTicket());
    EXPECT_TRUE(g_seen.rasterizationFactories);
  }
}

TEST_F(PipelineHostTest, TheClassDriversQueueGetsTheUsersDevModeAsTicketAndABrokenDescriptionFailsTheJob) {
  ASSERT_EQ(printdriver::test::InstallClassDriverQueue(u"Class Cards"), ERROR_SUCCESS);
  setHook_(&ReadBag);
  // The user's devmode: portrait and the debow option.
  std::shared_ptr<const printdriver::DriverDescription> description;
  std::string error;
  ASSERT_EQ(printdriver::QueueDescription(u"Class Cards", description, error), ERROR_SUCCESS) << error;
  std::vector<BYTE> devmode;
  {
    // The plug-in host works with a raw pointer to the description, so it gets a scope of its own
    // inside the description's life; only the devmode bytes leave it.
    printdriver::PluginHost plugin(u"Class Cards", description.get());
    devmode = printdriver::DefaultDevMode(*description, plugin);
  }
  printdriver::SetSelection(*description, devmode, description->IndexOf("Orientation"), 1);
  printdriver::SetSelection(*description, devmode, description->IndexOf("JobDebowCard"), 1);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Class Cards", &printer, nullptr));
  // Level 9 is the current user's own devmode for the queue. The structure only points into the
  // vector, which therefore must stay alive and unchanged until SetPrinterW returns.
  PRINTER_INFO_9W info{reinterpret_cast<PDEVMODEW>(devmode.data())};
  ASSERT_TRUE(SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&info), 0));
  ClosePrinter(printer);

  g_seen = {};
  xps::PipelineJob job = Job(Config({{CLSID_TestFilterA, true}}), {{'A', "hook"}});
  job.printerName = u"Class Cards";
  {
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    ASSERT_EQ(host.Run(sink).hr, S_OK);
  }
  EXPECT_NE(g_seen.perUserTicket.find("<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/>"),
            std::string::npos)
      << g_seen.perUserTicket;
  EXPECT_NE(g_seen.perUserTicket.find("<psf:Feature name=\"ns0000:JobDebowCard\"><psf:Option name=\"ns0000:ON\"/>"),
            std::string::npos);

  // The description breaks: the next job fails at its start, with the file named.
  std::ofstream(printdriver::test::DriverFile(printdriver::kDescriptionFileName), std::ios::trunc) << "{\"plugin\"";
  // The description on disk is now cut-off JSON. The same job that ran well above is used again,
  // so the failure can only come from the file; the earlier host is already gone by the end of its
  // block.
  xps::PipelineHost host(job);
  xps::MemorySink sink;
  const auto outcome = host.Run(sink);
  EXPECT_EQ(outcome.hr, HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
  EXPECT_NE(outcome.message.find("vlq07drv.gpd"), std::string::npos) << outcome.message;
  EXPECT_TRUE(sink.Bytes().empty());
}

TEST_F(PipelineHostTest, TicketGivenWithTheJobBecomesTheSequenceTicket) {
  xps::PipelineJob job = Job(Config({{CLSID_TestFilterA, true}}), {{'A', "record"}});
  job.jobTicket = xps::FeaturelessPrintTicket();
  xps::PipelineHost host(job);
  xps::MemorySink sink;
  ASSERT_EQ(host.Run(sink).hr, S_OK);
  // The card's own sequence ticket is /Metadata/Job_PT.xml; the submitted one appears in its place
  // under a name of its own.
  EXPECT_NE(Log('A').find("FixedDocumentSequence /FixedDocumentSequence.fdseq /Metadata/Job_Submitted_PT.xml"),
            std::string::npos);
}

TEST_F(PipelineHostTest, PortRoadGetsStartDocTheBytesInPiecesAndEndDoc) {
  std::vector<std::string> calls;
  std::string bytes;
  std::vector<DWORD> sizes;
  xps::PortRoad port;
  port.StartDoc = [&] {
    calls.push_back("StartDoc");
    return TRUE;
  };
  port.Write = [&](const BYTE* data, DWORD size, DWORD* written) {
    // Runs of writes are folded into one entry, so the expected list is the same however many
    // calls the bytes take. back() needs an entry to look at, which StartDoc provides by coming
    // first.
    if (calls.back() != "Write") calls.push_back("Write");
    // The port takes at most 1000 bytes a call, as a slow monitor may.
    *written = std::min<DWORD>(size, 1000);
    bytes.append(reinterpret_cast<const char*>(data), *written);
    sizes.push_back(*written);
    return TRUE;
  };
  port.EndDoc = [&] {
    calls.push_back("EndDoc");
    return TRUE;
  };
  const xps::PipelineResult result =
      xps::RunPipelineJob(Job(Config({{CLSID_TestFilterA}, {CLSID_TestFilterB, true}}), {}), port);
  ASSERT_EQ(result.hr, S_OK) << result.message;
  EXPECT_EQ(calls, (std::vector<std::string>{"StartDoc", "Write", "EndDoc"}));
  auto card = CardMembersByName();
  EXPECT_EQ(bytes, card["Documents/1/Pages/1.fpage"] + card["Documents/1/Pages/2.fpage"]);
  EXPECT_GT(sizes.size(), 2u);

  // A port that refuses the document fails the job before any filter starts.
  port.StartDoc = [] {
    // The error set here has to come back as the job's result, so nothing between the refusal and
    // the reading of the last error may overwrite it.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  const LONG before = returned_();
  const xps::PipelineResult refused = xps::RunPipelineJob(Job(Config({{CLSID_TestFilterA, true}}), {}), port);
  EXPECT_EQ(refused.hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(returned_(), before);
}
