// The spooler service with the test language monitor: jobs from this and other processes, the
// port calls they make, bidirectional requests, bad input and a clean stop.
#include "spooler/SpoolerService.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "spooler/BidiTestClient_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerLink.h"
#include "spooler/SpoolerSocket.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "win32/Clock.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

using spooler::SpoolerService;
using spooler::SpoolerStore;

// The same text links three places: the key the module is registered under, the driver record's
// monitor, and the name the service loads it by. Both queues' drivers carry it, so their ports go
// through the test monitor.
constexpr char16_t kMonitor[] = u"Test Language Monitor";
constexpr char16_t kPortA[] = u"nul:";
constexpr char16_t kPortB[] = u"C:\\Output\\b.prn";

std::string MonitorFolder() { return win32::MachineFolder("testmonitor"); }

// Reads the file anew at each call, so a test sees the port calls made up to that moment. A log
// that does not exist yet gives no lines, hence counts of zero.
std::vector<std::string> Log() {
  std::ifstream in(MonitorFolder() + "/calls.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches at the start of a line only, so a shorter prefix also counts the longer lines:
// "ClosePort nul:" includes "ClosePort nul: busy".
std::size_t CountLines(const std::string& prefix) {
  auto lines = Log();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The port name is used unchanged in the file name. The backslashes of kPortB are ordinary
// characters here, so its data lies in one file of the monitor's folder, not in subfolders.
std::string DataOf(const char16_t* port) {
  return ReadFile(MonitorFolder() + "/" + win32::Utf16ToUtf8(port) + ".data");
}

// Multiplying by 131 alone would repeat every 256 bytes, and a lost or swapped block of that size
// would go unseen. The i / 251 term shifts the sequence: byte 256 is 1, where byte 0 is 0. A
// shorter pattern is a prefix of a longer one, so two patterns differ only by their length.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

// The value lands under the monitor's own registry key, which SetUp deletes, so a knob does not
// carry over into the next test.
void SetKnob(const char16_t* name, DWORD value) {
  std::u16string path = spooler::MonitorKeyPath(kMonitor);
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, REG_DWORD, &value, sizeof value);
}

// An ASSERT leaves only this helper, which is why it returns void; the calling test is marked as
// failed but runs on.
void InstallQueue(const char16_t* queue, const char16_t* port, const char16_t* driver) {
  spooler::PrinterRecord p;
  p.name = queue;
  p.ports = port;
  p.driver = driver;
  p.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  ASSERT_EQ(SpoolerStore::AddPrinter(p), ERROR_SUCCESS);
}

void AddDriver(const char16_t* name, const char16_t* monitor) {
  spooler::DriverRecord d;
  d.name = name;
  d.monitor = monitor;
  ASSERT_EQ(SpoolerStore::AddDriver(d), ERROR_SUCCESS);
}

// Gives null when the queue does not open; otherwise the caller closes the handle. The access
// asked for here also decides the access bit a bidi request reaches the monitor with.
HANDLE OpenQueue(const std::u16string& name, DWORD access = PRINTER_ACCESS_USE) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  HANDLE h = nullptr;
  return OpenPrinterW(name.c_str(), &h, &defaults) ? h : nullptr;
}

// Spools one document; 0 on failure.
DWORD Submit(const std::u16string& queue, const std::string& data, const char16_t* datatype = u"RAW",
             std::size_t piece = 4093) {
  HANDLE h = OpenQueue(queue);
  if (!h) return 0;
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Card job"), nullptr, const_cast<LPWSTR>(datatype)};
  DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  // A zero id skips the loop, and a failed write sets it to zero, which ends it. The position
  // moves on by what was taken, not by what was offered. With the default piece, 100000 bytes go
  // in 24 writes of 4093 and one of 1768.
  for (std::size_t done = 0; id && done < data.size();) {
    DWORD n = static_cast<DWORD>(std::min(piece, data.size() - done)), written = 0;
    if (!WritePrinter(h, const_cast<char*>(data.data() + done), n, &written)) id = 0;
    done += written;
  }
  if (id && !EndDocPrinter(h)) id = 0;
  ClosePrinter(h);
  return id;
}

// A missing record fails the test but does not stop it: the caller then gets a default record.
spooler::JobRecord Job(DWORD id) {
  spooler::JobRecord job;
  EXPECT_EQ(SpoolerStore::GetJob(id, job), ERROR_SUCCESS);
  return job;
}

// Gives each test an empty store, an empty call log and two queues on the test monitor. It does
// not start the service, because some tests must set knobs or add queues first.
class SpoolerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string db = SpoolerStore::DatabasePath();
    // The -wal and -shm files go with the database: a write-ahead log left behind would belong to
    // the store just deleted.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    std::filesystem::remove_all(MonitorFolder());
    std::u16string key = spooler::MonitorKeyPath(kMonitor);
    // Takes the knobs of the previous test away with the registration, so it must come before the
    // monitor is registered again.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    // Monitor, driver, ports and queues have to be in place before Start, which opens the ports of
    // the queues it finds in the store at that time.
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kMonitor, u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
    AddDriver(u"Orvanta Test", kMonitor);
    ASSERT_EQ(spooler::AddLocalPort(kPortA), ERROR_SUCCESS);
    ASSERT_EQ(spooler::AddLocalPort(kPortB), ERROR_SUCCESS);
    InstallQueue(u"Queue A", kPortA, u"Orvanta Test");
    InstallQueue(u"Queue B", kPortB, u"Orvanta Test");
    liveBefore = spooler::LiveBidiAllocations();
  }
  void Start() {
    spooler::SpoolerOptions options;
    // Stop closes one port after another and gives each this long, so a port that stays busy holds
    // a test up far less than with the default of 30000. The socket stays on by default, and the
    // child processes depend on it.
    options.closeRetryMs = 2000;
    ASSERT_EQ(SpoolerService::Start(options), ERROR_SUCCESS);
  }
  void TearDown() override {
    // Stopping first joins the queue threads, so no job still uses a handler or a bidi answer when
    // the lines below run. In a test that has already stopped the service this returns at once.
    SpoolerService::Stop();
    // The handler outlives the service and may hold references to locals of the test that has just
    // ended, so it must not stay for the next one.
    SpoolerService::SetXpsJobHandler(nullptr);
    EXPECT_EQ(spooler::LiveBidiAllocations(), liveBefore) << "a bidi answer was never freed";
    EXPECT_EQ(spooler::BadBidiFrees(), 0u) << "memory the router never gave was freed";
  }
  std::size_t liveBefore = 0;
};

