// The print road as `./run print` drives it: the sample documents of examples/ submitted to the
// queue "Orvanta", through the print system, the five filters and the language monitor to the
// printer emulator, over the USB port and over the network port; what the printer received is
// checked card by card (the order of its operations, each panel's size, resolution and a pixel
// where the document put a colour, the stripe and emboss texts, the previews).
#include "PrintRoad.h"
#include "RoadDocuments.h"
#include "RoadTest_testhelper.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "EmulatorTestSupport.h"
#include "Journal.h"
#include "PrinterModel.h"
#include "common/ZipArchive.h"
#include "spooler/FakeSpooler.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"

namespace {

using roadtest::Sample;
using roadtest::Side;
using roadtest::Transport;

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using roadtest::Decode;
using roadtest::Rgb;

// The card's panels lie portrait on the printer: a point (x, y) of the landscape page (in 1/96
// inch) is the pixel (width - 1 - y, x) at 300 dots per inch.
constexpr double kScale = 300.0 / 96.0;
constexpr unsigned kPanelWidth = 638, kPanelHeight = 1013;

std::array<int, 3> PagePixel(const Rgb& panel, double x, double y) {
  return panel.At(panel.width - 1 - static_cast<unsigned>(y * kScale), static_cast<unsigned>(x * kScale));
}

bool DarkAtPage(const Rgb& panel, double x, double y) {
  return panel.Dark(panel.width - 1 - static_cast<unsigned>(y * kScale), static_cast<unsigned>(x * kScale));
}

// Dark pixels of the panel inside a rectangle of the page.
int DarkInPageRect(const Rgb& panel, double x0, double y0, double x1, double y1) {
  int dark = 0;
  for (double y = y0; y < y1; y += 1)
    for (double x = x0; x < x1; x += 1) dark += DarkAtPage(panel, x, y) ? 1 : 0;
  return dark;
}

bool Near(const std::array<int, 3>& pixel, int r, int g, int b) {
  return std::abs(pixel[0] - r) <= 24 && std::abs(pixel[1] - g) <= 24 && std::abs(pixel[2] - b) <= 24;
}

const printroad::CardItem* Item(const printroad::CardSide& side, const std::string& name) {
  for (const auto& item : side.items)
    if (item.name == name) return &item;
  return nullptr;
}

// Every panel of a side: the card's size at 300 dpi; the side has its preview, of the same size.
void ExpectPanels(const printroad::CardSide& side, const std::vector<std::string>& names) {
  std::vector<std::string> panels;
  for (const auto& item : side.items) {
    if (!item.image) continue;
    panels.push_back(item.name);
    EXPECT_EQ(item.width, kPanelWidth) << item.path;
    EXPECT_EQ(item.height, kPanelHeight) << item.path;
    EXPECT_EQ(item.dpiX, 300u) << item.path;
    EXPECT_EQ(item.dpiY, 300u) << item.path;
  }
  EXPECT_EQ(panels, names) << side.side;
  ASSERT_FALSE(side.preview.empty()) << side.side;
  const Rgb preview = Decode(side.preview);
  EXPECT_EQ(preview.width, kPanelWidth);
  EXPECT_EQ(preview.height, kPanelHeight);
}

std::string Decode64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) continue;
    value = (value << 6) | static_cast<int>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

const std::vector<std::string> kOneSidedActions = {"Pick", "Color", "Monochrome", "Topcoat", "DynamicEject"};

void ExpectPhotoId(const printroad::DocumentResult& r) {
  ASSERT_TRUE(r.ok) << r.failedStage << ": " << r.message;
  ASSERT_EQ(r.cards.size(), 1u);
  const printroad::PrintedCard& card = r.cards[0];
  EXPECT_EQ(card.actions, kOneSidedActions);
  ASSERT_EQ(card.sides.size(), 1u);
  const printroad::CardSide& front = card.sides[0];
  EXPECT_EQ(front.side, "front");
  ExpectPanels(front, {"Color.png", "Monochrome.png", "Topcoat.png"});
  // The green header band on the colour panel; the name in black on the K panel, none in the band.
  const Rgb color = Decode(Item(front, "Color.png")->path);
  EXPECT_TRUE(Near(PagePixel(color, 250, 10), 0x1E, 0x8C, 0x46));
  EXPECT_TRUE(Near(PagePixel(color, 200, 160), 0xFF, 0xFF, 0xFF));
  // The photo fills its 80 x 100 area: the sky at its top left, the shirt's blue at its bottom.
  EXPECT_TRUE(Near(PagePixel(color, 17, 55), 150, 200, 235));
  EXPECT_TRUE(Near(PagePixel(color, 54, 145), 30, 90, 170));
  const Rgb black = Decode(Item(front, "Monochrome.png")->path);
  EXPECT_GT(DarkInPageRect(black, 110, 66, 220, 82), 50);
  EXPECT_EQ(DarkInPageRect(black, 150, 2, 320, 38), 0);
  // No escape: the whole card topcoated.
  const Rgb topcoat = Decode(Item(front, "Topcoat.png")->path);
  EXPECT_TRUE(DarkAtPage(topcoat, 162, 102));
  EXPECT_TRUE(DarkAtPage(topcoat, 5, 5));
  // The preview: the band's colour, the name's black.
  const Rgb preview = Decode(front.preview);
  EXPECT_TRUE(Near(PagePixel(preview, 250, 10), 0x1E, 0x8C, 0x46));
  EXPECT_GT(DarkInPageRect(preview, 110, 66, 220, 82), 50);
}

