// What the print job object's tests share: a printer emulator on the test's own loopback address,
// a job object for it, and the requests the printer received, one line each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CardSideBuilder.h"
#include "Journal.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "TestPrinter_testhelper.h"
#include "TovlPrintJob.h"

namespace printjobtest {

inline constexpr const char* kClient = "{6E1C2B7A-0C4D-4B6E-9E1A-3F2D5C7B8A90}";

// One request as a line: the operation without its namespace, then what matters of it:
//   "StartJob3 1234", "StartJob4 1234 hopper=3", "SubmitAction Pick PageNumber=1 InputHopperNumber=1",
//   "SubmitData image/png more=1 Orientation=Portrait ...", "EndJob 1234", "CancelJob 1234",
//   "RetrieveData 7" (the action id). Discovery requests are left out.
inline std::string Describe(const emulator::JournalEntry& entry) {
  std::string op = entry.operation;
  const auto colon = op.find(':');
  if (colon != std::string::npos) op = op.substr(colon + 1);
  std::string line = op;
  const auto& m = entry.members;
  if (op.rfind("StartJob", 0) == 0) {
    line += " " + std::to_string(m.value("jobId", 0u));
    if (m.contains("inputHopper")) line += " hopper=" + std::to_string(m.value("inputHopper", -1));
  } else if (op == "SubmitAction") {
    line += " " + m.value("type", std::string());
  } else if (op == "SubmitData") {
    line += " " + (entry.attachments.empty() ? std::string("(none)") : entry.attachments.front().first);
    line += std::string(" more=") + (m.value("moreData", false) ? "1" : "0");
  } else if (op == "EndJob" || op == "CancelJob") {
    line += " " + std::to_string(m.value("jobId", 0u));
  } else if (op == "RetrieveData") {
    line += " " + std::to_string(m.value("actionId", 0u));
  }
  for (const auto& [name, value] : entry.parameters) line += " " + name + "=" + value;
  return line;
}

// The printer and a job object for it. The printer lists `options` (capabilities) besides "TOVL2".
class TestPrinter {
 public:
  explicit TestPrinter(std::vector<std::string> options = {}, int actionMilliseconds = 1) {
    emulator::EmulatorOptions o;
    o.httpsPort = -1;
    o.scenario.identity.options = {"TOVL2"};
    for (auto& option : options) o.scenario.identity.options.push_back(option);
    o.scenario.actionMilliseconds = actionMilliseconds;
    printer.Start(o);
    address = printer.Options().address;
    job = std::make_unique<TovlPrintJob>(address, kClient, nullptr);
  }
  ~TestPrinter() {
    job->Disconnect();
    job.release()->Release();
    printer.Stop();
  }

  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    for (const auto& entry : const_cast<emulatortest::TestPrinter&>(printer).Log().Entries())
      if (entry.operation.find("DiscoverPrinter") == std::string::npos) lines.push_back(Describe(entry));
    return lines;
  }
  void Clear() { printer.Log().Clear(); }
  emulator::PrinterModel& Model() { return printer.Model(); }

  // Starts card job `id` from hopper "1" with the ribbon check, front side.
  std::uint32_t StartCard(std::uint32_t id = 1234, std::int32_t colorMode = 0, std::int32_t uvMode = 0,
                          bool laminator = false, bool kiosk = false, std::int32_t ejectPage = 0,
                          std::int32_t outputTray = 0, bool secondaryModule = false) {
    return job->StartJob(id, 1, "", false, true, false, false, "1", laminator, false, kiosk, ejectPage, colorMode,
                         uvMode, secondaryModule, outputTray);
  }

  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::string address;
  std::unique_ptr<TovlPrintJob> job;
};

// The requests of a started card (StartCard with its defaults).
inline std::vector<std::string> CardStart(std::uint32_t id = 1234) {
  return {"StartJob3 " + std::to_string(id), "SubmitAction CheckSupplies CheckInputHopper=true CheckPrintRibbon=true",
          "SubmitAction Pick PageNumber=1 InputHopperNumber=1"};
}

inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline constexpr const char* kImage = "Orientation=Portrait ImageContent=Graphics XOrigin=0 YOrigin=0";
inline constexpr const char* kTextImage = "Orientation=Portrait ImageContent=Text XOrigin=0 YOrigin=0";
// An emboss document of one line.
inline const std::string kEmboss =
    "<?xml version=\"1.0\"?><emboss><line><horz>10</horz><stringData>A</stringData></line></emboss>";

}  // namespace printjobtest
