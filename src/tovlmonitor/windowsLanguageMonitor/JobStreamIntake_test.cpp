/*
 * Feeds hand-built spool streams to the job stream intake and checks which calls reach its target.
 * Records and patterned zips are joined into one string, Feed cuts it into Write calls, and a
 * recording target logs events and gathers the zip bytes per card. The last two tests put a real
 * port context behind a forwarding target, which duplicates the read end of a card's pipe just
 * before the port queues the card, so the pipe can be examined from outside. StartDocument comes
 * before the first Write, and EndDocument tells whether the stream broke off in the middle of a
 * card.
 */
#include "JobStreamIntake.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MonitorEntry.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/Handle.h"
#include "win32/IoObject.h"
#include "win32/Pipe.h"
#include "win32/WinError.h"

namespace {

// One card as the target saw it. The zip grows with each WriteCardData call, so comparing it with
// the source zip shows any byte lost, doubled or moved at a cut.
struct Card {
  FilterpipelineData record{};
  std::string zip;
  bool queued = false;
};

// Records what the intake asks of the port.
class RecordingTarget : public IJobStreamTarget {
 public:
  bool BeginCard(const FilterpipelineData& record) override {
    events.push_back("begin");
    // The event is logged before the refusal, so a refused card still shows as "begin" but leaves
    // no entry in `cards`.
    if (failBegin) return false;
    cards.push_back({record, {}, false});
    return true;
  }
  bool WriteCardData(const std::uint8_t* data, std::size_t size) override {
    // A refused write logs nothing; the test sees it only through the "abort" that follows.
    if (failWrite) return false;
    // Relies on an accepted BeginCard before it, since back() needs at least one card.
    cards.back().zip.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  void QueueCard() override {
    events.push_back("queue");
    cards.back().queued = true;
  }
  void AbortJob() override { events.push_back("abort"); }
  void StartRawJob(std::string_view line) override { events.push_back("start:" + std::string(line)); }
  void EndRawJob(std::string_view line) override { events.push_back("end:" + std::string(line)); }

  std::vector<std::string> events;
  std::vector<Card> cards;
  bool failBegin = false;
  bool failWrite = false;
};

// Builds the bytes of one record. `side` goes into both cardSide and twoSidedCard, so the front
// record of a pair carries 0 in both and the back record 1.
std::string Record(std::uint32_t zipSize, std::uint8_t side, bool last, std::uint32_t copy = 1) {
  FilterpipelineData record{};
  InitFilterpipelineData(record);
  record.zipFileSize = zipSize;
  record.cardSide = side;
  record.twoSidedCard = side;
  record.isLastZipInJob = last ? 1 : 0;
  record.copyNumber = copy;
  SetFilterpipelineText(record.clientComputerName, u"CLIENT");
  FilterpipelineDataBytes bytes = WriteFilterpipelineData(record);
  return std::string(bytes.begin(), bytes.end());
}

// Byte i is seed + 7 * i cut to 8 bits: Zip(3, 'a') is 97, 104, 111. As 7 is odd, the pattern
// repeats only after 256 bytes, so a chunk that is dropped or shifted by a few bytes does not
// compare equal.
std::string Zip(std::size_t size, char seed) {
  std::string zip(size, '\0');
  for (std::size_t i = 0; i < size; ++i) zip[i] = static_cast<char>(seed + i * 7);
  return zip;
}

// A two-sided card: front record and zip, back record (marked last) and zip.
std::string TwoSidedStream() {
  return Record(1000, 0, false) + Zip(1000, 'a') + Record(2500, 1, true) + Zip(2500, 'b');
}

// The cuts are offsets from the start of the stream, not lengths. They must ascend and stay within
// the stream, or `cut - at` wraps round. With {300} the 4500 bytes of the two-sided stream go out
// as writes of 300 and 4200.
void Feed(CJobStreamIntake& intake, const std::string& bytes, const std::vector<std::size_t>& cuts) {
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    intake.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, cut - at);
    at = cut;
  }
  // The tail after the last cut; with no cuts this is the only write and carries the whole stream.
  intake.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at);
}

