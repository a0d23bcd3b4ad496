// The sample and test cards as the installers print them: rundll32, in a process of its own, runs
// PrintSampleCard of the user-interface module installed in the driver directory; each card goes
// through the print system, the five filters and the language monitor to the printer emulator
// over USB. What the printer received is checked: the sample card's photo on the colour panel and
// its texts on the black panel, each test card's magnetic-stripe tracks and topcoat panels.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "PrintRoad.h"
#include "RoadPrinters.h"
#include "RoadTest_testhelper.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/Processes.h"
#include "testsupport/TestRoot.h"
#include "win32/WideText.h"

namespace {

using roadtest::Decode;
using roadtest::Decode64;
using roadtest::Item;
using roadtest::ReadFile;
using roadtest::Rgb;
using roadtest::Side;

// One road for a suite: the printer (its scenario with the options added) and the print system
// started once.
struct Road {
  printroad::PrintRoad road;
  std::mutex lock;
  std::string progress;
};

std::unique_ptr<Road> StartRoad(const std::string& printer, const std::vector<std::string>& printerOptions = {},
                                bool spoolerDaemon = false) {
  auto road = std::make_unique<Road>();
  printroad::RoadOptions options;
  options.address = emulatortest::TestAddress();
  options.root = testsupport::MakeTempFolder("sample-card");
  options.binFolder = testsupport::BinaryFolder();
  options.sourceFolder = testsupport::SourceFolder();
  EXPECT_TRUE(printroad::PrinterScenarioOf(printer, options.scenario));
  for (const std::string& option : printerOptions) options.scenario.identity.options.push_back(option);
  options.scenario.actionMilliseconds = 0;
  options.spoolerDaemon = spoolerDaemon;
  Road* r = road.get();
  options.progress = [r, start = std::chrono::steady_clock::now()](const std::string& line) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard guard(r->lock);
    r->progress += std::to_string(ms) + " ms " + line + "\n";
  };
  std::string error;
  EXPECT_TRUE(road->road.Start(options, error)) << error;
  return road;
}

// "/C rundll32 <driver directory>\3\vlq07UI.dll,PrintSampleCard "Orvanta" <words>", as the
// installers run it.
std::u16string SampleCardCommand(const std::string& words) {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  EXPECT_TRUE(
      GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed));
  return u"/C rundll32 " + std::u16string(folder) + u"\\3\\vlq07UI.dll,PrintSampleCard \"Orvanta\"" +
         (words.empty() ? u"" : u" " + win32::Utf8ToUtf16(words));
}

// The tracks of a MagStripe.xml: track number -> its bytes.
std::map<int, std::string> Tracks(const std::string& path) {
  std::map<int, std::string> tracks;
  const std::string xml = ReadFile(path);
  const std::regex track("<track number=\"(\\d)\"><base64Data>([^<]*)</base64Data></track>");
  for (auto m = std::sregex_iterator(xml.begin(), xml.end(), track); m != std::sregex_iterator(); ++m)
    tracks[std::stoi((*m)[1])] = Decode64((*m)[2]);
  return tracks;
}

bool Dark(const Rgb& panel, unsigned x, unsigned y) { return panel.Dark(x, y); }
bool White(const Rgb& panel, unsigned x, unsigned y) {
  const auto p = panel.At(x, y);
  return p[0] > 235 && p[1] > 235 && p[2] > 235;
}

// Dark pixels of a panel in the columns [x0, x1) of the rows the card's 85.6 mm take (1011 at
// 300 dpi; the panel's last two rows lie beyond the card's length).
int DarkInColumns(const Rgb& panel, unsigned x0, unsigned x1) {
  int dark = 0;
  for (unsigned y = 0; y < 1011 && y < panel.height; y += 2)
    for (unsigned x = x0; x < x1 && x < panel.width; ++x) dark += panel.Dark(x, y) ? 1 : 0;
  return dark;
}