// Writes the job id to the file named by args[2].
VLQ07_CHILD_ROLE(submit_raw) {
  // Only the size crosses the process boundary: the parent builds the same pattern to compare
  // with. No service runs in this process, so the job reaches the parent's over the socket.
  DWORD id = Submit(win32::Utf8ToUtf16(args.at(0)), Pattern(std::stoul(args.at(1))));
  std::ofstream(args.at(2)) << id;
  return id ? 0 : 1;
}

TEST_F(SpoolerServiceTest, ARawJobFromAnotherProcessReachesWritePortInVaryingChunks) {
  Start();
  // The monitor's port of every queue is open from the start.
  EXPECT_EQ(CountLines("OpenPortEx nul: Queue A"), 1u);
  EXPECT_EQ(CountLines("OpenPortEx C:\\Output\\b.prn Queue B"), 1u);
  std::string idFile = testsupport::MakeTempFolder("job") + "/id";
  // The child has ended its document before RunChild returns. Waiting for the queue any earlier
  // could find it still empty and take that for idle.
  ASSERT_EQ(testsupport::RunChild("submit_raw", {"Queue A", std::to_string(1 << 20), idFile}), 0);
  DWORD id = std::stoul(ReadFile(idFile));
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(u"Queue A", 30000));
  EXPECT_EQ(DataOf(kPortA), Pattern(1 << 20));

  // "WritePort nul: " is 15 characters long, so what is kept is the rest of the line. The runner
  // draws chunks of about 3856 bytes on average, roughly 270 calls for this 1 MiB job, which
  // leaves ample room above ten different sizes.
  std::set<std::string> sizes;
  for (const auto& line : Log())
    if (line.rfind("WritePort nul: ", 0) == 0) sizes.insert(line.substr(15));
  EXPECT_GT(sizes.size(), 10u) << "chunks of one size only";
  EXPECT_EQ(CountLines("StartDocPort nul: Queue A " + std::to_string(id) + " 1 Card job RAW"), 1u);
  EXPECT_EQ(CountLines("EndDocPort nul:"), 1u);

  // Printed, and listed until the monitor deletes it.
  spooler::JobRecord job = Job(id);
  // The runner writes the final stage and status in one update, so the status is settled once the
  // queue counts as idle. The record is still there because a port with a language monitor leaves
  // the deletion to that monitor.
  EXPECT_EQ(job.status, JOB_STATUS_PRINTED);
  HANDLE h = OpenQueue(u"Queue A", PRINTER_ALL_ACCESS);
  // These two calls stand in for the monitor ending its own job: first the last page is reported,
  // then the job is deleted.
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED));
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE));
  DWORD needed = 0;
  // With no buffer the call would fail for an existing job too; the error code below is what shows
  // that the job is gone.
  EXPECT_FALSE(GetJobW(h, id, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ClosePrinter(h);
  spooler::JobOutcome outcome;
  // The outcome is kept apart from the job record and can still be read after the deletion.
  ASSERT_EQ(SpoolerStore::GetJobOutcome(id, outcome), ERROR_SUCCESS);
  EXPECT_EQ(outcome.status, JOB_STATUS_PRINTED);
  EXPECT_TRUE(outcome.printed);
}

TEST_F(SpoolerServiceTest, TwoQueuesPrintWhileBidiRequestsArrive) {
  Start();
  std::atomic<bool> printing{true};
  std::atomic<int> answered{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      // Threads 0 and 2 ask Queue A, threads 1 and 3 ask Queue B, so both ports get requests from
      // two clients at once.
      std::u16string queue = t % 2 ? u"Queue B" : u"Queue A";
      std::u16string port = t % 2 ? kPortB : kPortA;
      HANDLE h = OpenQueue(queue);
      while (printing) {
        spooler::BidiRequest request(std::vector<spooler::BidiRequestItem>{
            {u"\\Printer.PrinterStatus:Read", u"", BIDI_NULL}, {u"\\Printer.SDK:Version", u"", BIDI_NULL}});
        PBIDI_RESPONSE_CONTAINER response = nullptr;
        DWORD rc = SendRecvBidiData(h, BIDI_ACTION_GET, request.Container(), &response);
        auto answers = spooler::DecodeBidiResponse(response);
        // The monitor puts its port's name in front of the schema, so an answer from the wrong
        // port shows. The size is tested before answers[1] is read.
        if (rc != ERROR_SUCCESS || answers.size() != 2 || answers[1].text != port + u"|\\Printer.SDK:Version") ++wrong;
        ++answered;
      }
      ClosePrinter(h);
    });
  }
  std::vector<DWORD> a, b;
  // The sizes differ by one byte per round, since equal sizes would give equal patterns. The last
  // job of Queue B has 50002 bytes, and that length identifies it at the end of the test.
  for (int i = 0; i < 3; ++i) {
    a.push_back(Submit(u"Queue A", Pattern(100000 + i)));
    b.push_back(Submit(u"Queue B", Pattern(50000 + i)));
  }
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(u"Queue A", 30000));
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(u"Queue B", 30000));
  // The clients keep asking until both queues are idle, so requests overlap the jobs. They are
  // joined before the counters are read and before TearDown stops the service.
  printing = false;
  for (auto& c : clients) c.join();
  // Without at least one answer, the count of zero wrong ones would prove nothing.
  EXPECT_GT(answered, 0);
  EXPECT_EQ(wrong, 0);
  for (DWORD id : a) EXPECT_EQ(Job(id).status, JOB_STATUS_PRINTED);
  for (DWORD id : b) EXPECT_EQ(Job(id).status, JOB_STATUS_PRINTED);
  // Jobs of one queue run in order: the port's last document is the queue's last job.
  EXPECT_EQ(DataOf(kPortB), Pattern(50002));
  // Access bits: a user handle reaches the monitor as BIDI_ACCESS_USER.
  EXPECT_GT(CountLines("Bidi nul: 2 Get 2 \\Printer.PrinterStatus:Read \\Printer.SDK:Version"), 0u);
}

