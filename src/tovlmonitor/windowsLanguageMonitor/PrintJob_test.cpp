// The job list of a port: entries and their results, the printer's job records, job data, the
// trimming, and the Windows jobs it ends in the print system's store.
#include "PrintJob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "PrinterStatusData.h"
#include "common/files/ConfigFile.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "win32/ComputerName.h"
#include "win32/FakeClock.h"
#include "win32/Registry.h"

namespace {

using spooler::SpoolerStore;

// SetUp installs this queue in the fake spooler. The store calls and the list's spooler calls must
// name the same queue, or a test would look for its jobs in the wrong place.
constexpr char16_t kCardQueue[] = u"Card Queue";

// Leaves the rest as the JobEntry constructor sets it, so the entry is open (result 100) and
// carries no message. With windowsJobId left out it is a raw job that no Windows job stands
// behind.
JobEntry Entry(std::uint32_t printerJobId, std::uint32_t windowsJobId = 0) {
  JobEntry e;
  e.printerJobId = printerJobId;
  e.windowsJobId = windowsJobId;
  return e;
}

// Stands for one line of the printer's own job list. Tests that pass several of these put the
// oldest first, since the list chooses between records of the same id by their order.
PrinterJobEntry Record(std::uint32_t id, std::uint32_t state) {
  PrinterJobEntry r;
  r.id = id;
  r.state = state;
  return r;
}

// A Windows job of the test queue in the store, with its status bits.
DWORD AddWindowsJob(DWORD status) {
  spooler::JobRecord job;
  job.printer = kCardQueue;
  job.document = u"Card";
  job.status = status;
  job.stage = spooler::JobStage::kPrinted;  // past the port's end of document
  // EXPECT rather than ASSERT, because ASSERT_* returns without a value and so cannot be used in a
  // function that returns the id.
  EXPECT_EQ(SpoolerStore::AddJob(job), static_cast<DWORD>(ERROR_SUCCESS));
  return job.id;
}

// Any error from the store counts as "gone", not only a missing id.
bool WindowsJobExists(DWORD id) {
  spooler::JobRecord job;
  return SpoolerStore::GetJob(id, job) == ERROR_SUCCESS;
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty list.
// Tests that need a fresh list per case create their own CPrintJob inside the loop instead.
class PrintJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(testsupport::TestMachineRoot() + "/c/ProgramData/Mirelda/Orvanta");
    spooler::FakeQueue queue;
    queue.name = kCardQueue;
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a queue
    // that is not there.
    ASSERT_EQ(spooler::InstallFakeQueue(queue), static_cast<DWORD>(ERROR_SUCCESS));
  }
  CPrintJob list;
};

TEST(JobEntryTest, ANewEntryIsOpenWithItsStatesUnknown) {
  JobEntry e;
  EXPECT_EQ(e.result, 100u);
  EXPECT_EQ(e.queuePosition, 100u);
  EXPECT_EQ(e.printerJobState, 100u);
  EXPECT_TRUE(e.printActionPending);
  EXPECT_EQ(e.windowsJobId, 0u);
  EXPECT_EQ(e.clientId[0], '\0');
  // Looks at the last element: the text must be zero-filled to its end, not just terminated at the
  // front.
  EXPECT_EQ(e.machineName[63], u'\0');
}

TEST_F(PrintJobTest, AnEntryWithAListedIdReplacesTheOldOneAtTheEnd) {
  list.Add(Entry(1, 10));
  list.Add(Entry(2, 20));
  // The list goes from 1, 2 to 2, 1. The entry of Windows job 10 is dropped, not merged, so a
  // replaced id loses its old state and also its age rank.
  list.Add(Entry(1, 30));
  std::vector<JobEntry> all = list.Snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].printerJobId, 2u);
  EXPECT_EQ(all[1].printerJobId, 1u);
  EXPECT_EQ(all[1].windowsJobId, 30u);
}