const std::string kTrack1 = "!\"#$%&'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ !\"#$%&'()*+,";
const std::string kTrack2 = "0123456789:;<=>0123456789:;<=>0123456";
const std::string kTrack3 =
    "0123456789:;<=>0123456789:;<=>0123456789:;<=>0123456789:;<=>0123456789:;<=>0123456789:;<=>0123456789:;<=";
const std::string kJisTrack =
    "0123456789\x0E\x31\x34\x32\x35\x33\x31\x34\x32\x35\x33\x31\x34\x32\x35\x33 \x0F!#$%&'()*+,-./:;<=>?@[]^_~{|}"
    "ABCDEFabcdef";

class SampleCardRoad : public ::testing::Test {
 protected:
  // The direct-to-card printer with a second, JIS, magnetic-stripe encoder.
  static void SetUpTestSuite() { road_ = StartRoad("direct-to-card", {"SecondaryMagstripeJIS"}); }
  static void TearDownTestSuite() {
    if (road_) road_->road.Stop();
    road_.reset();
  }
  void TearDown() override {
    std::lock_guard guard(road_->lock);
    if (HasFailure()) std::cout << road_->progress;
    road_->progress.clear();
  }

  // The one card the command printed, checked to be printed whole under its document name.
  static const printroad::PrintedCard* PrintOne(const std::string& words, const std::string& document,
                                                printroad::DocumentResult& result) {
    result = road_->road.RunCommand(SampleCardCommand(words));
    EXPECT_TRUE(result.ok) << result.failedStage << ": " << result.message;
    EXPECT_EQ(result.document, document);
    EXPECT_EQ(result.cards.size(), 1u);
    return result.cards.size() == 1 ? &result.cards[0] : nullptr;
  }

  static std::unique_ptr<Road> road_;
};
std::unique_ptr<Road> SampleCardRoad::road_;

// The sample card on the direct-to-card printer (portrait, 300 dpi, panels as the page lies): the
// portrait's frame at (146, 58) on the colour panel, the names in black on the K panel.
void ExpectSampleCard(const printroad::PrintedCard& card, unsigned scale, unsigned shift, const char* colourPanel,
                      const char* blackPanel) {
  ASSERT_EQ(card.sides.size(), 1u);
  const printroad::CardSide& front = card.sides[0];
  ASSERT_NE(Item(front, colourPanel), nullptr);
  const Rgb colour = Decode(Item(front, colourPanel)->path);
  const unsigned left = (146 + shift) * scale, top = (58 + shift) * scale;
  // The frame's left and top edges begin where the portrait is drawn; the card is white outside.
  EXPECT_TRUE(Dark(colour, left + 2 * scale, top + 100 * scale));
  EXPECT_TRUE(White(colour, left - 3 * scale, top + 100 * scale));
  EXPECT_TRUE(Dark(colour, left + 100 * scale, top + 2 * scale));
  EXPECT_TRUE(White(colour, left + 100 * scale, top - 3 * scale));
  // The face, inside the frame, is neither white nor dark.
  EXPECT_FALSE(White(colour, left + 150 * scale, top + 200 * scale));
  EXPECT_FALSE(Dark(colour, left + 150 * scale, top + 200 * scale));
  if (!blackPanel) return;
  ASSERT_NE(Item(front, blackPanel), nullptr);
  const Rgb black = Decode(Item(front, blackPanel)->path);
  // "Alex" at (170, 555): its first letter's stem lies within the first 40 pixels.
  int dark = 0;
  for (unsigned y = (555 + shift + 10) * scale; y < (555 + shift + 60) * scale; ++y)
    for (unsigned x = (170 + shift) * scale; x < (170 + shift + 40) * scale; ++x) dark += Dark(black, x, y);
  EXPECT_GT(dark, 100);
}

}  // namespace