void ExpectTwoSidedCard(const printroad::DocumentResult& r) {
  ASSERT_TRUE(r.ok) << r.failedStage << ": " << r.message;
  ASSERT_EQ(r.cards.size(), 1u);
  const printroad::PrintedCard& card = r.cards[0];
  EXPECT_EQ(card.actions, (std::vector<std::string>{"Pick", "MagStripeEncode", "Color", "Monochrome", "Topcoat",
                                                    "Monochrome", "Topcoat", "EmbCardData"}));
  const printroad::CardSide* front = Side(card, "front");
  const printroad::CardSide* back = Side(card, "back");
  ASSERT_TRUE(front && back);
  ExpectPanels(*front, {"Color.png", "Monochrome.png", "Topcoat.png"});
  ExpectPanels(*back, {"Monochrome.png", "Topcoat.png"});
  const Rgb color = Decode(Item(*front, "Color.png")->path);
  EXPECT_TRUE(Near(PagePixel(color, 250, 10), 0x1E, 0x3C, 0x96));
  // The front's topcoat only in its "~TA%" area (the top 13.2 mm); the back's everywhere.
  const Rgb frontTopcoat = Decode(Item(*front, "Topcoat.png")->path);
  EXPECT_TRUE(DarkAtPage(frontTopcoat, 162, 20));
  EXPECT_FALSE(DarkAtPage(frontTopcoat, 162, 120));
  const Rgb backTopcoat = Decode(Item(*back, "Topcoat.png")->path);
  EXPECT_GT(DarkInPageRect(backTopcoat, 100, 60, 200, 140), 7900);
  // The track and the emboss line of the back's escapes.
  const printroad::CardItem* stripe = Item(*back, "MagStripe.xml");
  ASSERT_NE(stripe, nullptr);
  const std::string track = ReadFile(stripe->path);
  const auto from = track.find("<base64Data>"), to = track.find("</base64Data>");
  ASSERT_NE(from, std::string::npos) << track;
  EXPECT_EQ(Decode64(track.substr(from + 12, to - from - 12)), "ALEX SAMPLE");
  ASSERT_EQ(card.cardItems.size(), 1u);
  EXPECT_EQ(card.cardItems[0].name, "Emboss.xml");
  EXPECT_NE(ReadFile(card.cardItems[0].path).find("<stringData>0042 7731 0000 1234</stringData>"), std::string::npos);
}

void ExpectTenCards(const printroad::DocumentResult& r) {
  ASSERT_TRUE(r.ok) << r.failedStage << ": " << r.message;
  ASSERT_EQ(r.cards.size(), 10u);
  std::vector<std::array<int, 3>> bands;
  for (const printroad::PrintedCard& card : r.cards) {
    EXPECT_EQ(card.actions, kOneSidedActions) << card.folder;
    ASSERT_EQ(card.sides.size(), 1u) << card.folder;
    ExpectPanels(card.sides[0], {"Color.png", "Monochrome.png", "Topcoat.png"});
    bands.push_back(PagePixel(Decode(Item(card.sides[0], "Color.png")->path), 300, 30));
  }
  // Each card's band has its own hue, in the document's order: card n is the nth.
  for (std::size_t i = 1; i < bands.size(); ++i) EXPECT_NE(bands[i], bands[i - 1]) << i;
  EXPECT_TRUE(Near(bands[0], 0xBF, 0x26, 0x26));  // hue 0: red
}

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& members) {
  auto zip = ZipArchive::CreateInMemory();
  for (const auto& [name, bytes] : members) zip->AddMem(name, bytes);
  zip->Finalize();
  return zip->ResultBytes();
}

class PrintRoadTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    printroad::RoadOptions options;
    options.network = GetParam() != Transport::kUsb;
    options.https = GetParam() == Transport::kHttps;
    options.address = emulatortest::TestAddress();
    options.root = testsupport::MakeTempFolder("road");
    options.binFolder = testsupport::BinaryFolder();
    options.sourceFolder = testsupport::SourceFolder();
    options.scenario.actionMilliseconds = 0;
    // The road's progress, with the time of each line, shown when the test fails.
    options.progress = [this, start = std::chrono::steady_clock::now()](const std::string& line) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      std::lock_guard guard(progressLock_);
      progress_ += std::to_string(ms) + " ms " + line + "\n";
    };
    std::string error;
    ASSERT_TRUE(road_.Start(options, error)) << error;
  }
  void TearDown() override {
    road_.Stop();
    std::lock_guard guard(progressLock_);
    if (HasFailure() || std::getenv("VLQ07_ROAD_PROGRESS")) std::cout << progress_;
  }

  // A document of another producer: Ghostscript's xpswrite makes it from a PostScript card (a
  // red band, a blue square, black text) with no print ticket at all.
  void ExpectGhostscriptCard() {
    if (std::system("gs --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript is not installed (./run deps)";
    const std::string xps = testsupport::MakeTempFolder("gs") + "/card.xps";
    const std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=xpswrite -o '" + xps + "' '" +
                                testsupport::SourceFolder() + "/tests/print-road/testdata/ghostscript-card.ps'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string package, error;
    ASSERT_TRUE(printroad::LoadDocument(xps, package, error)) << error;
    const printroad::DocumentResult r = PrintKeepingLines("ghostscript-card.xps", package);
    ASSERT_TRUE(r.ok) << r.failedStage << ": " << r.message;
    ASSERT_EQ(r.cards.size(), 1u);
    EXPECT_EQ(r.cards[0].actions, kOneSidedActions);
    ASSERT_EQ(r.cards[0].sides.size(), 1u);
    const printroad::CardSide& front = r.cards[0].sides[0];
    const Rgb color = Decode(Item(front, "Color.png")->path);
    EXPECT_TRUE(Near(PagePixel(color, 150, 20), 0xFF, 0x00, 0x00));
    EXPECT_TRUE(Near(PagePixel(color, 50, 110), 0x00, 0x00, 0xFF));
    const Rgb black = Decode(Item(front, "Monochrome.png")->path);
    EXPECT_GT(DarkInPageRect(black, 120, 95, 290, 115), 100);
    EXPECT_EQ(DarkInPageRect(black, 13, 70, 94, 151), 0);  // the blue square has no black
  }

  // Prints a document and keeps the progress lines told while it printed.
  printroad::DocumentResult PrintKeepingLines(const std::string& name, const std::string& package) {
    std::size_t from = 0;
    {
      std::lock_guard guard(progressLock_);
      from = progress_.size();
    }
    printroad::DocumentResult r = road_.Print(name, package);
    std::lock_guard guard(progressLock_);
    linesOf_.push_back({r, progress_.substr(from)});
    return r;
  }

  // Each document's lines tell its own printer jobs only, and each operation the printer did for
  // one of its cards once: as many lines for a card as the card has actions.
  void ExpectEachDocumentsOwnLines() {
    std::map<std::string, std::size_t> jobOwner;
    for (std::size_t d = 0; d < linesOf_.size(); ++d) {
      const auto& [r, lines] = linesOf_[d];
      SCOPED_TRACE(r.document + ":\n" + lines);
      std::map<int, std::size_t> cardLines;
      std::set<std::string> jobLines;
      std::istringstream in(lines);
      for (std::string line; std::getline(in, line);) {
        const std::size_t job = line.find("printer: job ");
        if (job != std::string::npos) {
          const std::string told = line.substr(job);
          EXPECT_TRUE(jobLines.insert(told).second) << "told twice: " << told;
          const std::string id = told.substr(13, told.find(' ', 13) - 13);
          const auto owner = jobOwner.emplace(id, d);
          EXPECT_EQ(owner.first->second, d) << "printer job " << id << " of an earlier document";
        }
        const std::size_t card = line.find("printer: card ");
        if (card != std::string::npos) ++cardLines[std::atoi(line.c_str() + card + 14)];
      }
      std::map<int, std::size_t> actions;
      for (const printroad::PrintedCard& printed : r.cards) actions[printed.number] = printed.actions.size();
      EXPECT_EQ(cardLines, actions);
    }
  }

  printroad::PrintRoad road_;
  std::mutex progressLock_;
  std::string progress_;
  std::vector<std::pair<printroad::DocumentResult, std::string>> linesOf_;
};

TEST_P(PrintRoadTest, TheSamplesPrintCardByCard) {
  if (GetParam() == Transport::kHttps) {  // the photo ID, every job request over HTTPS
    ExpectPhotoId(road_.Print("photo-id", Sample("photo-id")));
    std::size_t jobRequests = 0;
    for (const emulator::JournalEntry& entry : road_.Printer().Log().Entries()) {
      if (entry.operation.find("StartJob") == std::string::npos && entry.operation != "TOVL2:SubmitAction" &&
          entry.operation != "TOVL2:SubmitData" && entry.operation != "TOVL2:EndJob")
        continue;
      ++jobRequests;
      EXPECT_EQ(entry.frontEnd, "https") << entry.operation;
    }
    EXPECT_GT(jobRequests, 0u);
    return;
  }
  if (GetParam() == Transport::kNetwork) {  // the two-sided card and a foreign document
    ExpectTwoSidedCard(PrintKeepingLines("two-sided-card", Sample("two-sided-card")));
    ExpectGhostscriptCard();
    ExpectEachDocumentsOwnLines();
    // The print system's package reader checks what is submitted, and its refusal is the message;
    // a package it takes prints, however its parts are stored.
    struct Refused {
      const char* name;
      std::string package;
      const char* message;
    } refused[] = {{"text", "not a package", "not a zip archive"},
                   {"no parts", ZipOf({{"readme.txt", "no parts"}}), "/[Content_Types].xml is missing"},
                   {"40 parts of 250 MiB", printroad::InflatingPackage(40, 250), "unpacks to more bytes than allowed"}};
    for (const Refused& c : refused) {
      const printroad::DocumentResult r = road_.Print(c.name, c.package);
      EXPECT_FALSE(r.ok) << c.name;
      EXPECT_EQ(r.failedStage, "filter pipeline") << c.name;
      EXPECT_NE(r.message.find(c.message), std::string::npos) << c.name << ": " << r.message;
      EXPECT_TRUE(r.cards.empty()) << c.name;
    }
    ExpectPhotoId(road_.Print("pieced content types", printroad::PiecedContentTypes(Sample("photo-id"))));
    return;
  }
  // A package the pipeline refuses (a page it names is missing), and a page whose markup the first
  // filter cannot read: each job ends in error, naming the part or the filter; nothing is
  // printed, and the documents after them print.
  struct Broken {
    const char* page;  // the page's new markup; null: the page is left out
    const char* stage;
    const char* named;
  } broken[] = {{nullptr, "filter pipeline", "/Documents/1/Pages/1.fpage"},
                {"<FixedPage Width=\"1\"><Path", "filter pipeline", "Page preparation"}};
  for (const Broken& b : broken) {
    const std::string good = Sample("photo-id");
    auto in = ZipArchive::OpenMemory(good.data(), good.size());
    auto out = ZipArchive::CreateInMemory();
    for (const ZipEntryInfo& entry : in->List()) {
      if (entry.name != "Documents/1/Pages/1.fpage")
        out->AddMem(entry.name, in->ReadEntry(entry.fileIndex));
      else if (b.page)
        out->AddMem(entry.name, b.page);
    }
    out->Finalize();
    const printroad::DocumentResult refused = road_.Print("broken", out->ResultBytes());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.failedStage, b.stage);
    EXPECT_NE(refused.message.find(b.named), std::string::npos) << refused.message;
    EXPECT_TRUE(refused.cards.empty());
  }
  ExpectTwoSidedCard(PrintKeepingLines("two-sided-card", Sample("two-sided-card")));
  // The photo ID's ticket has none of the driver's features: the queue's default ticket gives them.
  ExpectPhotoId(PrintKeepingLines("photo-id", Sample("photo-id")));
  ExpectTenCards(PrintKeepingLines("ten-cards", Sample("ten-cards")));
  ExpectEachDocumentsOwnLines();
}