// Before the printer gave their job ids, the entries of different Windows jobs are all kept: 0
// names the newest, and the list's own passes reach each of them.
TEST_F(PrintJobTest, EntriesWithoutAPrinterJobIdStayApartByTheirWindowsJob) {
  list.Add(Entry(0, 11));
  list.Add(Entry(0, 12));
  list.Add(Entry(0, 12));  // the same Windows job again: replaced
  list.Add(Entry(0, 0));
  list.Add(Entry(0, 0));  // nothing tells two of these apart: replaced
  std::vector<JobEntry> all = list.Snapshot();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].windowsJobId, 11u);
  EXPECT_EQ(all[1].windowsJobId, 12u);
  EXPECT_EQ(all[2].windowsJobId, 0u);

  JobEntry newest;
  // All three entries have printer job id 0 here. The lookup returns the one added last, which is
  // the one without a Windows job.
  ASSERT_TRUE(list.CopyEntry(0, newest));
  EXPECT_EQ(newest.windowsJobId, 0u);
  EXPECT_EQ(list.CountOpenEntries(), 3u);
  // Ended by their Windows jobs one at a time.
  list.MarkDoneByWindowsJob(11);
  // Ending by the Windows job sets only the done flag and leaves the result at 100, yet the entry
  // no longer counts as open. The count drops from 3 to 2.
  EXPECT_EQ(list.CountOpenEntries(), 2u);
  // The run's end fails every open entry without a message, not only the one 0 names.
  EXPECT_TRUE(list.FailOpenEntries());
  EXPECT_EQ(list.CountOpenEntries(), 0u);
  all = list.Snapshot();
  EXPECT_EQ(all[0].result, 100u) << "ended by its Windows job, no result";
  EXPECT_EQ(all[1].result, 1u);
  EXPECT_EQ(all[2].result, 1u);
}

TEST_F(PrintJobTest, AResultComesOnceAndEndsTheEntry) {
  JobEntry e = Entry(5, 50);
  // The message number and kiosk state start non-zero to show that a success clears both. A
  // failure keeps its message number, because CompleteFinishedWindowsJobs needs it later for the
  // status text.
  e.messageNumber = 150;
  e.kioskStatus = 1;
  list.Add(e);
  EXPECT_TRUE(list.SetEntryResult(5, 0, 2));
  // The first final result stands: the late failure is refused and changes neither the result 0
  // nor the restart count 2.
  EXPECT_FALSE(list.SetEntryResult(5, 1, 0));
  JobEntry got;
  ASSERT_TRUE(list.CopyEntry(5, got));
  EXPECT_EQ(got.result, 0u);
  EXPECT_EQ(got.restartCount, 2u);
  EXPECT_EQ(got.done, 1u);
  // The result alone sets this flag; MarkWindowsJobEnded was not called for the entry.
  EXPECT_EQ(got.windowsJobEnded, 1u);
  EXPECT_EQ(got.messageNumber, 0u);
  EXPECT_EQ(got.kioskStatus, 0u);
  EXPECT_FALSE(list.SetEntryResult(99, 0, 0));
  EXPECT_TRUE(list.IsJobFinished(5));
  // An id the list does not know counts as finished, so a caller waiting for a job does not wait
  // for one that has left the list.
  EXPECT_TRUE(list.IsJobFinished(99));
}

TEST_F(PrintJobTest, PrinterJobStatesGiveResultsForBothGenerations) {
  struct Case {
    std::uint32_t protocolKind, state, result;
  };
  // The last case guards the split between the generations: 13 is a success for the second, but
  // lies outside the first generation's final states 4 to 6, so the entry stays open at 100.
  const Case cases[] = {{2, 13, 0}, {2, 12, 1}, {2, 11, 2}, {2, 3, 100}, {2, 8, 100},
                        {1, 4, 0},  {1, 5, 1},  {1, 6, 2},  {1, 2, 100}, {1, 13, 100}};
  for (const Case& c : cases) {
    CPrintJob jobs;
    jobs.Add(Entry(7));
    // The record of job 8 comes first and is final. Entry 7 must take its state from the record
    // with its own id, not from the first one in the vector.
    jobs.ApplyPrinterJobStates({Record(8, 13), Record(7, c.state)}, c.protocolKind);
    JobEntry e;
    ASSERT_TRUE(jobs.CopyEntry(7, e));
    EXPECT_EQ(e.result, c.result) << "generation " << c.protocolKind << " state " << c.state;
  }
}

