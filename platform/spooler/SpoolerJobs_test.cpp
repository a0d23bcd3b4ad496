// The job calls of the spooler client over the store: spooling, reading, control and history.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerFaults.h"
#include "spooler/SpoolerLink.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "win32/Registry.h"

using spooler::FakeQueue;
using spooler::InstallFakeQueue;
using spooler::SpoolerStore;

namespace {

// A spooler that only notes which jobs were handed to it.
struct NotingSpooler : spooler::SpoolerEndpoint {
  // Ids in the order they were handed over. The test keeps its own shared_ptr to the endpoint, so
  // it can read them after the print calls return.
  std::vector<DWORD> queued;
  DWORD JobQueued(DWORD jobId) override {
    queued.push_back(jobId);
    return ERROR_SUCCESS;
  }
  DWORD SendRecvBidi(std::u16string_view, DWORD, std::u16string_view, const BIDI_REQUEST_CONTAINER*,
                     PBIDI_RESPONSE_CONTAINER*) override {
    return ERROR_NOT_SUPPORTED;
  }
};

class SpoolerJobsTest : public ::testing::Test {
 protected:
  // The side files go with the database, because a leftover "-wal" file belongs to the old
  // contents. The queue is installed only after that, into the fresh store, and is opened with
  // full access since the tests also control jobs and set the printer's status through this
  // handle.
  void SetUp() override {
    std::string db = SpoolerStore::DatabasePath();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    ASSERT_EQ(InstallFakeQueue(FakeQueue{u"Card Printer"}), ERROR_SUCCESS);
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(u"Card Printer", &queue, &all));
  }
  // The endpoint and the write fault are process-wide and would outlive the fixture.
  // ALocalQueueNeedsARunningSpooler depends on this reset: it expects that no endpoint is set.
  void TearDown() override {
    ClosePrinter(queue);
    spooler::SetEmbeddedSpooler(nullptr);
    spooler::SetWritePrinterFault({});
  }
  // Spools one document; returns its job id.
  DWORD Print(const std::string& data, const char16_t* name = u"Card", const char16_t* type = u"RAW") {
    DOC_INFO_1W doc{const_cast<LPWSTR>(name), nullptr, const_cast<LPWSTR>(type)};
    // On a local queue this returns 0 unless the test has set an embedded spooler first, so tests
    // call SetEmbeddedSpooler before Print.
    DWORD id = StartDocPrinterW(queue, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(id, 0u);
    DWORD written = 0;
    // The data must be taken whole by one call; there is no loop for the rest. A short-write limit
    // below the data's size would therefore fail this helper.
    EXPECT_TRUE(WritePrinter(queue, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written));
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(EndDocPrinter(queue));
    return id;
  }
  HANDLE queue = nullptr;
};

// Asks twice: the call without a buffer must fail and report the size, and the second fills a
// buffer of that size. A job that can't be read gives an empty vector, with the reason in *error.
// The string pointers in the result point into the buffer, so the vector has to outlive their use.
template <typename Info>
std::vector<BYTE> QueryJob(HANDLE h, DWORD id, DWORD level, DWORD* error = nullptr) {
  DWORD needed = 0;
  EXPECT_FALSE(GetJobW(h, id, level, nullptr, 0, &needed));
  if (error) *error = GetLastError();
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(GetJobW(h, id, level, buffer.data(), needed, &needed));
  return buffer;
}

// The reference points into the vector's own bytes: it ends when the vector is reassigned or
// destroyed.
const JOB_INFO_2W& Info2(const std::vector<BYTE>& b) { return *reinterpret_cast<const JOB_INFO_2W*>(b.data()); }

// A file that can't be opened reads as an empty string, so a missing spool file shows up as a
// mismatch with the expected data.
std::string SpoolData(DWORD id) {
  std::ifstream in(SpoolerStore::JobDataPath(id), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// No endpoint is set here, so the document is refused at its start. The empty job list shows that
// the refused start leaves no record behind.
TEST_F(SpoolerJobsTest, ALocalQueueNeedsARunningSpooler) {
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Card"), nullptr, const_cast<LPWSTR>(u"RAW")};
  EXPECT_EQ(StartDocPrinterW(queue, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  std::vector<spooler::JobRecord> jobs;
  ASSERT_EQ(SpoolerStore::ListJobs(u"Card Printer", jobs), ERROR_SUCCESS);
  EXPECT_TRUE(jobs.empty());
}

TEST_F(SpoolerJobsTest, ASpooledJobIsHandedToTheSpoolerAndReadsBackAtLevels1And2) {
  auto link = std::make_shared<NotingSpooler>();
  spooler::SetEmbeddedSpooler(link);
  DWORD id = Print("\x1b%-12345X card data", u"Badge", u"RAW");
  // Comparing the whole vector also proves that the job was handed over once and not, say, at both
  // the write and the end of the document.
  EXPECT_EQ(link->queued, std::vector<DWORD>{id});
  EXPECT_EQ(SpoolData(id), "\x1b%-12345X card data");

  auto info = QueryJob<JOB_INFO_2W>(queue, id, 2);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(Info2(info).JobId, id);
  EXPECT_EQ(std::u16string(Info2(info).pDocument), u"Badge");
  EXPECT_EQ(std::u16string(Info2(info).pDatatype), u"RAW");
  EXPECT_EQ(std::u16string(Info2(info).pPrinterName), u"Card Printer");
  // The escape character is one byte, "%-12345X" is eight and " card data" is ten: 1 + 8 + 10 =
  // 19.
  EXPECT_EQ(Info2(info).Size, 19u);
  EXPECT_EQ(Info2(info).Status, 0u);
  EXPECT_EQ(Info2(info).Position, 1u);
  auto info1 = QueryJob<JOB_INFO_1W>(queue, id, 1);
  ASSERT_FALSE(info1.empty());
  EXPECT_EQ(reinterpret_cast<const JOB_INFO_1W*>(info1.data())->JobId, id);

  // Two more jobs: the queue counts and lists all three in order.
  DWORD second = Print("b"), third = Print("c");
  DWORD needed = 0, returned = 0;
  // The count asked for, 0xFFFF, is only an upper limit; the needed size covers the jobs that
  // exist, and the second call returns those three.
  EXPECT_FALSE(EnumJobsW(queue, 0, 0xFFFF, 1, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> list(needed);
  ASSERT_TRUE(EnumJobsW(queue, 0, 0xFFFF, 1, list.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 3u);
  auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(list.data());
  EXPECT_EQ(jobs[0].JobId, id);
  EXPECT_EQ(jobs[1].JobId, second);
  EXPECT_EQ(jobs[2].JobId, third);
  EXPECT_EQ(jobs[2].Position, 3u);
  // The first job is given as a zero-based index, while Position counts from 1. Starting at 2 with
  // up to 5 wanted leaves just the third job, so one is returned; the buffer sized for three is
  // large enough.
  ASSERT_TRUE(EnumJobsW(queue, 2, 5, 1, list.data(), needed, &needed, &returned));
  EXPECT_EQ(returned, 1u);

  DWORD size = 0;
  EXPECT_FALSE(GetPrinterW(queue, 2, nullptr, 0, &size));
  std::vector<BYTE> printer(size);
  ASSERT_TRUE(GetPrinterW(queue, 2, printer.data(), size, &size));
  EXPECT_EQ(reinterpret_cast<const PRINTER_INFO_2W*>(printer.data())->cJobs, 3u);
}

// The monitor's way of ending a job: a level-2 status replaces the status word, then
// LAST_PAGE_EJECTED and DELETE remove it; the history keeps the last status and text.
TEST_F(SpoolerJobsTest, SetJobLevel2ReplacesTheStatusAndDeleteKeepsTheOutcome) {
  spooler::SetEmbeddedSpooler(std::make_shared<NotingSpooler>());
  DWORD id = Print("data");
  // PRINTED is set first so that the later check can tell replacing from adding: had the level-2
  // call merged the bits, the status would hold both PRINTED and ERROR.
  ASSERT_EQ(SpoolerStore::SetJobStatus(id, JOB_STATUS_PRINTED, u""), ERROR_SUCCESS);
  auto info = QueryJob<JOB_INFO_2W>(queue, id, 2);
  // This copies the structure but not its strings: the pointers left unchanged still lead into
  // info. SetJobW must therefore run before info is assigned again below.
  JOB_INFO_2W job = Info2(info);
  job.Status = JOB_STATUS_ERROR;
  job.pStatus = const_cast<LPWSTR>(u"Ribbon out");
  ASSERT_TRUE(SetJobW(queue, id, 2, reinterpret_cast<LPBYTE>(&job), 0));
  info = QueryJob<JOB_INFO_2W>(queue, id, 2);
  EXPECT_EQ(Info2(info).Status, JOB_STATUS_ERROR);  // PRINTED cleared
  EXPECT_EQ(std::u16string(Info2(info).pStatus), u"Ribbon out");

  EXPECT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED));
  EXPECT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE));
  DWORD error = 0;
  EXPECT_TRUE(QueryJob<JOB_INFO_1W>(queue, id, 1, &error).empty());
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  // A second deletion finds no job and fails, although the outcome of the first is still kept in
  // the history.
  EXPECT_FALSE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  spooler::JobOutcome outcome;
  ASSERT_EQ(SpoolerStore::GetJobOutcome(id, outcome), ERROR_SUCCESS);
  EXPECT_EQ(outcome.status, JOB_STATUS_ERROR);
  EXPECT_EQ(outcome.statusText, u"Ribbon out");
  EXPECT_FALSE(std::ifstream(SpoolerStore::JobDataPath(id)).good());
  // An id that was never given out has no outcome, unlike that of a deleted job.
  EXPECT_EQ(SpoolerStore::GetJobOutcome(id + 100, outcome), ERROR_INVALID_PARAMETER);
}

TEST_F(SpoolerJobsTest, AWaiterWakesAtEachJobWriteOfTheProcess) {
  spooler::SetEmbeddedSpooler(std::make_shared<NotingSpooler>());
  DWORD id = Print("data");
  std::uint64_t seen = SpoolerStore::JobChangeCount();
  EXPECT_FALSE(SpoolerStore::WaitForJobChange(seen, 20));  // nothing written
  // A status write, a failed write (no such job) and the deletion, each from another thread.
  struct Step {
    std::function<DWORD()> write;
    bool wakes;
  } steps[] = {{[&] { return SpoolerStore::SetJobStatus(id, JOB_STATUS_PRINTING, u"Printing"); }, true},
               {[&] { return SpoolerStore::SetJobStage(id + 100, spooler::JobStage::kPrinted); }, false},
               {[&] { return SpoolerStore::DeleteJob(id); }, true}};
  for (const Step& step : steps) {
    // The count is taken before the writer starts. If the write finishes before the wait begins,
    // the count already differs from seen and the wait returns at once; read any later, it could
    // include the change and the wait would miss it.
    seen = SpoolerStore::JobChangeCount();
    std::thread writer([&] { step.write(); });
    // For the two writes that succeed, 30000 is only a ceiling, as the wait ends at the change.
    // The failed write must let the wait run out, so its limit is kept at 20.
    EXPECT_EQ(SpoolerStore::WaitForJobChange(seen, step.wakes ? 30000 : 20), step.wakes);
    // Joined before the next round reads its count, so that a late write can't be taken for the
    // next step's change. The deletion comes last because the status step needs the job to exist.
    writer.join();
  }
}

TEST_F(SpoolerJobsTest, JobCommands) {
  spooler::SetEmbeddedSpooler(std::make_shared<NotingSpooler>());
  DWORD id = Print("data");
  // The rows run in order on one job, and status is what the store holds after the command. PAUSE
  // sets PAUSED and RESUME takes it away again; the two refused commands, 0 and 8, must leave the
  // status at 0.
  struct Case {
    DWORD command;
    BOOL ok;
    DWORD status;
  } cases[] = {
      {JOB_CONTROL_PAUSE, TRUE, JOB_STATUS_PAUSED},
      {JOB_CONTROL_RESUME, TRUE, 0},
      {JOB_CONTROL_RESTART, TRUE, 0},
      {JOB_CONTROL_SENT_TO_PRINTER, TRUE, 0},
      {JOB_CONTROL_LAST_PAGE_EJECTED, TRUE, 0},
      {0, FALSE, 0},
      {8, FALSE, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetJobW(queue, id, 0, nullptr, c.command), c.ok) << c.command;
    spooler::JobRecord job;
    ASSERT_EQ(SpoolerStore::GetJob(id, job), ERROR_SUCCESS);
    EXPECT_EQ(job.status, c.status) << c.command;
  }
  // The command itself is valid here, so the failure comes from the level alone.
  EXPECT_FALSE(SetJobW(queue, id, 3, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  // CANCEL is kept out of the table because it removes the job, and the loop reads the record
  // after each command.
  EXPECT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_CANCEL));
  spooler::JobRecord gone;
  EXPECT_EQ(SpoolerStore::GetJob(id, gone), ERROR_INVALID_PARAMETER);
}

TEST_F(SpoolerJobsTest, AConnectionKeepsTheJobsWrittenToIt) {
  spooler::PrinterRecord remote;
  remote.name = u"\\\\srv\\Card";
  ASSERT_EQ(SpoolerStore::AddPrinter(remote), ERROR_SUCCESS);
  HANDLE connection = nullptr;
  // No endpoint is set in this test. A local queue would refuse the document for that reason, but
  // a connection, whose name starts with two backslashes, takes it and keeps the job in the store.
  ASSERT_TRUE(OpenPrinterW(u"\\\\srv\\Card", &connection, nullptr));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Pass"), nullptr, const_cast<LPWSTR>(u"RAW")};
  DWORD id = StartDocPrinterW(connection, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u);
  DWORD written = 0;
  char bytes[] = "pass-through";
  // The 12 bytes are "pass-through" without the terminating zero of the array: 4 + 1 + 7.
  ASSERT_TRUE(WritePrinter(connection, bytes, 12, &written));
  ASSERT_TRUE(EndDocPrinter(connection));
  ClosePrinter(connection);
  std::vector<spooler::JobRecord> jobs;
  ASSERT_EQ(SpoolerStore::ListJobs(u"\\\\srv\\Card", jobs), ERROR_SUCCESS);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].document, u"Pass");
  EXPECT_EQ(SpoolData(id), "pass-through");
}

TEST_F(SpoolerJobsTest, WritePrinterFaultsAndDocumentsLeftOpen) {
  auto link = std::make_shared<NotingSpooler>();
  spooler::SetEmbeddedSpooler(link);
  char data[100] = {};
  DWORD written = 0;
  // The handle is open but has no document yet, so there is no job to write to.
  EXPECT_FALSE(WritePrinter(queue, data, 10, &written));
  EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);

  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Card"), nullptr, const_cast<LPWSTR>(u"RAW")};
  DWORD id = StartDocPrinterW(queue, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u);
  // With a limit of 7, a write of 10 bytes succeeds and reports 7. The caller sees the short write
  // from the count alone, not from the return value.
  spooler::SetWritePrinterFault({7, 0});
  ASSERT_TRUE(WritePrinter(queue, data, 10, &written));
  EXPECT_EQ(written, 7u);
  spooler::SetWritePrinterFault({0, ERROR_WRITE_FAULT});
  EXPECT_FALSE(WritePrinter(queue, data, 10, &written));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
  // The count is set to 0 on failure; without that it would still show the 7 of the write before.
  EXPECT_EQ(written, 0u);
  spooler::SetWritePrinterFault({});

  // A handle closed with its document open: the job fails and is never handed on.
  ClosePrinter(queue);
  // Opened again into the same member, so that the rest of the test has a usable handle and
  // TearDown closes this one and not the closed one.
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(u"Card Printer", &queue, &all));
  spooler::JobRecord job;
  ASSERT_EQ(SpoolerStore::GetJob(id, job), ERROR_SUCCESS);
  EXPECT_EQ(job.stage, spooler::JobStage::kFailed);
  EXPECT_TRUE(job.status & JOB_STATUS_ERROR);
  // Only the 7 bytes of the short write reached the job; the failed write added none.
  EXPECT_EQ(job.size, 7u);
  EXPECT_TRUE(link->queued.empty());