// Exits 0 when the answer names the right port.
VLQ07_CHILD_ROLE(bidi_client) {
  // The full form with the computer's name makes the spooler strip it down to the queue's name
  // before it looks for the port.
  std::u16string printer = u"\\\\" + spooler::LocalComputerName() + u"\\" + win32::Utf8ToUtf16(args.at(0));
  HANDLE h = OpenQueue(printer, PRINTER_ALL_ACCESS);
  if (!h) return 2;
  spooler::BidiRequest request(
      std::vector<spooler::BidiRequestItem>{{u"\\Printer.Action:Set", u"<PrinterAction/>", BIDI_BLOB}});
  PBIDI_RESPONSE_CONTAINER response = nullptr;
  DWORD rc = SendRecvBidiData(h, BIDI_ACTION_SET, request.Container(), &response);
  auto answers = spooler::DecodeBidiResponse(response);
  ClosePrinter(h);
  // Each exit code names the step that failed: 2 for opening, 3 for the request, 4 for an answer
  // from another port.
  if (rc != ERROR_SUCCESS || answers.size() != 1) return 3;
  return answers[0].text == win32::Utf8ToUtf16(args.at(1)) + u"|\\Printer.Action:Set" ? 0 : 4;
}

TEST_F(SpoolerServiceTest, BidiFromAnotherProcessReachesTheRightPort) {
  Start();
  EXPECT_EQ(testsupport::RunChild("bidi_client", {"Queue B", "C:\\Output\\b.prn"}), 0);
  EXPECT_EQ(testsupport::RunChild("bidi_client", {"Queue A", "nul:"}), 0);
  // The document travelled whole, with the administrator's access bit.
  std::string doc;
  // The log holds the blob's raw bytes, so the expected text is built from the UTF-16 units, two
  // bytes each: 16 characters give 32 bytes, half of them zero. A document containing the byte
  // 0x0A would be split over two log lines and could not be matched this way.
  for (char16_t c : std::u16string(u"<PrinterAction/>")) doc.append(reinterpret_cast<const char*>(&c), 2);
  EXPECT_EQ(CountLines("Bidi C:\\Output\\b.prn 1 Set 1 \\Printer.Action:Set[" + doc + "]"), 1u);
}