// A job that the protocol client cancelled and started again under its id (after the answer to
// its start was lost with the connection) is listed twice, oldest first: the entry follows the
// open record, else the last one, never the cancelled job it replaced.
TEST_F(PrintJobTest, AJobStartedAgainUnderItsIdFollowsItsPresentRecord) {
  struct Case {
    const char* name;
    std::uint32_t protocolKind;
    std::vector<std::uint32_t> states;  // the records of id 7, oldest first
    std::uint32_t result;
  };
  // Traced for {12, 4}: 4 is not final in the second generation, so the open record wins over the
  // older failure and the result stays 100. For {13, 11} both are final, so the last one decides
  // and the result is 2.
  const Case cases[] = {{"cancelled, then printing again", 2, {11, 3}, 100},
                        {"cancelled, then printed", 2, {11, 13}, 0},
                        {"cancelled twice, then printed", 2, {11, 11, 13}, 0},
                        {"printed, then cancelled", 2, {13, 11}, 2},
                        {"failed, then waiting for actions", 2, {12, 4}, 100},
                        {"first generation: cancelled, then printed", 1, {6, 4}, 0}};
  for (const Case& c : cases) {
    CPrintJob jobs;
    // The Windows job id 3 is there so that the outcome of the Windows job can be checked along
    // with the entry's result.
    jobs.Add(Entry(7, 3));
    std::vector<PrinterJobEntry> records = {Record(8, 11)};
    for (std::uint32_t state : c.states) records.push_back(Record(7, state));
    jobs.ApplyPrinterJobStates(records, c.protocolKind);
    JobEntry e;
    ASSERT_TRUE(jobs.CopyEntry(7, e));
    EXPECT_EQ(e.result, c.result) << c.name;
    // A cancelled printer job (result 2) makes the outcome Failed just as a failed one does; only
    // result 0 gives Succeeded.
    EXPECT_EQ(jobs.GetWindowsJobOutcome(3), c.result == 100 ? CPrintJob::WindowsJobOutcome::Open
                                            : c.result == 0 ? CPrintJob::WindowsJobOutcome::Succeeded
                                                            : CPrintJob::WindowsJobOutcome::Failed)
        << c.name;
  }
}

TEST(JobStateNameTest, NamesOfBothGenerations) {
  EXPECT_STREQ(JobStateName(0, 2), "TOVL2:Queued");
  EXPECT_STREQ(JobStateName(8, 2), "TOVL2:Blocked");
  EXPECT_STREQ(JobStateName(9, 2), "TOVL2:Stopped");
  // Only protocolKind 1 selects the first-generation names. Kinds 3 and 0 fall to the second
  // generation, so a kind not yet known still gets a name.
  EXPECT_STREQ(JobStateName(13, 3), "TOVL2:Succeeded");
  EXPECT_STREQ(JobStateName(14, 2), "unknown");
  EXPECT_STREQ(JobStateName(100, 2), "unknown");
  EXPECT_STREQ(JobStateName(1, 1), "Held");
  EXPECT_STREQ(JobStateName(6, 1), "Cancelled");
  EXPECT_STREQ(JobStateName(7, 1), "unknown");
  EXPECT_STREQ(JobStateName(3, 0), "TOVL2:Running");
}

