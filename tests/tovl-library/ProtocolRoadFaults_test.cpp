// Cards printed through the protocol library's exports while the printer's fault modes fire at the
// start, at an action, at a data item and at the end of the job, over HTTP, HTTPS and USB. The
// caller does what the card printing tool does: it cancels the job when a side or the card exit
// fails. Whatever the fault, every card is in the printer's output at most once, a card reported
// printed is there exactly once and whole, and no card is ejected half printed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CardSideBuilder.h"
#include "FaultModes.h"
#include "Journal.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "TestPrinter_testhelper.h"
#include "TestUsbExecutor_testhelper.h"
#include "TovlLibrary.h"
#include "Transport_testhelper.h"
#include "testsupport/TestRoot.h"

namespace {

constexpr char kRoadClient[] = "{9B7E4D21-5C3A-4F8E-B1D6-2A0C8E7F3B94}";

struct Outcome {
  std::uint32_t jobId = 0;
  bool reportedPrinted = false;
};

// One card as the printer wrote it.
struct PrintedCard {
  bool ejected = false;
  std::size_t items = 0;
};

class Road {
 public:
  explicit Road(Transport transport) {
    emulator::EmulatorOptions o;
    o.scenario.identity.options = {transport == Transport::Https ? "TOVL2Secure" : "TOVL2", "PrintEngineType2"};
    o.scenario.actionMilliseconds = 2;
    // A folder of this printer's own: cards of an earlier run on the same address do not count.
    o.outputFolder = testsupport::MakeTempFolder("cards");
    if (transport != Transport::Https) o.httpsPort = -1;
    if (transport == Transport::Usb) o.usbSocket = testsupport::MakeTempFolder("usb") + "/usb.sock";
    printer.Start(o);
    address = printer.Options().address;
    if (transport == Transport::Usb) {
      executor = std::make_shared<tovltest::TestUsbExecutor>();
      executor->RouteToUsbSocket(o.usbSocket);
    }
  }
  ~Road() { printer.Stop(); }

  void Arm(const std::string& mode, const std::string& operation) {
    std::string error;
    ASSERT_TRUE(printer.Faults().Set(mode, {1, operation, nullptr}, error)) << error;
  }

  // Prints one two-panel card side as printer job jobId; a failed side is cancelled.
  Outcome PrintCard(std::uint32_t jobId) {
    Outcome outcome;
    outcome.jobId = jobId;
    IPrintJob* job = GetPrintJob(address.data(), const_cast<char*>(kRoadClient), executor);
    const std::string colour = "colour of " + std::to_string(jobId);
    const std::string black = "black of " + std::to_string(jobId);
    std::vector<CardPanel> panels = {MakePanel(PanelColor, colour), MakePanel(PanelMonochromeText, black)};
    const CardSideJob side = MakeSide(panels);
    std::uint32_t result =
        job->StartJob(jobId, 1, "", false, false, false, false, "1", false, false, false, 0, 0, 0, false, 0);
    if (result == 0) {
      result = job->PrintCardSide(side);
      if (result == 0) result = job->EndJob();
      // A side that failed, or a card exit that failed (which leaves the printer job open), is
      // cancelled, so that the card is rejected and the job does not hold up the printer.
      if (result != 0) {
        IPrinter* control = GetPrinterInformation(address.data(), const_cast<char*>(kRoadClient), executor);
        // A printer that cannot be reached for the moment is asked again.
        for (int tries = 0; tries < 5 && control->CancelJob(jobId, kRoadClient) != 0; ++tries)
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control->Disconnect();
        control->Release();
        job->ReleaseResponses();
      }
    }
    job->Disconnect();
    job->Release();
    outcome.reportedPrinted = result == 0;
    return outcome;
  }

  // Waits until no job of the printer takes actions (ten seconds at most).
  void WaitForJobsToEnd() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      emulator::StatusQuery q;
      q.maxSeconds = 0;
      const emulator::StatusSnapshot s = printer.Model().WaitForStatus(q);
      bool busy = false;
      for (const emulator::JobRecord& j : s.jobs) busy = busy || j.takingActions;
      if (!busy) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The cards of each printer job, from the summaries in the output folder.
  std::map<std::uint32_t, std::vector<PrintedCard>> Cards() const {
    std::map<std::uint32_t, std::vector<PrintedCard>> cards;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(printer.OutputFolder(), ec)) {
      std::ifstream in(entry.path() / "summary.json");
      if (!in) continue;
      std::stringstream text;
      text << in.rdbuf();
      const nlohmann::json summary = nlohmann::json::parse(text.str(), nullptr, false);
      if (summary.is_discarded()) continue;
      PrintedCard card;
      card.ejected = summary.value("ejected", false);
      card.items = summary.value("files", nlohmann::json::array()).size();
      cards[summary.value("jobId", 0u)].push_back(card);
    }
    return cards;
  }

  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::string address;
  std::shared_ptr<tovltest::TestUsbExecutor> executor;
};

class RoadUnderFaults : public ::testing::TestWithParam<std::tuple<Transport, std::string>> {};

TEST_P(RoadUnderFaults, NoCardIsLostDoubledOrEjectedHalfPrinted) {
  const auto& [transport, mode] = GetParam();
  Road road(transport);
  const std::vector<std::string> points = {"TOVL2:StartJob3", "TOVL2:SubmitAction", "TOVL2:SubmitData", "TOVL2:EndJob"};
  std::vector<Outcome> outcomes;
  std::uint32_t jobId = 1000;
  for (const std::string& point : points) {
    road.Arm(mode, point);
    outcomes.push_back(road.PrintCard(++jobId));  // meets the fault
    outcomes.push_back(road.PrintCard(++jobId));  // the printer and the library go on
  }
  road.WaitForJobsToEnd();
  const auto cards = road.Cards();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(std::string(Name(transport)) + " " + mode + " at " + points[i / 2] + ", job " +
                 std::to_string(o.jobId));
    std::size_t ejected = 0;
    const auto found = cards.find(o.jobId);
    if (found != cards.end())
      for (const PrintedCard& card : found->second)
        if (card.ejected) {
          ++ejected;
          EXPECT_EQ(card.items, 2u) << "an ejected card holds both panels";
        }
    EXPECT_LE(ejected, 1u) << "printed twice";
    if (o.reportedPrinted) {
      EXPECT_EQ(ejected, 1u) << "reported printed, but not in the output";
    }
    if (i % 2 == 1) {
      EXPECT_TRUE(o.reportedPrinted) << "the card after the fault prints";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, RoadUnderFaults,
                         ::testing::Combine(::testing::Values(Transport::Http, Transport::Https, Transport::Usb),
                                            ::testing::Values("closeMidReply", "http500", "http401", "malformedXml")),
                         [](const ::testing::TestParamInfo<RoadUnderFaults::ParamType>& info) {
                           return std::string(Name(std::get<0>(info.param))) + "_" + std::get<1>(info.param);
                         });

}  // namespace
