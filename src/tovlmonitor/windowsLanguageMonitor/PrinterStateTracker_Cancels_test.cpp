// The cancels the printer did not take: a printer job the print worker gave up while the printer
// was out of reach keeps its card in the printer until the cancel reaches it. The tracker keeps
// such cancels and sends them again; a printer object that agrees no protocol with the printer
// answers a cancel with 0 without sending anything, which must not count as taken.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PrinterStateTracker.h"

namespace {

// Takes a cancel only while a protocol is agreed (as the library's printer object does: with none
// it sends nothing and answers 0), and records every cancel that reached the printer.
class CancelPrinter final : public IPrinter {
 public:
  std::uint32_t GetPrinterInfo(PrinterDiscoveryData*) override { return 1; }
  std::uint32_t GetPrinterStatus(std::uint32_t, PrinterStatusData*, int) override { return 1; }
  std::uint32_t GetJobConditions(std::uint32_t, PrinterStatusData*) override { return 1; }
  std::uint32_t GetSupplyOrderUrl(char*, std::size_t) override { return 1; }
  std::uint32_t ReadLaminatorBarocde(std::uint32_t, std::uint32_t, void*, std::uint32_t, std::uint32_t*) override {
    return 1;
  }
  std::uint32_t GetServiceCode(std::uint32_t, char*, const char*, std::uint32_t) override { return 1; }
  std::uint32_t CancelAllJobs() override { return 1; }
  std::uint32_t CancelJob(std::uint32_t printerJobId, const char* clientId) override {
    if (protocol == 0) return 0;
    received.push_back(std::to_string(printerJobId) + " " + clientId);
    return refuse ? 29 : 0;
  }
  std::uint32_t ResumeJob(int, const char*) override { return 1; }
  std::uint32_t RestartJob(std::uint32_t, const char*) override { return 1; }
  std::uint32_t PowerControl(std::uint32_t) override { return 1; }
  std::uint32_t SetClientId(const char*) override { return 1; }
  void ReleaseResponses() override {}
  void Disconnect() override {}
  std::uint32_t GetProtocol() override { return protocol; }
  void ResetStatusMarkers() override {}
  void Release() override {}

  std::uint32_t protocol = 0;
  bool refuse = false;
  std::vector<std::string> received;
};

struct UnsentCancels : ::testing::Test {
  void SetUp() override {
    tracker.printerName = u"Orvanta Test";
    tracker.protocolKind = 2;
    tracker.ReplacePrinter(std::shared_ptr<IPrinter>(&printer, [](IPrinter*) {}));
  }
  void TearDown() override { tracker.ReplacePrinter(nullptr); }

  // The printer's answer lists these jobs, in these states (second generation: 11 to 13 ended).
  void Lists(std::vector<std::pair<std::uint32_t, std::uint32_t>> jobs) {
    tracker.lastStatus.jobs.clear();
    for (const auto& [id, state] : jobs) {
      PrinterJobEntry job;
      job.id = id;
      job.state = state;
      tracker.lastStatus.jobs.push_back(job);
    }
  }

  static constexpr std::uint32_t kRunning = 1;
  static constexpr std::uint32_t kCancelled = 12;

  CancelPrinter printer;
  CPrinterStateTracker tracker;
};

TEST_F(UnsentCancels, GoOutOnceAProtocolIsAgreedAndEndWhenThePrinterListsTheJobEnded) {
  // The printer is away: the printer object agrees no protocol and would answer 0 unsent.
  EXPECT_FALSE(tracker.CancelPrinterJob(4711, "{client}"));
  tracker.AddUnsentCancel(4711, "{client}");
  tracker.AddUnsentCancel(4711, "{client}");  // the same cancel is kept once
  tracker.AddUnsentCancel(4712, "{client}");
  for (int pass = 0; pass < 3; ++pass) tracker.SendUnsentCancels();
  EXPECT_TRUE(printer.received.empty());
  EXPECT_TRUE(tracker.HasUnsentCancels());

  // The printer is back (before the next printer job): both go out, and stay until the printer's
  // answer shows what became of the jobs.
  printer.protocol = 2;
  tracker.SendUnsentCancels();
  EXPECT_EQ(printer.received, (std::vector<std::string>{"4711 {client}", "4712 {client}"}));
  EXPECT_TRUE(tracker.HasUnsentCancels());

  // A status answer: 4711 ended, 4712 still runs and hears the cancel again.
  Lists({{4711, kCancelled}, {4712, kRunning}});
  tracker.SendUnsentCancels(true);
  EXPECT_EQ(printer.received.size(), 3u);
  EXPECT_EQ(printer.received.back(), "4712 {client}");
  EXPECT_TRUE(tracker.HasUnsentCancels());
  Lists({{4712, kCancelled}});
  tracker.SendUnsentCancels(true);
  EXPECT_FALSE(tracker.HasUnsentCancels());
  EXPECT_EQ(printer.received.size(), 3u);
}

TEST_F(UnsentCancels, AreGivenUpAfterFiveAnswersThatDoNotEndTheJob) {
  printer.protocol = 2;
  printer.refuse = true;
  tracker.AddUnsentCancel(1234, "{client}");  // the printer refuses it
  tracker.AddUnsentCancel(5678, "{client}");  // the printer does not list the job
  Lists({{1234, kRunning}});
  for (int i = 1; i < CPrinterStateTracker::kCancelTries; ++i) {
    tracker.SendUnsentCancels(true);
    EXPECT_TRUE(tracker.HasUnsentCancels()) << "answer " << i;
  }
  tracker.SendUnsentCancels(true);
  EXPECT_FALSE(tracker.HasUnsentCancels());
  EXPECT_EQ(printer.received, std::vector<std::string>(CPrinterStateTracker::kCancelTries, "1234 {client}"));
}

TEST_F(UnsentCancels, WithoutAPrinterObjectNothingCountsAsSent) {
  tracker.ReplacePrinter(nullptr);
  EXPECT_FALSE(tracker.CancelPrinterJob(1234, "{client}"));
}

}  // namespace