TEST_F(PrintJobTest, AJobThePrinterNoLongerListsFailsAfterFiveMinutesAlsoAcrossTheTickWrap) {
  // The second start lies 4096 ms below 2^32, so a 32-bit tick count passes zero during the wait.
  // The age must still come out as 300000 ms and not as a huge or negative one.
  for (ULONGLONG start : {ULONGLONG{1000}, ULONGLONG{0xFFFFF000}}) {
    win32::ManualClock clock(win32::ManualClock::Mode::Blocking, start);
    // The clock has to be in use before the entries are made, because the JobEntry constructor
    // takes its creation times from it.
    win32::ScopedClock use(clock);
    CPrintJob jobs;
    JobEntry ended = Entry(1, 10);
    // Without this flag the entry would be spared like entry 2, since only jobs whose data has
    // fully arrived can be failed as vanished.
    ended.windowsJobEnded = 1;
    jobs.Add(ended);
    jobs.Add(Entry(2, 20));  // its Windows job still arrives: never failed here
    jobs.Add(Entry(3));      // no Windows job, but listed by the printer
    clock.Advance(300000);
    jobs.FailVanishedJobs({Record(3, 3)});
    EXPECT_TRUE(jobs.HasUnfinishedEntry(1));
    // The limit is exclusive: at exactly 300000 ms the entry is still open, and one millisecond
    // more fails it.
    clock.Advance(1);
    jobs.FailVanishedJobs({Record(3, 3)});
    JobEntry e;
    ASSERT_TRUE(jobs.CopyEntry(1, e));
    EXPECT_EQ(e.result, 1u) << "start tick " << start;
    EXPECT_TRUE(jobs.HasUnfinishedEntry(2));
    EXPECT_TRUE(jobs.HasUnfinishedEntry(3));
  }
}

TEST_F(PrintJobTest, OpenEntriesWithoutAMessageFail) {
  list.Add(Entry(1));
  JobEntry withMessage = Entry(2);
  withMessage.messageNumber = 501;
  list.Add(withMessage);
  EXPECT_TRUE(list.FailOpenEntries());
  EXPECT_FALSE(list.HasUnfinishedEntry(1));
  EXPECT_TRUE(list.HasUnfinishedEntry(2));
  // Entry 2 is still open, but its message protects it. The return value tells whether this call
  // failed an entry, not whether open ones remain.
  EXPECT_FALSE(list.FailOpenEntries());
}

TEST_F(PrintJobTest, JobDataIsKeptUpToTheCallersBufferSize) {
  for (std::uint32_t length : {20u, 100u, 101u, 150u, 5000u}) {
    // Adding id 4 again replaces the entry, so each length starts without the data of the round
    // before.
    list.Add(Entry(4));
    const std::string data(length, 'x');
    list.SetJobData(4, true, data.data(), length);
    char buffer[kMaxJobDataBytes];
    std::uint32_t got = 0;
    ASSERT_TRUE(list.GetJobData(4, buffer, got)) << length;
    EXPECT_EQ(std::string(buffer, got), data);
  }
  const std::string tooLong(kMaxJobDataBytes + 1, 'y');
  // One byte over the limit, 5001, is not cut to fit. The entry records that data was present
  // while GetJobData refuses, so hasJobData alone does not promise that there is data to fetch.
  list.SetJobData(4, true, tooLong.data(), static_cast<std::uint32_t>(tooLong.size()));
  char buffer[kMaxJobDataBytes];
  std::uint32_t got = 0;
  EXPECT_FALSE(list.GetJobData(4, buffer, got));
  JobEntry e;
  ASSERT_TRUE(list.CopyEntry(4, e));
  EXPECT_TRUE(e.hasJobData);
  list.SetJobData(4, false, nullptr, 0);
  ASSERT_TRUE(list.CopyEntry(4, e));
  EXPECT_FALSE(e.hasJobData);
  EXPECT_FALSE(list.GetJobData(77, buffer, got));
}

