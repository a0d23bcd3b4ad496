// The print worker's card path without a printer: hopper names, job boundaries, the job pipe and
// the texts of the requests.
#include "TovlMonitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "CardStream.h"
#include "common/FilterpipelineData.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/Pipe.h"

TEST(PrintWorkerCardPath, HopperNames) {
  struct Case {
    int kind;
    std::uint32_t number;
    std::string text;
  };
  // Kind 0 gives "Exception" whatever the number. Kinds 1 and 2 give it only for number 0. Kind 2
  // passes the number through as text for 4 and 6, while 7 falls back to "1". Kind 3 answers "1"
  // for both numbers tried, and kind 4 yields an empty text.
  const Case cases[] = {{0, 3, "Exception"}, {1, 0, "Exception"}, {1, 3, "1"}, {2, 0, "Exception"}, {2, 4, "4"},
                        {2, 6, "6"},         {2, 7, "1"},         {3, 0, "1"}, {3, 9, "1"},         {4, 1, ""}};
  for (const Case& c : cases) EXPECT_EQ(CTovlMonitor::HopperNameFor(c.kind, c.number), c.text) << c.kind << c.number;
}

TEST(PrintWorkerCardPath, EveryOrderOfACardMakesOneJob) {
  // (side, two-sided, last) of each record as the renderer sends a card: the first record starts
  // the printer job and the last ends it, whatever the order.
  struct Record {
    std::uint8_t side, twoSided, last;
  };
  struct Case {
    const char* name;
    std::vector<Record> records;
    // Handed to DecideJobBoundaries as the duplex sequence. The same records appear under
    // different sequences because the boundaries must not depend on it.
    int sequence;
  };
  const Case cases[] = {
      {"one-sided", {{0, 0, 1}}, 0},
      {"front then back", {{0, 1, 0}, {1, 1, 1}}, 1},
      {"front then back, sequence 3", {{0, 1, 0}, {1, 1, 1}}, 3},
      {"back then front", {{1, 1, 0}, {0, 1, 1}}, 1},
      {"back then front, sequence 4", {{1, 1, 0}, {0, 1, 1}}, 4},
      {"three archives", {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}}, 0},
      {"three archives, third on the front", {{0, 1, 0}, {1, 1, 0}, {0, 1, 1}}, 0},
      {"three archives reversed", {{1, 1, 0}, {0, 1, 0}, {1, 1, 1}}, 5},
  };
  for (const Case& c : cases) {
    // A fresh worker for each case, since the worker remembers between calls whether a card is in
    // progress.
    CTovlMonitor worker;
    // The second pass runs on the same worker: its record 0 starts a job again only if the last
    // record of the first pass closed the card.
    for (int copy = 0; copy < 2; ++copy) {
      for (std::size_t i = 0; i < c.records.size(); ++i) {
        const Record& r = c.records[i];
        ASSERT_TRUE(worker.DecideJobBoundaries(r.side, r.twoSided, r.last, c.sequence)) << c.name;
        // With three archives the start flags are 1, 0, 0 and the end flags 0, 0, 1, so the middle
        // record neither starts nor ends a job. A one-sided card has both flags set on its single
        // record.
        EXPECT_EQ(worker.StartsNewJob(), i == 0) << c.name << " record " << i;
        EXPECT_EQ(worker.EndsJob(), i + 1 == c.records.size()) << c.name << " record " << i;
      }
    }
  }
}

TEST(PrintWorkerCardPath, RecordsThatAreNoCard) {
  CTovlMonitor worker;
  struct Case {
    std::uint8_t side, twoSided, last;
  };
  // Refused are a one-sided front that is not the last, a one-sided back, a side above 1 and a
  // two-sided value above 1.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{1, 0, 0}, Case{2, 1, 1}, Case{2, 0, 1}, Case{0, 2, 1}})
    EXPECT_FALSE(worker.DecideJobBoundaries(c.side, c.twoSided, c.last, 0))
        << int(c.side) << int(c.twoSided) << int(c.last);
  // After a record that is no card the next record begins a card again.
  ASSERT_TRUE(worker.DecideJobBoundaries(0, 1, 1, 0));
  // Holds only if none of the refused records left a card in progress on this worker.
  EXPECT_TRUE(worker.StartsNewJob());
}

TEST(PrintWorkerCardPath, QueuedCardFromTheRecord) {
  FilterpipelineData record = cardstream::CardRecord(1234, 1, true, false, 3, 2);
  SetFilterpipelineText(record.clientComputerName, u"CLIENT");
  record.imageOrigin = 1;
  record.impresserAction = 2;
  record.impresserLocation3 = 3;
  record.station2Setting = 4;
  record.laminatorDebowAction = 1;
  record.filterError = 510;
  const QueuedJob job = QueuedJobFromRecord(record);
  EXPECT_EQ(job.zipSize, 1234u);
  EXPECT_EQ(job.cardSide, 1);
  EXPECT_EQ(job.twoSided, 1);
  EXPECT_EQ(job.lastZip, 0);
  EXPECT_EQ(job.numberOfCopies, 3u);
  EXPECT_EQ(job.copyNumber, 2u);
  EXPECT_EQ(std::u16string(job.clientComputerName), u"CLIENT");
  EXPECT_EQ(job.sendImageOrigin, 1);
  EXPECT_EQ(job.impressValues[0], 2u);
  // The three impress positions take indexes 3 to 5, so the third location lands in the last one.
  EXPECT_EQ(job.impressValues[5], 3u);
  EXPECT_EQ(job.stationValues[3], 4u);
  EXPECT_EQ(job.stationValues[4], 1u);
  EXPECT_EQ(job.filterError, 510u);
  EXPECT_EQ(job.retransferPassesFront, 1u);
  // The origin becomes a flag: 1 gave 1 above, and 2 gives 0.
  record.imageOrigin = 2;
  EXPECT_EQ(QueuedJobFromRecord(record).sendImageOrigin, 0);
}

