// The language monitor while the printer misbehaves: jobs of several cards go from the embedded
// spooler through libvlq07mon.so to the printer emulator, over a USB port and over a Standard
// TCP/IP port, once for each fault the emulator can inject. One port serves the whole table of a
// transport. Whatever the fault, every card of a job is printed exactly once and whole, or it is
// not printed (or only as a card the printer cancelled), and then the user heard of its job and
// the job ended in error, never as printed. At the end the port closes with no monitor thread
// left, opens again and prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CardPreview.h"
#include "CardStream.h"
#include "FaultModes.h"
#include "Journal.h"
#include "MonitorEntry.h"
#include "MonitorModules_testhelper.h"
#include "MonitorSpooler_testhelper.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "TestPrinter_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

namespace fs = std::filesystem;
using spooler::SpoolerService;
using spooler::SpoolerStore;

enum class Transport { Usb, Network };

constexpr char16_t kQueue[] = u"Orvanta";
constexpr int kCardsPerJob = 3;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What happens to the printer during a run, besides a fault mode armed before it.
enum class Event {
  None,
  Restart,  // stopped and started again on the same address and USB socket
  Unplug,   // "usbUnplug", then "replug"
  Refuse,   // "refuse" for a while, then cleared
  // The reply of the request the armed "delay" holds is late past one attempt of the monitor's
  // USB transaction, or past every attempt: the monitor's clock moves on while the printer waits.
  // Past every attempt it is the first data item of the job's last card that comes too late.
  LatePastOneAttempt,
  LatePastEveryAttempt,
  // The ribbon runs out at the pick of card `eventCount` (the printer's numbering): a supply
  // condition, the ribbon's remaining at 0, that holds the card until the job is resumed. The
  // notification stand-in answers its message with `answer` ("\Driver.Action:Set").
  RibbonOut,
};

struct FaultCase {
  const char* mode;       // the emulator's fault mode; empty: none
  const char* operation;  // the request it hits (empty: the next one of any kind)
  int uses;               // requests it applies to
  nlohmann::json value;
  Event event = Event::None;
  // The event fires once the printer has received this many requests of `eventAfter`.
  const char* eventAfter = "";
  std::size_t eventCount = 1;
  bool usbOnly = false;
  bool networkOnly = false;
  int answer = 0;  // RibbonOut: 101 resume, 100 cancel
};

// How long the printer holds a late reply (real time); over TCP/IP, a reply late past the
// binding's 15 s socket time-out.
constexpr int kLateMs = 3000;
constexpr int kLateNetworkMs = 17000;
// The ribbon-out condition: an error of the printer module that its user must answer, of the
// codes the monitor raises at once. (The printer reports Busy, not Paused, while it holds the
// card, and for other codes the monitor waits for Paused.)
constexpr std::uint32_t kRibbonOutCode = 171;
// One attempt of a USB transaction, on the monitor's clock.
constexpr ULONGLONG kAttemptMs = 15000;

// The requests of a card: its start, its actions (the pick first), its panel data, its end. A
// fault mode names its operation as the printer does.
constexpr char kStart[] = "TOVL2:StartJob4";
constexpr char kAction[] = "TOVL2:SubmitAction";
constexpr char kData[] = "TOVL2:SubmitData";
constexpr char kEnd[] = "TOVL2:EndJob";

std::string Describe(const FaultCase& c) {
  std::string text = std::string(c.mode[0] ? c.mode : "no mode") + " at " + (c.operation[0] ? c.operation : "any");
  if (c.event == Event::Restart) text += ", printer restarted";
  if (c.event == Event::Unplug) text += ", unplugged";
  if (c.event == Event::Refuse) text += ", connections refused";
  if (c.event == Event::LatePastOneAttempt) text += ", late past one attempt";
  if (c.event == Event::LatePastEveryAttempt) text += ", late past every attempt";
  if (c.event == Event::RibbonOut) text += ", ribbon out, the user answers " + std::to_string(c.answer);
  if (c.event != Event::None) text += std::string(" after ") + c.eventAfter + " " + std::to_string(c.eventCount);
  return text;
}