  // AbortPrinter removes the job.
  id = StartDocPrinterW(queue, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_TRUE(AbortPrinter(queue));
  EXPECT_EQ(SpoolerStore::GetJob(id, job), ERROR_INVALID_PARAMETER);
}

// Level 0 SET_STATUS takes the status as the pointer argument's value; levels 5 and 6 read back.
TEST_F(SpoolerJobsTest, SetPrinterStatusAndLevels5And6) {
  DWORD status = PRINTER_STATUS_USER_INTERVENTION | PRINTER_STATUS_ERROR;
  ASSERT_TRUE(
      SetPrinterW(queue, 0, reinterpret_cast<LPBYTE>(static_cast<std::uintptr_t>(status)), PRINTER_CONTROL_SET_STATUS));
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterW(queue, 6, nullptr, 0, &needed));
  std::vector<BYTE> six(needed);
  ASSERT_TRUE(GetPrinterW(queue, 6, six.data(), needed, &needed));
  EXPECT_EQ(reinterpret_cast<const PRINTER_INFO_6*>(six.data())->dwStatus, status);
  // A null pointer is the status value 0, so this clears both bits set above. The level 6 buffer
  // can be reused because the structure holds just the status word and no strings.
  ASSERT_TRUE(SetPrinterW(queue, 0, nullptr, PRINTER_CONTROL_SET_STATUS));
  ASSERT_TRUE(GetPrinterW(queue, 6, six.data(), needed, &needed));
  EXPECT_EQ(reinterpret_cast<const PRINTER_INFO_6*>(six.data())->dwStatus, 0u);