INSTANTIATE_TEST_SUITE_P(Ports, PrintRoadTest,
                         ::testing::Values(Transport::kUsb, Transport::kNetwork, Transport::kHttps),
                         [](const auto& info) {
                           return info.param == Transport::kUsb       ? "Usb"
                                  : info.param == Transport::kNetwork ? "Network"
                                                                      : "Https";
                         });

// The clock of the monitor and the print system in the fault cases: real time, but a pause of a
// second or more (the monitor's pauses between start attempts, its status cycle, its wait for a
// user's answer) takes a fiftieth of it (or the part the test sets). Time-outs and the tick count
// stay real, so a reply the printer holds never times out early.
class ShortPauseClock final : public win32::Clock {
 public:
  ULONGLONG TickCount64() override { return win32::RealClock().TickCount64(); }
  ULONGLONG SystemTime() override { return win32::RealClock().SystemTime(); }
  void Sleep(DWORD milliseconds) override {
    if (milliseconds >= 1000 && milliseconds != INFINITE)
      milliseconds = std::max<DWORD>(milliseconds / divisor.load(), 20);
    win32::RealClock().Sleep(milliseconds);
  }
  DWORD RealWaitBudget(ULONGLONG deadline) override { return win32::RealClock().RealWaitBudget(deadline); }