const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      // The ribbon runs out on the second card of a job, and the user answers: resume, then
      // cancel. These come first: the printer's card numbers are known (the job before any
      // fault printed cards 1 to 3).
      {"", "", 0, nullptr, Event::RibbonOut, "", kCardsPerJob + 2, false, false, 101},
      {"", "", 0, nullptr, Event::RibbonOut, "", 2 * kCardsPerJob + 2, false, false, 100},
      // Replies that are no good answer, at the start of a card, after its pick, in the middle
      // of its panel data and at its end.
      {"closeMidReply", kStart, 1, nullptr},
      {"closeMidReply", kData, 1, nullptr},
      {"http500", kAction, 1, nullptr},
      {"http500", kEnd, 1, nullptr},
      {"malformedXml", kData, 1, nullptr},
      {"malformedXml", kStart, 1, nullptr},
      {"soapFault", kAction, 1, "Printer busy"},
      {"soapFault", kData, 1, "Printer busy"},
      // A reply late, but within one attempt; over USB also late past one attempt. (Over TCP/IP
      // the attempts are the binding's socket time-outs, in real time.)
      {"delay", kData, 1, 1500},
      {"delay", kAction, 1, kLateMs, Event::LatePastOneAttempt, kAction, 1, true},
      // Late past every attempt: over USB every data item of the job is late, and the clock moves
      // past all attempts of the last card's first one; the cancel of that card finds the
      // printer away and must reach it once it answers again, with no next job to take it. Over
      // TCP/IP the first data item's reply comes after the socket time-out.
      {"delay", kData, -1, kLateMs, Event::LatePastEveryAttempt, kData, 0, true},
      {"delay", kData, 1, kLateNetworkMs, Event::None, "", 1, false, true},
      // The printer goes away for a while, and comes back.
      {"", "", 0, nullptr, Event::Refuse, kData, 1, false, true},
      {"", "", 0, nullptr, Event::Unplug, kData, 1, true},
      {"", "", 0, nullptr, Event::Unplug, kEnd, 1, true},
      {"", "", 0, nullptr, Event::Restart, kData, 2},
      {"", "", 0, nullptr, Event::Restart, kEnd, 1},
      // The USB stream's own faults.
      {"usbNoTrx", kAction, 1, nullptr, Event::None, "", 1, true},
      {"usbWrongTrx", kData, 1, nullptr, Event::None, "", 1, true},
      {"usbBadTrx", kStart, 1, nullptr, Event::None, "", 1, true},
      {"usbDuplicateReply", kData, 1, nullptr, Event::None, "", 1, true},
      {"usbCoalesce", kAction, 1, nullptr, Event::None, "", 1, true},
      {"usbSplitBytes", kData, 3, nullptr, Event::None, "", 1, true},
      {"usbLengthTooLarge", kEnd, 1, nullptr, Event::None, "", 1, true},
  };
  return cases;
}

// One card as the printer wrote it.
struct PrintedCard {
  std::string folder;
  bool ejected = false;
  bool dropped = false;  // cancelled or failed in its summary
  std::vector<std::string> images;
};