  EXPECT_FALSE(GetPrinterW(queue, 5, nullptr, 0, &needed));
  std::vector<BYTE> five(needed);
  ASSERT_TRUE(GetPrinterW(queue, 5, five.data(), needed, &needed));
  const auto* info = reinterpret_cast<const PRINTER_INFO_5W*>(five.data());
  EXPECT_EQ(std::u16string(info->pPrinterName), u"Card Printer");
  // The fixture gives the fake queue a name but no port, so this is the port that it gets by
  // default.
  EXPECT_EQ(std::u16string(info->pPortName), u"USB001");
}

}  // namespace

namespace {

// Returns null if the key can't be opened or created; otherwise the caller closes it. With create
// false the key is opened for reading only and a missing one stays missing, which the checks after
// the rename and the deletion rely on.
HKEY OpenDriverData(const std::u16string& queue, bool create) {
  std::u16string path = u"System\\CurrentControlSet\\control\\Print\\Printers\\" + queue + u"\\PrinterDriverData";
  HKEY key = nullptr;
  LSTATUS rc =
      create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
             : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  return rc == ERROR_SUCCESS ? key : nullptr;
}

// One value, seen both ways: written at the registry path, read with GetPrinterDataExW, and the
// other way round; it follows a rename of the queue and goes with its deletion.
TEST_F(SpoolerJobsTest, DriverDataAtItsRegistryPathIsTheQueuesPrinterData) {
  // The lower-case name, like "control" in the path, has to lead to the same key as "Card
  // Printer", since registry paths ignore case.
  HKEY key = OpenDriverData(u"card printer", true);
  ASSERT_NE(key, nullptr);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"PrintOptionsToRenderJobs", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
  DWORD type = 0, value = 0, needed = 0;
  ASSERT_EQ(GetPrinterDataExW(queue, u"PrinterDriverData", u"PrintOptionsToRenderJobs", &type,
                              reinterpret_cast<BYTE*>(&value), 4, &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);

  DWORD seven = 7;
  ASSERT_EQ(SetPrinterDataExW(queue, u"PrinterDriverData", u"WriteFilesOnDisk", REG_DWORD,
                              reinterpret_cast<BYTE*>(&seven), 4),
            ERROR_SUCCESS);
  // Opened through the create branch although the key exists, because that branch asks for full
  // access and a value is deleted through this handle below.
  key = OpenDriverData(u"Card Printer", true);
  ASSERT_NE(key, nullptr);
  DWORD size = 4;
  ASSERT_EQ(RegQueryValueExW(key, u"WriteFilesOnDisk", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  WCHAR name[64];
  // On input this is the room in name, in characters; on return it is the length without the
  // terminator. Index 0 is the first of the two values now in the key.
  DWORD chars = 64;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"PrintOptionsToRenderJobs");
  ASSERT_EQ(RegDeleteValueW(key, u"PrintOptionsToRenderJobs"), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(GetPrinterDataExW(queue, u"PrinterDriverData", u"PrintOptionsToRenderJobs", &type,
                              reinterpret_cast<BYTE*>(&value), 4, &needed),
            ERROR_FILE_NOT_FOUND);

  // Renamed: the value is found under the new name only.
  spooler::PrinterRecord record;
  // The whole record is read and only its name changed, so the update passes the other fields on
  // as they were.
  ASSERT_EQ(SpoolerStore::GetPrinter(u"Card Printer", record), ERROR_SUCCESS);
  record.name = u"Badge Printer";
  ASSERT_EQ(SpoolerStore::UpdatePrinter(u"Card Printer", record), ERROR_SUCCESS);
  key = OpenDriverData(u"Badge Printer", false);
  ASSERT_NE(key, nullptr);
  // Set again before each query, because RegQueryValueExW overwrites it with the size of the data.
  size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"WriteFilesOnDisk", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(OpenDriverData(u"Card Printer", false), nullptr);

  // Deleted: the key is gone with the queue.
  ASSERT_EQ(SpoolerStore::DeletePrinter(u"Badge Printer"), ERROR_SUCCESS);
  EXPECT_EQ(OpenDriverData(u"Badge Printer", false), nullptr);
}

}  // namespace