TEST_F(SpoolerServiceTest, ABadFrameClosesItsConnectionAndTheNextClientIsServed) {
  Start();
  // A frame is a four-byte length, lowest byte first, then a message byte and its body. The fourth
  // case announces 9 bytes and sends 1 + 4 + 4, so the frame is whole and the error lies inside
  // it. The fifth announces 5 and sends only 2. The explicit lengths are needed because the texts
  // contain zero bytes.
  struct Case {
    std::string bytes;
  } cases[] = {
      {std::string("\xff\xff\xff\xff", 4)},                                             // longer than any frame
      {std::string("\x00\x00\x00\x00", 4)},                                             // empty
      {std::string("\x01\x00\x00\x00\x09", 5)},                                         // unknown message
      {std::string("\x09\x00\x00\x00\x03\xff\xff\xff\x7f", 9) + std::string(4, '\0')},  // bidi, truncated
      {std::string("\x05\x00\x00\x00\x02\x01", 6)},                                     // job id cut short
  };
  for (const Case& c : cases) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = spooler::SpoolerSocketPath();
    std::strcpy(addr.sun_path, path.c_str());
    // Connects to the socket directly, since the client calls would only ever send well-formed
    // frames.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // MSG_NOSIGNAL turns a write to a connection the service has already closed into an error;
    // otherwise SIGPIPE would end the whole test process.
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(fd, SHUT_WR);
    // The sending side is shut down above, so the service meets the end of the stream in a cut
    // frame and does not wait for the rest. Reading 0 bytes here means the service closed the
    // connection.
    char answer[16];
    EXPECT_EQ(::read(fd, answer, sizeof answer), 0);  // closed without an answer
    ::close(fd);
  }
  EXPECT_EQ(testsupport::RunChild("bidi_client", {"Queue A", "nul:"}), 0);
}