// The cards share one road (starting and stopping one takes longer than printing a card): each
// part below is one command and its card, the last the command lines that print nothing.
TEST_F(SampleCardRoad, EachCardOfTheInstallersCommandLinePrintsThroughTheWholeRoad) {
  {
    // The queue alone, "plain", and a known word in other letter case print the sample card.
    SCOPED_TRACE("sample card");
    for (const char* words : {"", "plain", "MAGSTRIPE_JIS"}) {
      SCOPED_TRACE(words);
      printroad::DocumentResult result;
      const printroad::PrintedCard* card = PrintOne(words, "Orvanta Sample Card", result);
      ASSERT_NE(card, nullptr);
      EXPECT_EQ(card->actions, (std::vector<std::string>{"Pick", "Color", "Monochrome", "Topcoat", "DynamicEject"}));
      ExpectSampleCard(*card, 1, 0, "Color.png", "Monochrome.png");
    }
  }
  {
    // The ISO card encodes the three tracks.
    SCOPED_TRACE("ISO card");
    printroad::DocumentResult result;
    const printroad::PrintedCard* card =
        PrintOne("magstripe_iso3", "Orvanta 3-Track ISO Magnetic Stripe Sample Card", result);
    ASSERT_NE(card, nullptr);
    const printroad::CardSide* side = Side(*card, "back") ? Side(*card, "back") : Side(*card, "front");
    ASSERT_NE(side, nullptr);
    ASSERT_NE(Item(*side, "MagStripe.xml"), nullptr);
    const auto tracks = Tracks(Item(*side, "MagStripe.xml")->path);
    EXPECT_EQ(tracks, (std::map<int, std::string>{{1, kTrack1}, {2, kTrack2}, {3, kTrack3}}));
    EXPECT_EQ(tracks.at(1).size(), 75u);
    EXPECT_EQ(tracks.at(2).size(), 37u);
    EXPECT_EQ(tracks.at(3).size(), 104u);
  }
  {
    // The JIS card encodes track 3 from its binary escape: the 69 bytes.
    SCOPED_TRACE("JIS card");
    printroad::DocumentResult result;
    const printroad::PrintedCard* card = PrintOne("magstripe_jis", "Orvanta JIS Magnetic Stripe Sample Card", result);
    ASSERT_NE(card, nullptr);
    const printroad::CardSide* side = Side(*card, "back") ? Side(*card, "back") : Side(*card, "front");
    ASSERT_NE(side, nullptr);
    ASSERT_NE(Item(*side, "MagStripe.xml"), nullptr);
    const auto tracks = Tracks(Item(*side, "MagStripe.xml")->path);
    EXPECT_EQ(tracks, (std::map<int, std::string>{{3, kJisTrack}}));
    EXPECT_EQ(kJisTrack.size(), 69u);
  }
  {
    // The ISO and JIS card is one two-sided card with its topcoat areas left out.
    SCOPED_TRACE("ISO and JIS card");
    printroad::DocumentResult result;
    const printroad::PrintedCard* card =
        PrintOne("magstripe_iso3_jis", "Orvanta 3-Track ISO + JIS Magnetic Stripe Sample Card", result);
    ASSERT_NE(card, nullptr);
    const printroad::CardSide* front = Side(*card, "front");
    const printroad::CardSide* back = Side(*card, "back");
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    // The front's magnetic-stripe font text goes to the printer's second (JIS) encoder: the same 69
    // bytes as the JIS card's binary escape.
    ASSERT_NE(Item(*front, "MagStripe.xml"), nullptr);
    EXPECT_EQ(Tracks(Item(*front, "MagStripe.xml")->path), (std::map<int, std::string>{{3, kJisTrack}}))
        << ReadFile(Item(*front, "MagStripe.xml")->path);
    ASSERT_NE(Item(*back, "MagStripe.xml"), nullptr);
    EXPECT_EQ(Tracks(Item(*back, "MagStripe.xml")->path),
              (std::map<int, std::string>{{1, kTrack1}, {2, kTrack2}, {3, kTrack3}}));
    // The landscape page's top band (the rectangle 0, 0, 85.6 by 13.2 mm on the front, 16.8 mm on
    // the back) is the panel's rightmost columns as the printer lies the card: no topcoat there,
    // topcoat just beside it.
    struct Band {
      const printroad::CardSide* side;
      double millimetres;
    } bands[] = {{front, 13.2}, {back, 16.8}};
    for (const Band& band : bands) {
      SCOPED_TRACE(band.side->side);
      ASSERT_NE(Item(*band.side, "Topcoat.png"), nullptr);
      const Rgb topcoat = Decode(Item(*band.side, "Topcoat.png")->path);
      const auto edge = static_cast<unsigned>(band.millimetres / 25.4 * 300 + 0.5);
      const unsigned cut = topcoat.width - edge;
      EXPECT_EQ(DarkInColumns(topcoat, cut + 2, topcoat.width), 0);
      EXPECT_GT(DarkInColumns(topcoat, cut - 6, cut - 2), 0);
    }
  }
  {
    // Command lines that name no queue the print system knows: rundll32 runs the export and exits
    // 0, and no job reaches the queue.
    SCOPED_TRACE("bad command lines");
    WCHAR folder[MAX_PATH] = {};
    DWORD needed = 0;
    ASSERT_TRUE(
        GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed));
    const std::string module = win32::Utf16ToUtf8(folder) + "\\3\\vlq07UI.dll,PrintSampleCard";
    const std::string program = sys::FindProgramFile(u"C:\\Windows\\system32\\rundll32.exe");
    ASSERT_FALSE(program.empty());
    const std::vector<std::vector<std::string>> lines = {
        {},                                  // an empty command line
        {""},                                // quotes only
        {"No Such Queue", "magstripe_jis"},  // an unknown queue
        {std::string(261, 'Q')},             // a name over 260 characters
        {"Orv\xC3\x28anta"},                 // bytes that are not UTF-8
    };
    for (const auto& words : lines) {
      std::vector<std::string> args{program, module};
      args.insert(args.end(), words.begin(), words.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = -1;
      ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
      int status = -1;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (words.empty() ? "(empty)" : words[0]);
    }
    DWORD jobs = 1;
    EXPECT_EQ(spooler::SpoolerStore::CountJobs(u"Orvanta", jobs), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(jobs, 0u);
    // The road's next command finds no job of these lines either.
    const printroad::DocumentResult result = road_->road.RunCommand(u"/C rundll32 " + win32::Utf8ToUtf16(module));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("submitted no job"), std::string::npos) << result.message;
  }
}