TEST(JobStreamIntake, TheSameCardsWhereverTheStreamIsCut) {
  const std::string stream = TwoSidedStream();
  std::vector<std::size_t> everyByte;
  // Cuts 1 to 4499, which makes 4500 writes of one byte each.
  for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  // In the stream the first record takes bytes 0 to 499, its zip 500 to 1499, the second record
  // 1500 to 1999 and its zip 2000 to 4499. Cuts 600 and 1200 therefore split the first zip into
  // 100, 600 and 300 bytes, 1750 halves the second record, and 2001 puts both records and one byte
  // of the second zip into the first buffer.
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"one buffer", {}},
      {"300 bytes of the first record, then the rest", {300}},
      {"first zip over three calls", {500 + 100, 500 + 700}},
      {"the first record's signature cut", {3, 20}},
      {"a record cut inside the second", {1500 + 250}},
      {"two records per buffer", {1500 + 500 + 1}},
      {"one byte per call", everyByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    CJobStreamIntake intake(target);
    intake.StartDocument();
    Feed(intake, stream, c.cuts);
    EXPECT_FALSE(intake.EndDocument());
    ASSERT_EQ(target.cards.size(), 2u);
    EXPECT_EQ(target.events, (std::vector<std::string>{"begin", "queue", "begin", "queue"}));
    EXPECT_EQ(target.cards[0].zip, Zip(1000, 'a'));
    EXPECT_EQ(target.cards[1].zip, Zip(2500, 'b'));
    EXPECT_EQ(target.cards[0].record.cardSide, 0);
    EXPECT_EQ(target.cards[1].record.cardSide, 1);
    EXPECT_EQ(FilterpipelineText(target.cards[1].record.clientComputerName), u"CLIENT");
  }
}