VLQ07_CHILD_ROLE(die_mid_document) {
  HANDLE h = OpenQueue(win32::Utf8ToUtf16(args.at(0)));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Half"), nullptr, const_cast<LPWSTR>(u"RAW")};
  DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  DWORD written = 0;
  char data[1000] = {};
  WritePrinter(h, data, sizeof data, &written);
  // The temporary stream is destroyed at the end of this statement, which puts the id on disk
  // before _exit, where no destructors run.
  std::ofstream(args.at(1)) << id;
  // Leaves without ending the document or closing the handle, so the job stays in the spooling
  // stage with an owner that no longer lives.
  _exit(id ? 0 : 1);
}

TEST_F(SpoolerServiceTest, AClientThatDiesMidDocumentPrintsNothing) {
  Start();
  std::string idFile = testsupport::MakeTempFolder("job") + "/id";
  ASSERT_EQ(testsupport::RunChild("die_mid_document", {"Queue A", idFile}), 0);
  DWORD id = std::stoul(ReadFile(idFile));
  // A spooling job counts as busy, so this wait ends only when the housekeeping thread, which
  // looks about every 200 ms, has found the owner dead and failed the job.
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(u"Queue A", 30000));
  spooler::JobRecord job = Job(id);
  EXPECT_EQ(job.stage, spooler::JobStage::kFailed);
  EXPECT_TRUE(job.status & JOB_STATUS_ERROR);
  // A runner picks queued jobs only, and this one never left the spooling stage.
  EXPECT_EQ(CountLines("StartDocPort"), 0u);
}

TEST_F(SpoolerServiceTest, PortAnswersDecideTheJobsOutcome) {
  Start();
  // dataWhole tells whether the port has received the full document. It is true for FailEndDoc
  // because all the data has been written by the time the end of the document is refused.
  struct Case {
    const char16_t* knob;
    DWORD value;
    DWORD status;
    bool dataWhole;
  } cases[] = {
      {u"ShortWrite", 1000, JOB_STATUS_PRINTED, true},  // the rest follows each short write
      {u"FailStartDoc", 1, JOB_STATUS_ERROR, false},
      {u"FailWrite", 1, JOB_STATUS_ERROR, false},
      {u"FailEndDoc", 1, JOB_STATUS_ERROR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.knob));
    SetKnob(c.knob, c.value);
    // Knobs are read when the port opens or a document starts: reopen the port.
    SpoolerService::Stop();
    Start();
    DWORD id = Submit(u"Queue A", Pattern(200000));
    ASSERT_TRUE(SpoolerService::WaitForQueueIdle(u"Queue A", 30000));
    spooler::JobRecord job = Job(id);
    // Compared as a whole, not bit by bit: the printing bit must be gone whichever way the job
    // ended.
    EXPECT_EQ(job.status, c.status);
    if (c.status == JOB_STATUS_ERROR) {
      EXPECT_FALSE(job.statusText.empty());
    }
    EXPECT_EQ(DataOf(kPortA) == Pattern(200000), c.dataWhole);
    // The queue goes on with its next job.
    SetKnob(c.knob, 0);
    // Besides showing that the queue goes on, this job leaves 1000 bytes as the port's last
    // document. The next case can then not mistake the data of an earlier one for its own 200000
    // bytes.
    DWORD next = Submit(u"Queue A", Pattern(1000));
    ASSERT_TRUE(SpoolerService::WaitForQueueIdle(u"Queue A", 30000));
    EXPECT_EQ(Job(next).status, JOB_STATUS_PRINTED);
  }
}