TEST_F(PrintJobTest, TheCurrentJobIsAnOpenEntryAtQueuePositionZero) {
  list.Add(Entry(1));
  list.Add(Entry(2));
  // Entry 1 is put at position 0 in a blocked state and then succeeds. Its position is not reset
  // by hand, so the result must be what keeps it from being taken as the current job.
  list.UpdateEntry(1, [](JobEntry& e) {
    e.queuePosition = 0;
    e.printerJobState = 8;
  });
  list.SetEntryResult(1, 0, 0);
  std::uint32_t id = 0;
  EXPECT_FALSE(list.FindCurrentJob(id));
  EXPECT_FALSE(list.IsCurrentJobBlocked());
  list.UpdateEntry(2, [](JobEntry& e) {
    e.queuePosition = 0;
    // State 9 is "Stopped" in the second generation, and IsCurrentJobBlocked treats it as blocked
    // too.
    e.printerJobState = 9;
  });
  ASSERT_TRUE(list.FindCurrentJob(id));
  EXPECT_EQ(id, 2u);
  EXPECT_TRUE(list.IsCurrentJobBlocked());
}

TEST_F(PrintJobTest, ZeroIsNoWindowsJob) {
  // This entry's windowsJobId is 0, so a plain comparison with 0 would match it. The calls below
  // must treat 0 as "no job" before they search, or every raw job would be ended together.
  list.Add(Entry(1));  // a raw job
  EXPECT_EQ(list.GetWindowsJobId(0), 0u);
  EXPECT_FALSE(list.MarkWindowsJobEnded(0));
  list.MarkDoneByWindowsJob(0);
  // A printer job id of 0 adds nothing, which is why the list still has one entry at the end.
  list.AddPrinterSideJob(0);
  list.SetWindowsJobStatus(kCardQueue, 0, u"text", JOB_STATUS_ERROR);
  list.DeleteWindowsJobWhenPrinted(kCardQueue, 0);
  // Job 0 counts as ended although the raw entry's own flag stays 0: without a Windows job there
  // is no data left to wait for.
  EXPECT_TRUE(list.IsWindowsJobEnded(0));
  std::vector<JobEntry> all = list.Snapshot();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].done, 0u);
  EXPECT_EQ(all[0].windowsJobEnded, 0u);
}

TEST_F(PrintJobTest, APrinterSideJobIsASmartCardJobSeenOnThePrinter) {
  list.AddPrinterSideJob(44);
  JobEntry e;
  ASSERT_TRUE(list.CopyEntry(44, e));
  // State 2 is what StartSmartCardTimer requires, so an entry added this way can have its time-out
  // started without further preparation.
  EXPECT_EQ(e.smartCardState, 2u);
  EXPECT_EQ(e.windowsJobId, 0u);
}

TEST_F(PrintJobTest, TrimmingRemovesTheOldestDoneEntriesAndNeverAnOpenOne) {
  list.Add(Entry(1));  // open, the oldest
  // Ids 2 to 102 give 101 done entries, and with the open 1 and 103 the list holds 103. Trimming
  // to 100 must drop three, and it passes over the open entry 1 to reach 2, 3 and 4.
  for (std::uint32_t id = 2; id <= 102; ++id) {
    list.Add(Entry(id));
    list.SetEntryResult(id, 0, 0);
  }
  list.Add(Entry(103));  // open, the newest
  ASSERT_EQ(list.Size(), 103u);
  list.TrimList();
  std::vector<JobEntry> all = list.Snapshot();
  ASSERT_EQ(all.size(), kMaxJobEntries);
  EXPECT_EQ(all.front().printerJobId, 1u);
  EXPECT_EQ(all[1].printerJobId, 5u);  // 2, 3 and 4 went
  EXPECT_EQ(all.back().printerJobId, 103u);

  // Only open entries: nothing goes.
  CPrintJob open;
  for (std::uint32_t id = 1; id <= 101; ++id) open.Add(Entry(id));
  open.TrimList();
  // The limit gives way to open entries: 101 stay, one above kMaxJobEntries, because dropping one
  // would lose the outcome of a running job.
  EXPECT_EQ(open.Size(), 101u);
}