TEST(JobStreamIntake, BrokenStreams) {
  struct Case {
    const char* name;
    // Each string is one Write call, so the buffer borders belong to the case: the filler has to
    // arrive as a buffer of its own.
    std::vector<std::string> buffers;
    std::vector<std::string> events;
    // What EndDocument must return. The aborted cases expect false, even the one whose only
    // complete card was not marked last.
    bool unfinished;
  } cases[] = {
      {"a first buffer that is neither record nor command is dropped, the document goes on",
       {std::string(600, 'x'), Record(10, 0, true) + Zip(10, 'z')},
       {"begin", "queue"},
       false},
      {"a wrong signature in the middle aborts, later data is dropped",
       {Record(10, 0, false) + Zip(10, 'z'), std::string(600, 'y'), Record(10, 1, true) + Zip(10, 'w')},
       {"begin", "queue", "abort"},
       false},
      {"an absurd zip size aborts",
       {Record(CJobStreamIntake::kMaxZipSize + 1, 0, true) + Zip(10, 'z')},
       {"abort"},
       false},
      {"an unfinished zip at the end", {Record(100, 0, true) + Zip(40, 'z')}, {"begin"}, true},
      {"a last record not marked last", {Record(10, 0, false) + Zip(10, 'z')}, {"begin", "queue"}, true},
      {"a record cut short at the end",
       {Record(10, 0, true) + Zip(10, 'z') + Record(10, 1, true).substr(0, 80)},
       {"begin", "queue"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    CJobStreamIntake intake(target);
    intake.StartDocument();
    for (const std::string& b : c.buffers) intake.Write(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    // Compared before EndDocument, so the expected calls must have come from Write alone.
    EXPECT_EQ(target.events, c.events);
    EXPECT_EQ(intake.EndDocument(), c.unfinished);
  }
}

TEST(JobStreamIntake, FailuresOfThePortAbortTheDocument) {
  const std::string stream = Record(10, 0, true) + Zip(10, 'z');
  for (bool failBegin : {true, false}) {
    RecordingTarget target;
    (failBegin ? target.failBegin : target.failWrite) = true;
    CJobStreamIntake intake(target);
    intake.StartDocument();
    Feed(intake, stream, {});
    EXPECT_EQ(target.events, (std::vector<std::string>{"begin", "abort"}));
    EXPECT_TRUE(intake.Discarding());
    // This stream starts with a well-formed record, which would log another "begin" if the discard
    // flag were not honoured.
    Feed(intake, stream, {});
    EXPECT_EQ(target.events.size(), 2u) << "nothing more is taken from the document";
  }
}

TEST(JobStreamIntake, CommandLines) {
  // Each line is 8 bytes: the escape, six characters and the carriage return. Cuts {3, 9, 12} fall
  // inside the first word, between the second escape and its text, and inside the second word.
  const std::string both = "\x1bVLQ_JS\r\x1bVLQ_JE\r";
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::size_t> cuts;
    std::vector<std::string> events;
  } cases[] = {
      {"start and end in one buffer", both, {}, {"start:VLQ_JS", "end:VLQ_JE"}},
      {"lines cut across calls", both, {3, 9, 12}, {"start:VLQ_JS", "end:VLQ_JE"}},
      {"raw data between the lines",
       "\x1bVLQ_JS\rraw card commands\x1b@PJL X\r\x1bVLQ_JE\r",
       {8, 30},
       {"start:VLQ_JS", "end:VLQ_JE"}},
      {"other lines are ignored", "\x1bHELLO\r", {}, {}},
      {"the end of the document ends the last line", "\x1bVLQ_JE", {}, {"end:VLQ_JE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    CJobStreamIntake intake(target);
    intake.StartDocument();
    Feed(intake, c.stream, c.cuts);
    // Must run before the events are compared, because a last line without a carriage return is
    // handed over only when the document ends.
    EXPECT_FALSE(intake.EndDocument());
    EXPECT_EQ(target.events, c.events);
  }
}

TEST(JobStreamIntake, ALongCommandLineIsCutAtTheLineBuffer) {
  RecordingTarget target;
  CJobStreamIntake intake(target);
  intake.StartDocument();
  // 4999 letters stand between the escape and VLQ_JS, so they alone fill the part of the line that
  // is kept.
  std::string stream = "\x1b" + std::string(CJobStreamIntake::kCommandLineBuffer - 1, 'a') + "VLQ_JS\r";
  Feed(intake, stream, {});
  intake.EndDocument();
  EXPECT_TRUE(target.events.empty()) << "VLQ_JS lies past the 4999 bytes of the line";
}

}  // namespace

namespace {

// Hands every call to the port's own target, and keeps a second handle of the read end of each
// card's job pipe as the port queues the card for its print worker.
class KeepingTarget : public IJobStreamTarget {
 public:
  // The port is held by reference and must outlive this target; the tests declare it first for
  // that reason.
  explicit KeepingTarget(PortContext& port) : port_(port) {}
  bool BeginCard(const FilterpipelineData& record) override { return port_.jobTarget.BeginCard(record); }
  bool WriteCardData(const std::uint8_t* data, std::size_t size) override {
    return port_.jobTarget.WriteCardData(data, size);
  }
  void QueueCard() override {
    HANDLE kept = nullptr;
    // The duplicate refers to the same pipe, so it stays readable after the port closes its own
    // handle. It is taken before the port's QueueCard runs, while currentCard still describes this
    // card.
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), port_.currentCard.readHandle, GetCurrentProcess(), &kept, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    readEnds.push_back(kept);
    DWORD waiting = 0;
    // Peeking without a buffer only counts the waiting bytes and leaves them in the pipe.
    EXPECT_TRUE(PeekNamedPipe(kept, nullptr, 0, nullptr, &waiting, nullptr));
    waitingAtQueue.push_back(waiting);
    port_.jobTarget.QueueCard();
  }
  void AbortJob() override { port_.jobTarget.AbortJob(); }
  void StartRawJob(std::string_view line) override { port_.jobTarget.StartRawJob(line); }
  void EndRawJob(std::string_view line) override { port_.jobTarget.EndRawJob(line); }

  // These handles are not closed here; the test that reads from them closes them.
  std::vector<HANDLE> readEnds;
  std::vector<DWORD> waitingAtQueue;  // the bytes in each card's pipe when it was queued

 private:
  PortContext& port_;
};

}  // namespace

// A zip far larger than any pipe buffer of a kernel does not hold up the spooler's thread: the
// whole zip goes into the card's in-memory job pipe before the print worker reads any of it (the
// card is queued only once its zip is complete), in one WritePort or in many.
TEST(JobStreamIntake, ABigZipIsTakenWholeBeforeThePrintWorkerReads) {
  // 20,971,520 bytes, below kMaxZipSize, so the record is accepted.
  constexpr std::size_t kZipSize = 20u << 20;
  const std::string zip = Zip(kZipSize, 'q');
  const std::string stream = Record(kZipSize, 0, true) + zip;
  std::vector<std::size_t> chunks;
  // The offsets count the record too: the first buffer holds its 500 bytes and 65,036 of the zip.
  // The 320 cuts give 321 writes, the last one of 500 bytes.
  for (std::size_t at = 65536; at < stream.size(); at += 65536) chunks.push_back(at);
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;
  } cases[] = {{"one buffer", {}}, {"64 KiB buffers", chunks}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortContext port;
    port.signature = kPortContextSignature;
    port.windowsJobId = 42;
    KeepingTarget target(port);
    CJobStreamIntake intake(target);
    intake.StartDocument();
    Feed(intake, stream, c.cuts);
    EXPECT_FALSE(intake.EndDocument());
    ASSERT_EQ(target.readEnds.size(), 1u);
    EXPECT_EQ(target.waitingAtQueue, std::vector<DWORD>{kZipSize}) << "the pipe held the whole zip";
    std::string read(kZipSize, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(target.readEnds[0], read.data(), kZipSize, &got, nullptr));
    EXPECT_EQ(got, kZipSize);
    // A plain comparison, so that a mismatch does not print two strings of 20 MiB.
    EXPECT_TRUE(read == zip);
    CloseHandle(target.readEnds[0]);
  }
}

// The cards of a document stay in the queue of a print worker that does not run; when the port
// context goes, their job pipes go with it, writers and all, so that nothing of them is left.
TEST(JobStreamIntake, TheJobPipesOfCardsQueuedToAWorkerThatNeverRanCloseWithThePort) {
  const std::string document = testsupport::ReadFileBytes(
      testsupport::SourceFolder() + "/src/tovlmonitor/windowsLanguageMonitor/testdata/fuzz/card_record-two_sided_card");
  // Declared outside the block, so the duplicated handles outlive the port context.
  std::vector<HANDLE> readEnds;
  {
    PortContext port;
    port.signature = kPortContextSignature;
    port.windowsJobId = 41;
    KeepingTarget target(port);
    CJobStreamIntake intake(target);
    intake.StartDocument();
    intake.Write(reinterpret_cast<const std::uint8_t*>(document.data()), document.size());
    EXPECT_FALSE(intake.EndDocument());
    readEnds = target.readEnds;
  }
  ASSERT_EQ(readEnds.size(), 2u);
  for (HANDLE read : readEnds) {
    // The zip is still there to read; then the pipe is broken, its writer closed.
    DWORD available = 0;
    ASSERT_TRUE(PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_GT(available, 0u);
    std::string zip(available, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(read, zip.data(), available, &got, nullptr));
    EXPECT_EQ(got, available);
    // With the bytes drained and no writer left, peeking fails. If a writer were still open, it
    // would succeed and report 0 bytes.
    EXPECT_FALSE(PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
    CloseHandle(read);
  }
}