  std::atomic<DWORD> divisor{50};
};

struct FaultCase {
  const char* name;
  printroad::PrinterFault fault;
  printroad::OnMessage answer;
  bool asked;           // the user is asked (as at a terminal) and gives the answer
  bool prints;          // the card is printed (once)
  const char* message;  // the message the monitor raises; for a cancelled job, also its end
  // The monitor's pauses take this part of their time, and a job may go this long without
  // progress (0: the road's default).
  DWORD pauseDivisor = 50;
  std::uint32_t stallMs = 0;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// The printer's faults, each on a road of its own: the message the monitor raises reaches the
// user as the notification client's message box (asked, or answered by the road's option on the
// box) and the answer goes back through the notification library and "\Driver.Action:Set"; a
// cancelled job ends in error with the message, and no card is printed twice.
class RoadWithFault : public ::testing::Test {
 protected:
  void Begin(const FaultCase& c, std::uint32_t copies = 1, Transport transport = Transport::kUsb) {
    clock_.divisor = c.pauseDivisor;
    useClock_ = std::make_unique<win32::ScopedClock>(clock_);
    printroad::RoadOptions options;
    options.network = transport != Transport::kUsb;
    options.https = transport == Transport::kHttps;
    options.copies = copies;
    if (c.stallMs) options.jobStallMs = c.stallMs;
    options.address = emulatortest::TestAddress();
    options.root = testsupport::MakeTempFolder("roadfault");
    options.binFolder = testsupport::BinaryFolder();
    options.sourceFolder = testsupport::SourceFolder();
    options.scenario.actionMilliseconds = 0;
    options.fault = c.fault;
    options.onMessage = c.answer;
    if (c.asked)
      options.ask = [this, c](const std::string& message) {
        asked_.push_back(message);
        return c.answer;
      };
    options.progress = [this, start = std::chrono::steady_clock::now()](const std::string& line) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      std::lock_guard guard(progressLock_);
      progress_ += std::to_string(ms) + " ms " + line + "\n";
      if (std::getenv("VLQ07_ROAD_PROGRESS")) std::cerr << ms << " ms " << line << std::endl;
    };
    std::string error;
    ASSERT_TRUE(road_.Start(options, error)) << error;
    // The monitor's status requests are answered at once, so that its start attempts, which wait
    // for the status request before them, follow one another quickly.
    road_.Printer().Model().SetHoldCap(0);
  }
  void TearDown() override {
    road_.Stop();
    useClock_.reset();
    std::lock_guard guard(progressLock_);
    if (HasFailure() || std::getenv("VLQ07_ROAD_PROGRESS")) std::cout << progress_;
  }

  ShortPauseClock clock_;
  std::unique_ptr<win32::ScopedClock> useClock_;
  // The road's progress lines so far.
  std::string Progress() {
    std::lock_guard guard(progressLock_);
    return progress_;
  }

  printroad::PrintRoad road_;
  std::vector<std::string> asked_;
  std::mutex progressLock_;
  std::string progress_;
};

class PrintRoadFaults : public RoadWithFault, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override { Begin(GetParam()); }
};