TEST_F(PrintJobTest, SetWindowsJobStatusWritesTheTextAndThePrinterStatus) {
  const DWORD id = AddWindowsJob(JOB_STATUS_PRINTING);
  list.SetWindowsJobStatus(kCardQueue, id, u"Ribbon out", JOB_STATUS_USER_INTERVENTION | JOB_STATUS_ERROR);
  spooler::JobRecord job;
  ASSERT_EQ(SpoolerStore::GetJob(id, job), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(job.statusText, u"Ribbon out");
  // The new status replaces the old one: the PRINTING bit set at creation is gone.
  EXPECT_EQ(job.status, JOB_STATUS_USER_INTERVENTION | JOB_STATUS_ERROR);
  spooler::PrinterRecord printer;
  ASSERT_EQ(SpoolerStore::GetPrinter(kCardQueue, printer), static_cast<DWORD>(ERROR_SUCCESS));
  // The job's error bits are carried over to the matching bits of the printer's status, so the
  // queue shows the trouble as well.
  EXPECT_EQ(printer.status, PRINTER_STATUS_USER_INTERVENTION | PRINTER_STATUS_ERROR);

  // An end in error without a text keeps the message the job shows; any other status takes the
  // text given, an empty one too.
  list.SetWindowsJobStatus(kCardQueue, id, u"", JOB_STATUS_ERROR);
  ASSERT_EQ(SpoolerStore::GetJob(id, job), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(job.statusText, u"Ribbon out");
  EXPECT_EQ(job.status, static_cast<DWORD>(JOB_STATUS_ERROR));

  list.SetWindowsJobStatus(kCardQueue, id, u"", JOB_STATUS_PRINTING);
  ASSERT_EQ(SpoolerStore::GetJob(id, job), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(job.statusText, u"");
  ASSERT_EQ(SpoolerStore::GetPrinter(kCardQueue, printer), static_cast<DWORD>(ERROR_SUCCESS));
  // A status without error bits clears the printer's earlier ones; PRINTING itself is not carried
  // over to the printer.
  EXPECT_EQ(printer.status, 0u);
}

// A Windows job with two printer jobs ends only with the second, printed when both succeeded.
// The print system removes it at once, so ending it costs no time: the print worker, which ends
// the previous document's job between a card's sides and its eject, is not held up.
TEST_F(PrintJobTest, AWindowsJobEndsWhenAllItsPrinterJobsHaveEnded) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const DWORD id = AddWindowsJob(JOB_STATUS_PRINTING | JOB_STATUS_PRINTED);
  list.Add(Entry(1, id));
  list.Add(Entry(2, id));
  list.MarkWindowsJobEnded(id);
  list.SetEntryResult(1, 0, 0);
  // True here although the job stays in the queue: a job with an open printer job is left for a
  // later call and is not a failure.
  EXPECT_TRUE(list.CompleteFinishedWindowsJobs(kCardQueue));
  EXPECT_TRUE(WindowsJobExists(id));
  list.SetEntryResult(2, 0, 0);
  const ULONGLONG before = GetTickCount64();
  EXPECT_TRUE(list.CompleteFinishedWindowsJobs(kCardQueue));
  EXPECT_FALSE(WindowsJobExists(id));
  EXPECT_EQ(GetTickCount64() - before, 0u) << "no wait after the print system has removed the job";
  spooler::JobOutcome outcome;
  // The job's record is gone by now, so its final status can only be read from the outcome the
  // store keeps.
  ASSERT_EQ(SpoolerStore::GetJobOutcome(id, outcome), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(outcome.status & (JOB_STATUS_COMPLETE | JOB_STATUS_PRINTED), JOB_STATUS_COMPLETE | JOB_STATUS_PRINTED);
  EXPECT_EQ(outcome.status & JOB_STATUS_ERROR, 0u);
  for (const JobEntry& e : list.Snapshot()) {
    EXPECT_EQ(e.done, 1u);
    EXPECT_TRUE(e.windowsJobDeleted);
  }
}

TEST_F(PrintJobTest, AWindowsJobWithAFailedPrinterJobEndsWithAnErrorAndItsMessage) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const DWORD id = AddWindowsJob(JOB_STATUS_PRINTING | JOB_STATUS_PRINTED);
  list.Add(Entry(1, id));
  JobEntry failed = Entry(2, id);
  failed.messageNumber = 501;
  list.Add(failed);
  list.MarkWindowsJobEnded(id);
  list.SetEntryResult(1, 0, 0);
  list.SetEntryResult(2, 1, 0);
  // For message number 501 the last digit is 1, giving "message 1". The text thus shows that the
  // failed entry's own number reached the source.
  list.CompleteFinishedWindowsJobs(kCardQueue,
                                   [](std::uint32_t n) { return u"message " + std::u16string(1, u'0' + n % 10); });
  EXPECT_FALSE(WindowsJobExists(id));
  spooler::JobOutcome outcome;
  ASSERT_EQ(SpoolerStore::GetJobOutcome(id, outcome), static_cast<DWORD>(ERROR_SUCCESS));
  // Compared as a whole, so the PRINTING and PRINTED bits the job began with must be gone: a
  // failed job must not also appear as printed.
  EXPECT_EQ(outcome.status, JOB_STATUS_ERROR);
  EXPECT_EQ(outcome.statusText, u"message 1");
  EXPECT_FALSE(list.HasOpenEntries());
}

TEST_F(PrintJobTest, DeletingAJobAlreadyGoneOrNeverPrinted) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const DWORD gone = AddWindowsJob(JOB_STATUS_PRINTED);
  ASSERT_EQ(SpoolerStore::DeleteJob(gone), static_cast<DWORD>(ERROR_SUCCESS));
  list.Add(Entry(1, gone));
  // The job left the store without the list's help. Finding it missing counts as deleted, so the
  // entry is marked the same way as after a deletion by the list.
  list.DeleteWindowsJobWhenPrinted(kCardQueue, gone);
  JobEntry e;
  ASSERT_TRUE(list.CopyEntry(1, e));
  EXPECT_TRUE(e.windowsJobDeleted);

  const DWORD waiting = AddWindowsJob(JOB_STATUS_PRINTING);
  list.Add(Entry(2, waiting));
  const ULONGLONG before = GetTickCount64();
  // The job has no PRINTED bit and nothing will set it, so the wait has to end by itself. It then
  // leaves both the job and the entry's flag untouched, within 66500 ms of the test clock.
  list.DeleteWindowsJobWhenPrinted(kCardQueue, waiting);
  EXPECT_LE(GetTickCount64() - before, 61000u + 5500u);
  EXPECT_TRUE(WindowsJobExists(waiting));
  ASSERT_TRUE(list.CopyEntry(2, e));
  EXPECT_FALSE(e.windowsJobDeleted);
}

TEST_F(PrintJobTest, RemoveFinishedWindowsJobsKeepsTheJobsTheListStillWorksOn) {
  const DWORD printed = AddWindowsJob(JOB_STATUS_PRINTED);  // not in the list
  const DWORD running = AddWindowsJob(JOB_STATUS_PRINTED);  // its printer job is open
  const DWORD failed = AddWindowsJob(JOB_STATUS_PRINTED);   // failed, not completed yet
  // Differs from the job before it only by the ERROR bit in the store. That bit shows its final
  // status has been written, so it may go, while the other must stay until
  // CompleteFinishedWindowsJobs has given it its error and text.
  const DWORD failedDone = AddWindowsJob(JOB_STATUS_PRINTED | JOB_STATUS_ERROR);
  const DWORD spooling = AddWindowsJob(JOB_STATUS_SPOOLING);
  list.Add(Entry(5678, running));
  list.Add(Entry(10, failed));
  list.SetEntryResult(10, 1, 0);
  list.Add(Entry(11, failedDone));
  list.SetEntryResult(11, 1, 0);
  list.RemoveFinishedWindowsJobs(kCardQueue);
  EXPECT_FALSE(WindowsJobExists(printed));
  EXPECT_TRUE(WindowsJobExists(running));
  EXPECT_TRUE(WindowsJobExists(failed));
  EXPECT_FALSE(WindowsJobExists(failedDone));
  EXPECT_TRUE(WindowsJobExists(spooling));
}

TEST_F(PrintJobTest, SmartCardTimeOutRunsFromTheParkAndOnlyWhileTheJobTakesActions) {
  win32::ManualClock clock(win32::ManualClock::Mode::Blocking, 5000);
  win32::ScopedClock use(clock);
  list.Add(Entry(9));
  list.StartSmartCardTimer(9);  // not a smart-card job
  JobEntry e;
  ASSERT_TRUE(list.CopyEntry(9, e));
  EXPECT_EQ(e.smartCardState, 0u);

  list.AddPrinterSideJob(12);
  // A time-out needs takingActions, so it is set here to leave the missing configuration as the
  // only reason the job does not time out.
  list.UpdateEntry(12, [](JobEntry& j) { j.takingActions = true; });
  list.StartSmartCardTimer(12);
  ASSERT_TRUE(list.CopyEntry(12, e));
  EXPECT_EQ(e.smartCardState, 1u);
  EXPECT_EQ(e.timeoutSeconds, 0u);  // no "JobTimeout.ini"
  // 1000 seconds, more than the 900 that the configuration can give at most, and a time-out of 0
  // still does not expire.
  clock.Advance(1000000);
  EXPECT_FALSE(list.HasSmartCardJobTimedOut(12));
}

TEST(LocalComputerNameTest, TheHostNameOfAtMost64Characters) {
  const auto nameFor = [](const std::u16string& host) {
    // The size is in bytes and includes the terminating zero, as REG_SZ data requires: "card-host"
    // has 9 characters and takes 20 bytes.
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kComputerHostNameKey, kComputerHostNameValue, REG_SZ, host.c_str(),
                    static_cast<DWORD>((host.size() + 1) * sizeof(char16_t)));
    // A failed read leaves the text as it was, so this start value would show up in the comparison
    // instead of passing as an empty name.
    std::u16string name = u"unchanged";
    GetLocalComputerName(name);
    return name;
  };
  EXPECT_EQ(nameFor(u"card-host"), u"card-host");
  EXPECT_EQ(nameFor(std::u16string(70, u'h')), std::u16string(64, u'h'));
}

TEST(SmartCardJobTimeoutTest, TheConfiguredSecondsAreClamped) {
  // This test does not use the fixture, so it has to create the configuration directory itself
  // before it writes the file.
  std::filesystem::create_directories(testsupport::TestMachineRoot() + "/c/ProgramData/Mirelda/Orvanta");
  const std::u16string path = GetConfigFilePath(CONFIG_FILE_JOB_TIMEOUT);
  // Read before the value is first written: with nothing configured the time-out is off.
  EXPECT_EQ(GetSmartCardJobTimeout(), 0u);
  // 30 is raised to 60 and 1000 lowered to 900, but 0 is not raised, since it means off. Each
  // round expects the value just written, so the function must read the file anew on each call.
  for (auto [value, expected] : {std::pair{30, 60u}, {1000, 900u}, {120, 120u}, {0, 0u}}) {
    WriteIniInt(path, u"SmartCardJobTimeout", u"cancelJobInSeconds", value);
    EXPECT_EQ(GetSmartCardJobTimeout(), expected) << value;
  }
}

}  // namespace