// The service must start although these ports cannot be opened: Start passes over such a failure,
// and the port is tried again when a job arrives, which is when the job fails.
TEST_F(SpoolerServiceTest, AQueueWhoseMonitorCannotLoadFailsItsJobsAndTheOthersPrint) {
  struct Case {
    const char16_t* monitor;
    const char16_t* module;
  } cases[] = {
      {u"Missing Monitor", u"vlq07NoSuchMonitor.dll"},  // no module
      {u"Not A Monitor", u"vlq07TestPlugin.dll"},       // no InitializePrintMonitor2
      {u"Unregistered Monitor", nullptr},               // no "Driver"
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.module) {
      ASSERT_EQ(spooler::RegisterLanguageMonitor(c.monitor, c.module), ERROR_SUCCESS);
    }
    std::u16string driver = u"Driver " + std::u16string(c.monitor);
    std::u16string port = u"C:\\Output\\bad" + std::u16string(1, u'0' + n) + u".prn";
    // The counter moves on here, after the port's name has used it, so queue and port share a
    // digit. One character holds it, which limits the table to ten cases.
    std::u16string queue = u"Bad " + std::u16string(1, u'0' + n++);
    AddDriver(driver.c_str(), c.monitor);
    ASSERT_EQ(spooler::AddLocalPort(port), ERROR_SUCCESS);
    InstallQueue(queue.c_str(), port.c_str(), driver.c_str());
  }
  Start();
  for (int i = 0; i < n; ++i) {
    std::u16string queue = u"Bad " + std::u16string(1, u'0' + i);
    DWORD id = Submit(queue, "data");
    ASSERT_TRUE(SpoolerService::WaitForQueueIdle(queue, 30000));
    EXPECT_EQ(Job(id).status, JOB_STATUS_ERROR);
    // The stage is failed, not printed, because the job ended before its document was started on a
    // port.
    EXPECT_EQ(Job(id).stage, spooler::JobStage::kFailed);
  }
  DWORD good = Submit(u"Queue B", "data");
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(u"Queue B", 30000));
  EXPECT_EQ(Job(good).status, JOB_STATUS_PRINTED);
}

TEST_F(SpoolerServiceTest, XpsJobsGoThroughTheFilterPipelineSeam) {
  Start();
  // No handler is set at this point. The job is started on the port all the same, and it ends in
  // error when the runner finds the handler empty.
  DWORD without = Submit(u"Queue A", "PK-package", spooler::kXpsDatatype);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(u"Queue A", 30000));
  EXPECT_EQ(Job(without).status, JOB_STATUS_ERROR);
  EXPECT_FALSE(Job(without).statusText.empty());

  std::string seenFile;
  // Runs on the queue's thread and writes to a local of this test, which is read only after the
  // queue is idle. The runner fetches the handler for each XPS job, so setting it needs no
  // restart.
  SpoolerService::SetXpsJobHandler([&](const spooler::XpsJob& job, const spooler::PortWriter& write, std::u16string&) {
    seenFile = ReadFile(job.spoolFile);
    std::string out = "rendered:" + seenFile;
    // A false result means the port took no more; the error returned then ends the job with
    // JOB_STATUS_ERROR.
    return write(reinterpret_cast<const BYTE*>(out.data()), out.size()) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
  });
  DWORD with = Submit(u"Queue A", "PK-package", spooler::kXpsDatatype);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(u"Queue A", 30000));
  EXPECT_EQ(seenFile, "PK-package");
  EXPECT_EQ(DataOf(kPortA), "rendered:PK-package");
  EXPECT_EQ(Job(with).status, JOB_STATUS_PRINTED);
}