TEST_P(PrintRoadFaults, TheUsersAnswerEndsOrResumesTheJob) {
  const FaultCase& c = GetParam();
  const printroad::DocumentResult r = road_.Print("photo-id", Sample("photo-id"));
  std::vector<const printroad::PrintedCard*> printed;
  for (const printroad::PrintedCard& card : r.cards)
    if (card.finished && !card.failed && !card.cancelled) printed.push_back(&card);
  // The user saw the monitor's message, and the answer went back as a user's answer does.
  ASSERT_FALSE(r.printerMessages.empty()) << r.failedStage << ": " << r.message;
  EXPECT_EQ(r.printerMessages.front(), c.message);
  // Each message the monitor raised was shown once, with its own text, and a user who was asked
  // was asked about each. A cancelled job may raise one more as it ends (the monitor's own
  // message that its printer job could not go on).
  EXPECT_EQ(asked_, c.asked ? r.printerMessages : std::vector<std::string>{});
  EXPECT_EQ(std::set<std::string>(r.printerMessages.begin(), r.printerMessages.end()).size(), r.printerMessages.size());
  EXPECT_LE(r.printerMessages.size(), c.prints ? 1u : 2u);
  // The message came as the notification client's box with the queue's name as its caption, and
  // the road pressed the box's button.
  const std::string progress = Progress();
  EXPECT_NE(progress.find("printer message box \""), std::string::npos) << progress;
  EXPECT_EQ(progress.find("the message box went before it was answered"), std::string::npos) << progress;
  if (c.prints) {
    EXPECT_TRUE(r.ok) << r.failedStage << ": " << r.message;
    ASSERT_EQ(printed.size(), 1u) << "printed " << printed.size() << " times";
    EXPECT_EQ(printed[0]->actions, kOneSidedActions);
    EXPECT_NE(r.status & JOB_STATUS_PRINTED, 0u);
  } else {
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(r.failedStage, "printer");
    EXPECT_EQ(r.message.rfind(r.printerMessages.back(), 0), 0u) << r.message;
    EXPECT_NE(r.message.find("card 1 of 1"), std::string::npos) << r.message;
    EXPECT_NE(r.status & JOB_STATUS_ERROR, 0u);
    EXPECT_EQ(r.status & JOB_STATUS_PRINTED, 0u);
  }
  // A held card is retried (the box of an error has Retry and Cancel) or cancelled at the
  // printer, once.
  if (c.fault == printroad::PrinterFault::kRibbonOut) {
    EXPECT_EQ(road_.Printer().Log().Count("TOVL2:RestartJob"), c.answer == printroad::OnMessage::kResume ? 1u : 0u);
    EXPECT_EQ(road_.Printer().Log().Count("TOVL2:CancelJob") > 0, c.answer == printroad::OnMessage::kCancel);
  }
}