TEST(PrintWorkerCardPath, DrainJobPipe) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  const std::string zip = cardstream::SimplePackage({"K.png"});
  DWORD n = 0;
  // The whole zip is written before anything reads, so it has to fit the pipe's buffer: a write
  // that blocked would have no reader to release it.
  ASSERT_TRUE(WriteFile(write, zip.data(), DWORD(zip.size()), &n, nullptr));
  std::string buffer(zip.size(), '\0');
  EXPECT_EQ(CTovlMonitor::DrainJobPipe(read, buffer.data(), DWORD(zip.size())), zip.size());
  EXPECT_EQ(buffer, zip);
  // A null handle must return 0 at once; the manual clock is not in place yet, so a wait here
  // would take real time.
  EXPECT_EQ(CTovlMonitor::DrainJobPipe(nullptr, buffer.data(), 4), 0u);

  // A writer that stops short: 5000 ms without data, then two retries of 2000 ms, on the clock.
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  // The write end stays open, so the reader finds a pipe without data, not a closed one, and has
  // to run through its timeouts.
  ASSERT_TRUE(WriteFile(write, "abc", 3, &n, nullptr));
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(CTovlMonitor::DrainJobPipe(read, buffer.data(), 10), 3u);
  const ULONGLONG waited = GetTickCount64() - before;
  // Three waits of 5000 ms with two pauses of 2000 ms between them make 19000 ms; the upper bound
  // leaves less than 1000 ms for polling steps.
  EXPECT_GE(waited, 3 * 5000u + 2 * 2000u);
  EXPECT_LT(waited, 3 * 5000u + 2 * 2000u + 1000u);
  CloseHandle(read);
  CloseHandle(write);
}

TEST(PrintWorkerRequests, StripeTagChange) {
  struct Case {
    std::string answer, result;
  };
  const std::string tag = "TOVLMagStripe:MagStripe";
  // Two occurrences of the name are replaced; one (the self-closing element) or three (the nested
  // one) leave the answer as it was, still with a true result.
  const Case cases[] = {
      {"<" + tag + "><track1>%B123^X^99?</track1></" + tag + ">",
       "<magstripe><track1>%B123^X^99?</track1></magstripe>"},
      {"<" + tag + ">;123=456?</" + tag + ">", "<magstripe>;123=456?</magstripe>"},
      {"<" + tag + "/>", "<" + tag + "/>"},
      {"<" + tag + "><" + tag + "/></" + tag + ">", "<" + tag + "><" + tag + "/></" + tag + ">"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buffer[5000] = {};
    // copy() writes no terminator; the zeroed buffer supplies the one that the comparison as a C
    // string needs.
    c.answer.copy(buffer, c.answer.size());
    std::uint32_t length = static_cast<std::uint32_t>(c.answer.size());
    EXPECT_TRUE(ChangeStripeTag(buffer, sizeof buffer, length));
    EXPECT_EQ(std::string(buffer), c.result);
    EXPECT_EQ(length, c.result.size());
  }
  // An answer that fills the whole buffer has no terminator: it is read by its length only.
  char full[5000];
  std::memset(full, 'x', sizeof full);
  const std::string start = "<" + tag + ">", end = "</" + tag + ">";
  start.copy(full, start.size());
  end.copy(full + 5000 - end.size(), end.size());
  std::uint32_t length = 5000;
  EXPECT_TRUE(ChangeStripeTag(full, sizeof full, length));
  // The name has 23 characters and "magstripe" 9, so each replacement saves 14 and the length
  // falls from 5000 to 4972.
  EXPECT_EQ(length, 5000u - 2 * (tag.size() - 9));
  // The shortened text leaves room for the terminator, which the full buffer did not have.
  EXPECT_EQ(full[length], '\0');
  EXPECT_EQ(std::string(full, 11), "<magstripe>");
}

TEST(PrintWorkerRequests, PrinterActionDocuments) {
  struct Case {
    std::string document;
    std::uint32_t action, job, error;
  };
  const std::string head = "<?xml version=\"1.0\"?><!--printer command xml-->";
  // In the third document -1 is not unsigned, 99999999999 exceeds 32 bits and 12a has a trailing
  // letter, so each gives 0. Blanks around a number are accepted, as " 7 " shows. The truncated
  // document gives zeros although its 101 is readable, because the text as a whole does not parse.
  const Case cases[] = {
      {head + "<PrinterAction><Action>101</Action><PrinterJobID>1234</PrinterJobID><ErrorCode>510</ErrorCode>"
              "<PortName>USB001</PortName></PrinterAction>",
       101, 1234, 510},
      {"<PrinterAction><Action>100</Action><ErrorCode>5</ErrorCode></PrinterAction>", 100, 0, 0},
      {"<PrinterAction><Action>-1</Action><PrinterJobID>99999999999</PrinterJobID><ErrorCode>12a</ErrorCode>"
       "</PrinterAction>",
       0, 0, 0},
      {"<PrinterAction><Action></Action><PrinterJobID> 7 </PrinterJobID></PrinterAction>", 0, 7, 0},
      {"<Foo><Action>101</Action></Foo>", 0, 0, 0},
      {"<PrinterAction><Action>101", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const PrinterActionValues v = ParsePrinterActionXml(c.document);
    EXPECT_EQ(v.action, c.action) << c.document;
    EXPECT_EQ(v.printerJobId, c.job) << c.document;
    EXPECT_EQ(v.errorCode, c.error) << c.document;
  }
}