TEST_F(SpoolerServiceTest, StopClosesBusyPortsShutsTheMonitorDownAndUnloadsIt) {
  // Set before Start, because the knob has to be there when the port is opened.
  SetKnob(u"BusyClose", 2);
  Start();
  SpoolerService::Stop();
  // Two refused attempts, then the one that closes the port. The next count is 3 because its
  // prefix matches the two busy lines as well.
  EXPECT_EQ(CountLines("ClosePort nul: busy"), 2u);
  EXPECT_EQ(CountLines("ClosePort nul:"), 3u);
  auto lines = Log();
  ASSERT_GE(lines.size(), 2u);
  // Every port is closed before a monitor is shut down, and the module is unloaded once the last
  // reference to it is gone, so these two lines have to end the log in this order.
  EXPECT_EQ(lines[lines.size() - 2], "Shutdown");
  EXPECT_EQ(lines.back(), "Unloaded");
  // Without a spooler, local queues refuse documents.
  HANDLE h = OpenQueue(u"Queue A");
  // Opening the queue needs only the store; starting a document needs a spooler, and that is where
  // the call fails.
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Late"), nullptr, const_cast<LPWSTR>(u"RAW")};
  EXPECT_EQ(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  ClosePrinter(h);
}

TEST_F(SpoolerServiceTest, ADeletedQueuesPortIsClosedOnTheSpoolersThread) {
  Start();
  HANDLE h = OpenQueue(u"Queue B", PRINTER_ALL_ACCESS);
  // This removes the queue from the store only. The housekeeping thread then finds a port whose
  // queue no longer exists and closes it; the loop below allows 200 waits of 20 ms for that.
  ASSERT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
  // Closed later, by the spooler.
  for (int i = 0; i < 200 && CountLines("ClosePort C:\\Output\\b.prn") == 0; ++i) Sleep(20);
  // Exactly one: after a successful close the slot is emptied, so later rounds pass it by.
  EXPECT_EQ(CountLines("ClosePort C:\\Output\\b.prn"), 1u);
  EXPECT_EQ(CountLines("ClosePort nul:"), 0u);
}

}  // namespace

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "spooler/bidispl.h"

namespace {

// Both schema and data come from the COM task allocator and are freed here, after the text has
// been copied. The hr parameter lets the caller tell a failed call from an answer that is not
// text, since both give an empty string.
std::u16string OutputText(IBidiRequest* request, DWORD index, HRESULT& hr) {
  LPWSTR schema = nullptr;
  DWORD type = 0;
  BYTE* data = nullptr;
  ULONG size = 0;
  hr = request->GetOutputData(index, &schema, &type, &data, &size);
  if (FAILED(hr)) return {};
  std::u16string text = type == BIDI_TEXT && data ? std::u16string(reinterpret_cast<const char16_t*>(data)) : u"";
  CoTaskMemFree(schema);
  CoTaskMemFree(data);
  return text;
}

// Exits 0 when IBidiSpl::SendRecv reaches the port of args[0] (named args[1]).
VLQ07_CHILD_ROLE(bidispl_client) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int rc = 0;
  {
    // The inner block releases both interface pointers before CoUninitialize, which must not run
    // while they are held.
    CComPtr<IBidiSpl> spl;
    CComPtr<IBidiRequest> request;
    std::u16string printer = u"\\\\" + spooler::LocalComputerName() + u"\\" + win32::Utf8ToUtf16(args.at(0));
    HRESULT hr;
    // The chain stops at the first step that fails, and its exit code tells which one: 2 create, 3
    // bind, 4 send, 5 wrong answer, 6 unbind.
    if (FAILED(spl.CoCreateInstance(CLSID_BidiSpl)) || FAILED(request.CoCreateInstance(CLSID_BidiRequest)))
      rc = 2;
    else if (FAILED(spl->BindDevice(printer.c_str(), BIDI_ACCESS_USER)))
      rc = 3;
    else if (FAILED(request->SetSchema(u"\\Printer.PrinterStatus:Read")) ||
             FAILED(spl->SendRecv(BIDI_ACTION_GET, request.p)))
      rc = 4;
    else if (OutputText(request.p, 0, hr) != win32::Utf8ToUtf16(args.at(1)) + u"|\\Printer.PrinterStatus:Read")
      rc = 5;
    else if (FAILED(spl->UnbindDevice()))
      rc = 6;
  }
  CoUninitialize();
  return rc;
}