TEST(SampleCardRetransferRoad, TheSampleCardIsDrawnFifteenPixelsFurtherRightAndDown) {
  std::unique_ptr<Road> road = StartRoad("retransfer");
  const printroad::DocumentResult result = road->road.RunCommand(SampleCardCommand(""));
  ASSERT_TRUE(result.ok) << result.failedStage << ": " << result.message << "\n" << road->progress;
  EXPECT_EQ(result.document, "Orvanta Sample Card");
  ASSERT_EQ(result.cards.size(), 1u);
  // The retransfer printer's colour panel is at 600 dpi, twice the context's 300.
  ExpectSampleCard(result.cards[0], 2, 15, "CMYK.png", nullptr);
  road->road.Stop();
}

// The print system as the spooler daemon in a process of its own: rundll32's card goes through the
// daemon's pipeline and monitor to the printer.
TEST(SampleCardDaemonRoad, TheSpoolerDaemonPrintsTheJisCard) {
  std::unique_ptr<Road> road = StartRoad("direct-to-card", {}, true);
  const printroad::DocumentResult result = road->road.RunCommand(SampleCardCommand("magstripe_jis"), 1);
  ASSERT_TRUE(result.ok) << result.failedStage << ": " << result.message << "\n" << road->progress;
  EXPECT_EQ(result.document, "Orvanta JIS Magnetic Stripe Sample Card");
  ASSERT_EQ(result.cards.size(), 1u);
  const printroad::CardSide* side = Side(result.cards[0], "back");
  ASSERT_NE(side, nullptr);
  ASSERT_NE(Item(*side, "MagStripe.xml"), nullptr);
  EXPECT_EQ(Tracks(Item(*side, "MagStripe.xml")->path), (std::map<int, std::string>{{3, kJisTrack}}));
  road->road.Stop();
}