std::vector<PrintedCard> PrintedCards(const std::string& output) {
  std::vector<PrintedCard> cards;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(output, ec)) {
    if (!entry.is_directory() || entry.path().filename().string().rfind("card-", 0) != 0) continue;
    PrintedCard card;
    card.folder = entry.path().filename().string();
    const nlohmann::json summary = nlohmann::json::parse(ReadFile(entry.path() / "summary.json"), nullptr, false);
    if (summary.is_object()) {
      card.ejected = summary.value("ejected", false);
      card.dropped = summary.value("cancelled", false) || summary.value("failed", false);
    }
    for (auto it = fs::recursive_directory_iterator(entry.path(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      // The panels only: not the preview the printer composes of a side it filed them under.
      if (it->path().extension() == ".png" && it->path().filename() != emulator::kPreviewFileName)
        card.images.push_back(ReadFile(it->path()));
    std::sort(card.images.begin(), card.images.end());
    cards.push_back(std::move(card));
  }
  return cards;
}

// How many threads this process runs.
std::size_t Threads() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// The thread count once it has not changed for a second (the printer's servers start their
// thread pools in the background).
std::size_t SettledThreads() {
  std::size_t last = Threads();
  for (int still = 0, round = 0; still < 10 && round < 100; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t now = Threads();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

// The clock of the monitor and the spooler in this suite: real time, which the test moves on by
// jumps while the printer has nothing to do, for the monitor's long waits (its status cycle, the
// removal of a printed job, its pause before a start is tried again, the failing of printer jobs
// the printer no longer lists), and runs faster while the port closes. The printer's own waits
// (its held replies, its status long polls) stay real, so the clock keeps its pace while the
// printer works. Every waiter looks at the clock at least every few real milliseconds, so a jump
// or a change of pace reaches the waits already running. The wall clock stays real.
class PacedClock final : public win32::Clock {
 public:
  ULONGLONG TickCount64() override {
    std::lock_guard hold(lock_);
    return NowLocked();
  }
  ULONGLONG SystemTime() override { return win32::RealClock().SystemTime(); }
  void Sleep(DWORD milliseconds) override {
    if (milliseconds == 0 || milliseconds == INFINITE) return win32::RealClock().Sleep(milliseconds);
    const ULONGLONG until = TickCount64() + milliseconds;
    for (ULONGLONG now = TickCount64(); now < until; now = TickCount64())
      win32::RealClock().Sleep(RealWaitBudget(until));
  }
  DWORD RealWaitBudget(ULONGLONG deadline) override {
    std::lock_guard hold(lock_);
    const ULONGLONG now = NowLocked();
    if (deadline <= now) return 0;
    return static_cast<DWORD>(std::clamp<ULONGLONG>((deadline - now) / rate_, 1, kLookAgainMs));
  }

  // Clock milliseconds per real millisecond from now on.
  void SetRate(ULONGLONG rate) {
    std::lock_guard hold(lock_);
    base_ = NowLocked();
    since_ = std::chrono::steady_clock::now();
    rate_ = rate;
  }
  void Jump(ULONGLONG milliseconds) {
    std::lock_guard hold(lock_);
    base_ += milliseconds;
  }

 private:
  static constexpr ULONGLONG kLookAgainMs = 20;
  ULONGLONG NowLocked() const {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since_);
    return base_ + static_cast<ULONGLONG>(real.count()) * rate_;
  }

  std::mutex lock_;
  ULONGLONG base_ = win32::RealClock().TickCount64();
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  ULONGLONG rate_ = 1;
};

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class MonitorUnderFaults : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    useClock = std::make_unique<win32::ScopedClock>(clock);
    std::string db = SpoolerStore::DatabasePath();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    monitortest::InstallUiModule(true);
    // The notification library's stand-in records every message the monitor raises.
    monitortest::InstallNotifyStub();
    options.httpsPort = -1;
    options.scenario.actionMilliseconds = 0;
    // A folder of its own, so that the printer numbers the cards from 1.
    options.outputFolder = testsupport::MakeTempFolder("cards");
    for (const FaultCase& c : Cases()) {
      if (c.event != Event::RibbonOut) continue;
      emulator::ScenarioEvent event;
      event.card = static_cast<int>(c.eventCount);
      emulator::ConditionRecord condition;
      condition.code = kRibbonOutCode;
      condition.severity = 3;
      condition.module = "Printer";
      condition.primary = true;
      event.raise = condition;
      event.supplyIndex = 0;  // "Printer-Ribbon"
      event.supplyPercentRemain = 0;
      event.untilResume = true;
      options.scenario.events.push_back(event);
    }
    if (GetParam() == Transport::Usb) {
      options.httpPort = -1;
      options.usbSocket = testsupport::MakeTempFolder("usbprinter") + "/usb.sock";
    }
    printer.Start(options);
    options = printer.Options();
    printer.Model().SetHoldCap(kHoldCapSeconds);
    // The system's registry watch thread runs from the first change notification on, for the
    // life of the process; it starts here, so that it counts in the threads before the port opens.
    HKEY key = nullptr;
    HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_NOTIFY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE), ERROR_SUCCESS);
    RegCloseKey(key);
    CloseHandle(changed);
    baseline = SettledThreads();
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kLanguageMonitorName, kLanguageMonitorModule), ERROR_SUCCESS);
    spooler::DriverRecord driver;
    driver.name = u"Orvanta";
    driver.monitor = kLanguageMonitorName;
    ASSERT_EQ(SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    std::u16string port;
    if (GetParam() == Transport::Usb) {
      port = u"USB001";
      ASSERT_EQ(spooler::AddUsbPort(port, win32::Utf8ToUtf16(options.usbSocket), u"USB\\VID_0F3E&PID_0100\\CARD01"),
                ERROR_SUCCESS);
    } else {
      port = u"IP_" + win32::Utf8ToUtf16(options.address);
      ASSERT_EQ(spooler::AddTcpPort(port, win32::Utf8ToUtf16(options.address), 9100, u""), ERROR_SUCCESS);
    }
    spooler::PrinterRecord queue;
    queue.name = kQueue;
    queue.ports = port;
    queue.driver = u"Orvanta";
    queue.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
    ASSERT_EQ(SpoolerStore::AddPrinter(queue), ERROR_SUCCESS);
    StartSpooler();
  }
  void TearDown() override {
    clock.SetRate(kWaitingRate);
    SpoolerService::Stop();
    printer.Stop();
    useClock.reset();
  }

  void StartSpooler() { ASSERT_EQ(SpoolerService::Start(SpoolerOptions()), ERROR_SUCCESS); }
  // The port closes with the monitor's waits run faster.
  void StopSpooler() {
    clock.SetRate(kWaitingRate);
    SpoolerService::Stop();
    clock.SetRate(1);
  }

  static spooler::SpoolerOptions SpoolerOptions() {
    spooler::SpoolerOptions o;
    o.serveSocket = false;
    o.closeRetryMs = 60000;
    return o;
  }

  std::size_t Requests(const std::string& operation) {
    std::size_t n = 0;
    for (const emulator::JournalEntry& entry : printer.Log().Entries())
      if (entry.operation.find(operation) != std::string::npos) ++n;
    return n;
  }

  // The printer stopped and started again on the same address, socket and output folder.
  void RestartPrinter() {
    printer.Restart();
    printer.Model().SetHoldCap(kHoldCapSeconds);
  }

  void Arm(const std::string& mode, int uses, const std::string& operation, const nlohmann::json& value) {
    std::string error;
    ASSERT_TRUE(printer.Faults().Set(mode, {uses, operation, value}, error)) << error;
  }

  // Runs the event of the case once the printer has had its requests.
  void RunEvent(const FaultCase& c, std::size_t before) {
    if (c.event == Event::None || c.event == Event::RibbonOut) return;
    // Past every attempt: the first data item of the last card.
    const std::size_t count =
        c.event == Event::LatePastEveryAttempt ? dataPerCard * (kCardsPerJob - 1) + 1 : c.eventCount;
    ASSERT_TRUE(WaitUntil([&] { return Requests(c.eventAfter) >= before + count; }, 120)) << printer.Log().Dump();
    switch (c.event) {
      case Event::Restart: RestartPrinter(); break;
      case Event::Unplug:
        Arm("usbUnplug", -1, "", nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        printer.Faults().Clear("usbUnplug");
        break;
      case Event::Refuse:
        Arm("refuse", -1, "", nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        printer.Faults().Clear("refuse");
        break;
      case Event::LatePastOneAttempt: clock.Jump(kAttemptMs + 1000); break;
      case Event::LatePastEveryAttempt:
        // Every attempt of the transaction ends on the clock while the printer holds the reply.
        for (int i = 0; i < kLateMs / 100; ++i) {
          clock.Jump(kAttemptMs + 1000);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        break;
      case Event::RibbonOut:
      case Event::None: break;
    }
  }

  // The lines the notification stand-in recorded for messages of the Windows job.
  std::vector<std::string> MessagesOf(DWORD windowsJob) {
    std::vector<std::string> lines;
    std::ifstream in(win32::MachineRoot() + "/AsyncNotifyStub.txt");
    const std::string field = "|" + std::to_string(windowsJob) + "|";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("DisplayMessage|", 0) != 0) continue;
      // printer|client|port|windows job|...: the fifth field.
      std::size_t at = 0;
      for (int i = 0; i < 4 && at != std::string::npos; ++i) at = line.find('|', at + 1);
      if (at != std::string::npos && line.compare(at, field.size(), field) == 0) lines.push_back(line);
    }
    return lines;
  }

  // Spools one job of several cards, each told apart by its colour panel, with the case's fault;
  // then checks what became of every card and of the Windows job.
  void RunJob(const FaultCase& c, bool mustPrint = false) {
    ++run;
    const std::string black = cardstream::PanelPng(16, 24, 1);
    std::vector<std::string> colours;
    std::string stream;
    for (int i = 0; i < kCardsPerJob; ++i) {
      colours.push_back(cardstream::PanelPng(16, 24, 24, static_cast<unsigned char>(run * kCardsPerJob + i)));
      const std::string package = cardstream::BuildCardPackage(
          {{"Color.png", colours.back()},
           {"K.png", black},
           {"manifest.xml", cardstream::ManifestXml({{"Color.png"}, {"K.png"}}, false, 0)}});
      // The cards of the job are its copies (the last copy ends the Windows job), each with
      // panels of its own.
      stream += cardstream::StreamBytes(
          cardstream::CardRecord(package.size(), 0, false, true, kCardsPerJob, static_cast<std::uint32_t>(i + 1)),
          package);
    }
    std::vector<std::string> before;
    for (const PrintedCard& card : PrintedCards(printer.OutputFolder())) before.push_back(card.folder);
    if (c.mode[0]) Arm(c.mode, c.uses, c.operation, c.value);
    const std::size_t requestsBefore = c.event == Event::None ? 0 : Requests(c.eventAfter);
    const std::size_t dataBefore = Requests(kData), resumesBefore = Requests("ResumeJob"),
                      cancelsBefore = Requests("CancelJob");
    const std::string script = win32::MachineRoot() + "/AsyncNotifyStub.script";
    if (c.event == Event::RibbonOut) {
      // The ribbon runs out on the job's second card.
      ASSERT_EQ(printer.Model().CardsStarted() + 2, static_cast<int>(c.eventCount))
          << "the cards are numbered otherwise";
      std::ofstream(script) << "answer " << c.answer << "\n";
    }

    const DWORD windowsJob = monitortest::SubmitDocument(kQueue, stream, u"Cards");
    ASSERT_NE(windowsJob, 0u);
    RunEvent(c, requestsBefore);
    ASSERT_TRUE(WaitUntil([&] { return SpoolerService::WaitForQueueIdle(kQueue, 10); }, 300));

    // The run is over when every card is printed, or else when the monitor has ended the Windows
    // job: it deletes it, and the job history keeps how it ended. While the printer has nothing to
    // do, the monitor's clock moves on in steps, for its long waits (its status cycle, its pause
    // before a start is tried again, the failing of a printer job that the printer lost).
    const bool printerLost = c.event == Event::Restart;
    std::vector<PrintedCard> cards;
    std::vector<int> whole(kCardsPerJob);
    auto look = [&] {
      cards.clear();
      for (PrintedCard& card : PrintedCards(printer.OutputFolder()))
        if (std::find(before.begin(), before.end(), card.folder) == before.end()) cards.push_back(std::move(card));
      bool all = true;
      for (int i = 0; i < kCardsPerJob; ++i) {
        whole[i] = 0;
        for (const PrintedCard& card : cards)
          if (card.ejected && !card.dropped &&
              std::find(card.images.begin(), card.images.end(), colours[i]) != card.images.end())
            ++whole[i];
        all = all && whole[i] > 0;
      }
      return all;
    };
    spooler::JobOutcome outcome;
    bool ended = false, allPrinted = false;
    for (int step = 0; step < kSteps; ++step) {
      allPrinted = look();
      ended = SpoolerStore::GetJobOutcome(windowsJob, outcome) == ERROR_SUCCESS;
      if (allPrinted || ended) break;
      if (!PrinterBusy()) clock.Jump(kJumpMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    printer.Faults().ClearAll();
    fs::remove(script);
    ASSERT_TRUE(WaitUntil([&] { return !PrinterBusy(); }, 60)) << BusyJobs();
    allPrinted = look();
    if (run == 1) dataPerCard = (Requests(kData) - dataBefore) / kCardsPerJob;
    EXPECT_TRUE(allPrinted || ended) << "Windows job " << windowsJob << " never ended";
    if (mustPrint) {
      EXPECT_TRUE(allPrinted) << "a job without a fault did not print";
    }
    if (c.event == Event::RibbonOut) {
      // The user was asked; resumed, the held card is printed (once: see below), and cancelled,
      // the job ends in error with no card printed twice.
      EXPECT_FALSE(MessagesOf(windowsJob).empty()) << "the ribbon ran out, and nobody was told";
      if (c.answer == 101) {
        EXPECT_TRUE(allPrinted) << "resumed, the job did not print";
        EXPECT_EQ(Requests("ResumeJob"), resumesBefore + 1) << printer.Log().Dump();
      } else {
        EXPECT_TRUE(ended && !allPrinted) << "cancelled, the job did not end without its held card";
        EXPECT_GT(Requests("CancelJob"), cancelsBefore) << printer.Log().Dump();
      }
    }
    if (c.event == Event::LatePastEveryAttempt) {
      // The last card's printer job was cancelled although no next job came.
      EXPECT_GT(Requests("CancelJob"), cancelsBefore) << printer.Log().Dump();
    }

    for (int i = 0; i < kCardsPerJob; ++i) {
      SCOPED_TRACE("card " + std::to_string(i + 1));
      EXPECT_LE(whole[i], 1) << "printed twice";
      for (const PrintedCard& card : cards) {
        if (std::find(card.images.begin(), card.images.end(), colours[i]) == card.images.end()) continue;
        if (card.ejected && !card.dropped) {
          std::vector<std::string> sent = {colours[i], black};
          std::sort(sent.begin(), sent.end());
          EXPECT_EQ(card.images, sent) << card.folder << ": not every panel as sent";
        }
      }
    }
    // A card the printer holds is printed or cancelled; a printer started again has lost the
    // cards it held, which stay as the stopped printer left them.
    for (const PrintedCard& card : cards)
      EXPECT_TRUE(card.ejected || card.dropped || printerLost) << card.folder << ": left in the printer";
    if (!allPrinted && ended) {
      EXPECT_NE(outcome.status & JOB_STATUS_ERROR, 0u) << "a card is missing, but its job did not fail";
      EXPECT_EQ(outcome.status & JOB_STATUS_PRINTED, 0u) << "a card is missing, but its job is printed";
      EXPECT_FALSE(MessagesOf(windowsJob).empty()) << "a card is missing, and nobody was told";
    }
  }

  // The jobs of the printer that take actions, one a line ("" when none).
  std::string BusyJobs() {
    emulator::StatusQuery q;
    q.maxSeconds = 0;
    std::string text;
    for (const emulator::JobRecord& j : printer.Model().WaitForStatus(q).jobs)
      if (j.takingActions)
        text += "job " + std::to_string(j.id) + " state " + std::to_string(j.state) + " ended " +
                std::to_string(j.endRequested) + " actions " + std::to_string(j.actions.size()) + "\n";
    return text;
  }
  bool PrinterBusy() { return !BusyJobs().empty(); }

  // How much faster the clock runs while the port closes; the steps of the clock while the test
  // waits for the monitor, and how many checks at most (ten minutes).
  static constexpr ULONGLONG kWaitingRate = 10;
  // The printer answers a status long poll within a second: over USB the poll holds the one
  // channel, and a card's next request waits behind it.
  static constexpr int kHoldCapSeconds = 1;
  static constexpr ULONGLONG kJumpMs = 5000;
  static constexpr int kSteps = 6000;

  PacedClock clock;
  std::unique_ptr<win32::ScopedClock> useClock;
  emulator::EmulatorOptions options;
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::size_t baseline = 0;
  int run = 0;
  // The data items of one card, counted in the first job.
  std::size_t dataPerCard = 0;
};

TEST_P(MonitorUnderFaults, EveryCardPrintsOnceOrItsJobFailsWithAMessage) {
  {
    SCOPED_TRACE("before any fault");
    RunJob(FaultCase{"", "", 0, nullptr}, true);
  }
  for (const FaultCase& c : Cases()) {
    if ((c.usbOnly && GetParam() != Transport::Usb) || (c.networkOnly && GetParam() != Transport::Network)) continue;
    SCOPED_TRACE(Describe(c));
    RunJob(c);
    if (HasFatalFailure()) return;
  }

  // The port closes with every thread the monitor started ended: the process runs no more threads
  // than before the spooler opened the port (the printer's own threads are the same in number
  // after a restart).
  StopSpooler();
  std::size_t now = 0;
  WaitUntil(
      [&] {
        now = Threads();
        return now <= baseline;
      },
      30);
  EXPECT_LE(now, baseline) << "threads run after the port closed";
  StartSpooler();
  SCOPED_TRACE("after the port opened again");
  RunJob(FaultCase{"", "", 0, nullptr}, true);
}

INSTANTIATE_TEST_SUITE_P(Transports, MonitorUnderFaults, ::testing::Values(Transport::Usb, Transport::Network),
                         [](const auto& info) { return info.param == Transport::Usb ? "Usb" : "Network"; });

}  // namespace
