// The request journal in a long run: a bounded window in memory, counts over the whole run, fault
// records on their entries, and the whole journal in a file when asked.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Journal.h"
#include "testsupport/TestRoot.h"

namespace {

// Leaves time and sequence unset, since Add fills them in.
emulator::JournalEntry Request(const char* operation) {
  emulator::JournalEntry e;
  e.frontEnd = "http";
  e.operation = operation;
  e.members = {{"client", "soak"}, {"jobId", 1}};
  return e;
}

TEST(Journal, KeepsAWindowAndCountsTheWholeRun) {
  emulator::Journal journal;
  // 3017 requests: the window slides many times and ends off a multiple of its size, holding 2018
  // to 3017.
  const std::size_t total = 3 * emulator::Journal::kWindow + 17;
  for (std::size_t i = 0; i < total; ++i) journal.Add(Request(i % 2 == 0 ? "TOVL2:SubmitAction" : "TOVL2:SubmitData"));
  const auto entries = journal.Entries();
  ASSERT_EQ(entries.size(), emulator::Journal::kWindow);
  EXPECT_EQ(entries.back().sequence, total);
  EXPECT_EQ(entries.front().sequence, total - emulator::Journal::kWindow + 1);
  EXPECT_EQ(journal.Count("TOVL2:SubmitAction") + journal.Count("TOVL2:SubmitData"), total);
  // Even indexes 0 to 3016 are SubmitAction, which makes 1509 of 3017; the odd total is why one is
  // added before halving.
  EXPECT_EQ(journal.CountsByOperation().at("TOVL2:SubmitAction"), (total + 1) / 2);
  journal.Clear();
  EXPECT_TRUE(journal.Entries().empty());
  // Clear empties the counts as well as the window.
  EXPECT_EQ(journal.Count("TOVL2:SubmitAction"), 0u);
}

TEST(Journal, RecordsFaultsOnTheirEntriesAndWritesTheWholeRunToAFile) {
  const std::string file = testsupport::MakeTempFolder("journal") + "/journal.jsonl";
  emulator::Journal journal;
  ASSERT_TRUE(journal.WriteTo(file));
  const std::uint64_t first = journal.Add(Request("TOVL2:StartJob3"));
  journal.Add(Request("TOVL2:EndJob"));
  journal.SetFault(first, 500, "SOAP-ENV:Receiver", "Job ID already in use");
  // Sequence 101, while the window ends at 2.
  journal.SetFault(first + 100, 400, "SOAP-ENV:Sender", "no such entry");  // outside: the file only
  const auto faults = journal.Faults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].sequence, first);
  EXPECT_EQ(faults[0].fault.value("status", 0), 500);
  EXPECT_EQ(faults[0].fault.value("reason", std::string()), "Job ID already in use");
  EXPECT_NE(journal.Dump().find("Job ID already in use"), std::string::npos);

  // The journal still has the file open here; the lines are readable because each one is flushed
  // as it is written.
  std::ifstream in(file);
  std::string line;
  std::size_t lines = 0, faultLines = 0;
  while (std::getline(in, line)) {
    ++lines;
    const auto j = nlohmann::json::parse(line);
    if (j.contains("fault")) ++faultLines;
  }
  // Two lines from Add and two from SetFault. The entry's own line was written before its fault
  // was known, so only the SetFault lines carry the "fault" key.
  EXPECT_EQ(lines, 4u);
  EXPECT_EQ(faultLines, 2u);
}

}  // namespace