using printroad::OnMessage;
using printroad::PrinterFault;
// The texts are the message library's for 509 (a start refused while the job queue is offline)
// and for the printer's condition 171. 509 is shown with OK alone, which cancels whatever the user
// meant: an offline printer's job ends in error either way. The ribbon's box has Retry and Cancel.
// The offline printer's start attempts (60, 5 s apart, here half a second) take three times as
// long as the job may stand still: the road waits for them, for the message the monitor shows
// at their end and for the job the answer resumes (on a printer the road puts right).
INSTANTIATE_TEST_SUITE_P(
    Messages, PrintRoadFaults,
    ::testing::Values(FaultCase{"OfflineCancelledByTheOption", PrinterFault::kOffline, OnMessage::kCancel, false, false,
                                "Wrong printer settings", 10, 10000},
                      FaultCase{"OfflineResumedByTheOption", PrinterFault::kOffline, OnMessage::kResume, false, false,
                                "Wrong printer settings", 10, 10000},
                      FaultCase{"OfflineResumedByTheUser", PrinterFault::kOffline, OnMessage::kResume, true, false,
                                "Wrong printer settings"},
                      FaultCase{"RibbonOutCancelledByTheUser", PrinterFault::kRibbonOut, OnMessage::kCancel, true,
                                false, "Ribbon out (condition 171)"},
                      FaultCase{"RibbonOutResumedByTheOption", PrinterFault::kRibbonOut, OnMessage::kResume, false,
                                true, "Ribbon out (condition 171)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ribbon running out, cancelled by the option: the same message over every transport, and
// the job ends in error with it (not with its bare status), whether the printer's end of the job
// or the bookkeeping of the answer comes first.
class RibbonOutOverEveryTransport : public RoadWithFault, public ::testing::WithParamInterface<Transport> {};

TEST_P(RibbonOutOverEveryTransport, GivesTheSameMessage) {
  Begin({"RibbonOut", PrinterFault::kRibbonOut, OnMessage::kCancel, false, false, "Ribbon out (condition 171)"}, 1,
        GetParam());
  const printroad::DocumentResult r = road_.Print("photo-id", Sample("photo-id"));
  EXPECT_FALSE(r.ok);
  ASSERT_FALSE(r.printerMessages.empty()) << r.failedStage << ": " << r.message;
  EXPECT_EQ(r.printerMessages.front(), "Ribbon out (condition 171)");
  EXPECT_EQ(r.failedStage, "printer");
  EXPECT_EQ(r.message.rfind("Ribbon out (condition 171)", 0), 0u) << r.message;
  EXPECT_NE(r.status & JOB_STATUS_ERROR, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ports, RibbonOutOverEveryTransport,
                         ::testing::Values(Transport::kUsb, Transport::kNetwork, Transport::kHttps),
                         [](const auto& info) {
                           return info.param == Transport::kUsb       ? "Usb"
                                  : info.param == Transport::kNetwork ? "Network"
                                                                      : "Https";
                         });

// A USB cable pulled while the second card of three prints and plugged in again: the monitor
// resumes the job, or ends it in error naming the cards it did not print; no card is printed
// twice.
TEST_F(RoadWithFault, APulledUsbCableLosesNoCardAndPrintsNoneTwice) {
  Begin({"UsbUnplug", PrinterFault::kUsbUnplug, OnMessage::kCancel, false, true, ""}, 3);
  const printroad::DocumentResult r = road_.Print("photo-id", Sample("photo-id"));
  const std::string progress = Progress();
  EXPECT_NE(progress.find("printer: USB cable pulled"), std::string::npos);
  EXPECT_NE(progress.find("printer: USB cable plugged in again"), std::string::npos);
  int printed = 0;
  for (const printroad::PrintedCard& card : r.cards) {
    if (!card.finished || card.failed || card.cancelled) continue;
    ++printed;
    EXPECT_EQ(card.actions, kOneSidedActions) << card.folder;
  }
  EXPECT_LE(printed, 3) << "a card printed twice";
  if (r.ok) {
    EXPECT_EQ(printed, 3);
    EXPECT_NE(r.status & JOB_STATUS_PRINTED, 0u);
  } else {
    EXPECT_LT(printed, 3);
    EXPECT_NE(r.status & JOB_STATUS_ERROR, 0u);
    EXPECT_NE(r.message.find(" of 3 "), std::string::npos) << "no card named: " << r.message;
  }
}

// A job of many cards takes far longer than it may stand still: it is waited for while its cards
// print, and every copy is reported as printed.
TEST_F(RoadWithFault, ALongJobIsFollowedToItsLastCard) {
  constexpr std::uint32_t kCopies = 100;
  Begin({"LongJob", PrinterFault::kNone, OnMessage::kCancel, false, true, "", 50, 30000}, kCopies, Transport::kNetwork);
  const printroad::DocumentResult r = road_.Print("photo-id", Sample("photo-id"));
  EXPECT_TRUE(r.ok) << r.failedStage << ": " << r.message;
  ASSERT_EQ(r.cards.size(), kCopies);
  for (const printroad::PrintedCard& card : r.cards) {
    EXPECT_TRUE(card.finished && !card.failed && !card.cancelled) << card.folder;
    EXPECT_EQ(card.actions, kOneSidedActions) << card.folder;
  }
  EXPECT_NE(r.status & JOB_STATUS_PRINTED, 0u);
}

// A ten-page document whose fifth page cannot be drawn: the renderer hands the monitor the cards
// before it, which the printer prints; the report waits for them and names them, and the next
// document's report holds its own card alone. The printer's ribbon runs out on the first card,
// which it holds until the user retries it, so the document has failed long before its first card
// is printed.
TEST_F(RoadWithFault, ADocumentThatFailsPartWayReportsTheCardsThatPrinted) {
  Begin({"PartWay", PrinterFault::kRibbonOut, OnMessage::kResume, false, true, "", 10, 10000}, 1, Transport::kNetwork);
  const std::string good = Sample("ten-cards");
  auto in = ZipArchive::OpenMemory(good.data(), good.size());
  auto out = ZipArchive::CreateInMemory();
  for (const ZipEntryInfo& entry : in->List()) {
    std::string bytes = in->ReadEntry(entry.fileIndex);
    if (entry.name == "Documents/1/Pages/5.fpage") {
      const std::size_t width = bytes.find("Width=\"");
      ASSERT_NE(width, std::string::npos);
      bytes.replace(width, bytes.find('"', width + 7) - width + 1, "Width=\"-5\"");
    }
    out->AddMem(entry.name, bytes);
  }
  out->Finalize();
  const printroad::DocumentResult r = road_.Print("ten-cards-bad-page-5", out->ResultBytes());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failedStage, "filter pipeline");
  EXPECT_FALSE(r.statusText.empty());
  EXPECT_EQ(r.message.rfind(r.statusText, 0), 0u) << r.message;
  ASSERT_EQ(r.cards.size(), 4u) << r.message;
  for (const printroad::PrintedCard& card : r.cards) {
    EXPECT_TRUE(card.finished && !card.failed && !card.cancelled) << card.folder;
    EXPECT_EQ(card.actions, kOneSidedActions) << card.folder;
  }
  const printroad::DocumentResult next = road_.Print("photo-id", Sample("photo-id"));
  EXPECT_TRUE(next.ok) << next.failedStage << ": " << next.message;
  EXPECT_EQ(next.cards.size(), 1u);
  // What the printer made is what the two reports say.
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(road_.OutputFolder()))
    folders += entry.is_directory() && entry.path().filename().string().rfind("card-", 0) == 0;
  EXPECT_EQ(folders, r.cards.size() + next.cards.size());
}

// Documents and tickets are checked before anything is printed.
TEST(PrintRoadInput, DocumentsAndTicketsThatCannotPrintAreNamed) {
  const std::string folder = testsupport::MakeTempFolder("input");
  // A missing file is named; a file is taken as it is (the print system's reader checks it).
  {
    std::string package, error;
    EXPECT_FALSE(printroad::LoadDocument(folder + "/missing.xps", package, error));
    EXPECT_NE(error.find("missing.xps: no such file"), std::string::npos) << error;
    std::ofstream(folder + "/text.xps") << "not a package";
    EXPECT_TRUE(printroad::LoadDocument(folder + "/text.xps", package, error)) << error;
    EXPECT_EQ(package, "not a package");
  }

  // A folder is packed with the font part its pages name; its job ticket takes a merged feature.
  const DWORD installed = spooler::InstallFakeQueue({u"Orvanta"});
  ASSERT_TRUE(installed == ERROR_SUCCESS || installed == ERROR_PRINTER_ALREADY_EXISTS) << installed;
  std::string package, error;
  ASSERT_TRUE(printroad::LoadDocument(testsupport::SourceFolder() + "/examples/photo-id", package, error)) << error;
  const std::string ticket =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">"
      "<psf:Feature name=\"psk:JobInputBin\"><psf:Option name=\"psk:Manual\"/></psf:Feature></psf:PrintTicket>";
  ASSERT_TRUE(printroad::MergeJobTicket(package, ticket, error)) << error;
  auto zip = ZipArchive::OpenMemory(package.data(), package.size());
  std::map<std::string, std::string> parts;
  for (const ZipEntryInfo& entry : zip->List()) parts[entry.name] = zip->ReadEntry(entry.fileIndex);
  EXPECT_EQ(parts["Documents/1/Resources/Fonts/DejaVuSans.ttf"],
            ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  EXPECT_NE(parts["Metadata/Job_PT.xml"].find("psk:Manual"), std::string::npos) << parts["Metadata/Job_PT.xml"];
  EXPECT_NE(parts["Metadata/Job_PT.xml"].find("psk:OneSided"), std::string::npos) << parts["Metadata/Job_PT.xml"];

  // A ticket that is not well formed, or is no print ticket, leaves the package as it was.
  const std::string before = package;
  const std::pair<std::string, std::string> tickets[] = {
      {"<psf:PrintTicket", "not well formed"},
      {"<PrintTicket/>", "root is not a psf:PrintTicket"},
      {"<psf:PrintCapabilities xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
       "printschemaframework\"/>",
       "root is not a psf:PrintTicket"}};
  for (const auto& [text, message] : tickets) {
    EXPECT_FALSE(printroad::CheckTicket(text, error)) << text;
    EXPECT_FALSE(printroad::MergeJobTicket(package, text, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << error;
    EXPECT_EQ(package, before);
  }
  EXPECT_TRUE(printroad::CheckTicket(ticket, error)) << error;

  // A package whose parts inflate past what is merged in memory is left as it is.
  std::string inflating = printroad::InflatingPackage(40, 250);
  const std::string inflatingBefore = inflating;
  EXPECT_FALSE(printroad::MergeJobTicket(inflating, ticket, error));
  EXPECT_NE(error.find("inflate to 10000 MiB"), std::string::npos) << error;
  EXPECT_EQ(inflating, inflatingBefore);
}

}  // namespace