TEST_F(SpoolerServiceTest, IBidiSplFromAnotherProcessAndMultiSendRecv) {
  Start();
  EXPECT_EQ(testsupport::RunChild("bidispl_client", {"Queue B", "C:\\Output\\b.prn"}), 0);
  // The 2 after the port is the user's access bit, as passed to BindDevice in the child; the next
  // number counts the requests.
  EXPECT_EQ(CountLines("Bidi C:\\Output\\b.prn 2 Get 1 \\Printer.PrinterStatus:Read"), 1u);

  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    CComPtr<IBidiSpl> spl;
    ASSERT_EQ(spl.CoCreateInstance(CLSID_BidiSpl), S_OK);
    CComPtr<IBidiRequest> unbound;
    ASSERT_EQ(unbound.CoCreateInstance(CLSID_BidiRequest), S_OK);
    // Sending before a device is bound must fail. The same object is bound further down, so
    // neither this call nor the failed bind may spoil it.
    EXPECT_EQ(spl->SendRecv(BIDI_ACTION_GET, unbound.p), E_HANDLE);
    EXPECT_EQ(spl->BindDevice(u"No Such Queue", BIDI_ACCESS_USER), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
    ASSERT_EQ(spl->BindDevice(u"Queue A", BIDI_ACCESS_ADMINISTRATOR), S_OK);

    CComPtr<IBidiRequestContainer> container;
    ASSERT_EQ(container.CoCreateInstance(CLSID_BidiRequestContainer), S_OK);
    CComPtr<IBidiRequest> first, second;
    ASSERT_EQ(first.CoCreateInstance(CLSID_BidiRequest), S_OK);
    ASSERT_EQ(second.CoCreateInstance(CLSID_BidiRequest), S_OK);
    first->SetSchema(u"\\Printer.SDK:Version");
    second->SetSchema(u"\\Printer.Action:Set");
    const char16_t doc[] = u"<PrinterAction/>";
    // The array has 17 units with its terminator, 34 bytes; taking 2 away sends the 32 bytes of
    // the text alone.
    second->SetInputData(BIDI_BLOB, reinterpret_cast<const BYTE*>(doc), sizeof doc - 2);
    container->AddRequest(first.p);
    container->AddRequest(second.p);
    ULONG count = 0;
    EXPECT_EQ(container->GetRequestCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    // Both requests travel in one call, in the order they were added, and each object gets its own
    // answer back.
    ASSERT_EQ(spl->MultiSendRecv(BIDI_ACTION_SET, container.p), S_OK);
    // Both start as failures, so a call that leaves them untouched cannot pass for a success.
    HRESULT hr = E_FAIL, result = E_FAIL;
    EXPECT_EQ(OutputText(first.p, 0, hr), u"nul:|\\Printer.SDK:Version");
    EXPECT_EQ(OutputText(second.p, 0, hr), u"nul:|\\Printer.Action:Set");
    EXPECT_EQ(second->GetResult(&result), S_OK);
    EXPECT_EQ(result, S_OK);
    // Each request has one output, at index 0, so index 1 is the first one out of range.
    OutputText(second.p, 1, hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(spl->UnbindDevice(), S_OK);
  }
  CoUninitialize();
  // The prefix stops at the bracket, so the blob's bytes are not compared. The single line with a
  // count of 2 shows that the monitor was called once for both requests.
  EXPECT_EQ(CountLines("Bidi nul: 1 Set 2 \\Printer.SDK:Version \\Printer.Action:Set["), 1u);
}

}  // namespace
