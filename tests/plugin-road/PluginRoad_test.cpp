// The driver's own plug-in on the road's queue "Orvanta": its sheets shown in the Qt window (a
// screenshot of every page), a colour setting chosen there and OK, then card documents without
// tickets of their own printed through the print system to the printer emulator.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "PrintRoad.h"
#include "QtSheetWindow_testhelper.h"
#include "RoadDocuments.h"
#include "RoadTest_testhelper.h"
#include "common/UserSession.h"
#include "printdriver/DocumentProperties.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "ui/PropertySheetHost.h"
#include "win32/WideText.h"

namespace {

using namespace uiwindow;
using Host = ui::PropertySheetHost;

constexpr char16_t kQueue[] = u"Orvanta";
// The colour page's brightness box.
constexpr int kBrightnessEdit = 1159;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using roadtest::Decode;
using roadtest::Rgb;

// The sample as an application that names no settings submits it: no job, document or page ticket.
std::string WithoutTickets(const std::string& name) {
  std::string package, error;
  EXPECT_TRUE(printroad::LoadDocument(testsupport::SourceFolder() + "/examples/" + name, package, error)) << error;
  const std::string noRelationships =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>\n";
  package = printroad::WithoutPart(package, "Metadata/Job_PT.xml");
  package = printroad::WithoutPart(package, "Documents/1/Metadata/Page_PT.xml");
  package = printroad::WithPart(package, "_rels/FixedDocumentSequence.fdseq.rels", noRelationships);
  // The page keeps its resources.
  const std::string pageRels =
      ReadFile(testsupport::SourceFolder() + "/examples/" + name + "/Documents/1/Pages/_rels/1.fpage.rels");
  std::string kept;
  std::size_t from = 0;
  for (std::size_t end; (end = pageRels.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = pageRels.substr(from, end + 1 - from);
    if (line.find("/printticket\"") == std::string::npos) kept += line;
  }
  return printroad::WithPart(package, "Documents/1/Pages/_rels/1.fpage.rels", kept);
}

const printroad::CardSide* SideOf(const printroad::PrintedCard& card, const std::string& name) {
  for (const auto& side : card.sides)
    if (side.side == name) return &side;
  return nullptr;
}

const printroad::CardItem* Item(const printroad::CardSide& side, const std::string& name) {
  for (const auto& item : side.items)
    if (item.name == name) return &item;
  return nullptr;
}

class PluginRoad : public ::testing::Test {
 protected:
  void StartRoad(const emulator::Scenario& scenario) {
    TheFrontend();
    printroad::RoadOptions options;
    options.address = emulatortest::TestAddress();
    options.root = testsupport::MakeTempFolder("pluginroad");
    options.binFolder = testsupport::BinaryFolder();
    options.sourceFolder = testsupport::SourceFolder();
    options.scenario = scenario;
    std::string error;
    ASSERT_TRUE(road_.Start(options, error)) << error;
    started_ = true;
    ASSERT_TRUE(OpenPrinterW(kQueue, &printer_, nullptr));
  }
  void TearDown() override {
    host_.reset();
    if (printer_) ClosePrinter(printer_);
    // The plug-in's objects started the notification client in the road's machine: it ends first.
    if (started_ && IsProcessRunning(u"vlq07ClientNotify.exe")) StopClientNotify();
    if (started_) road_.Stop();
  }
  // The front colour panel of the document's one card.
  Rgb FrontColour(const std::string& document) {
    const printroad::DocumentResult result = road_.Print("photo-id", document);
    EXPECT_TRUE(result.ok) << result.failedStage << ": " << result.message;
    if (result.cards.size() != 1) {
      ADD_FAILURE() << result.cards.size() << " cards";
      return {};
    }
    const printroad::CardSide* front = SideOf(result.cards[0], "front");
    const printroad::CardItem* colour = front ? Item(*front, "Color.png") : nullptr;
    if (!colour) {
      ADD_FAILURE() << "no front colour panel";
      return {};
    }
    return Decode(colour->path);
  }
  // Shows a sheet in the window with a screenshot of each page, then runs the script on it.
  void ShowAndShoot(const std::string& prefix, const std::function<void(Host&)>& script,
                    std::vector<std::u16string>& titles) {
    // One host at a time: a host gone takes the sheets' runner with it.
    host_.reset();
    host_ = std::make_unique<Host>([&, prefix](Host& h) {
      ASSERT_TRUE(TheFrontend().showSheet(h.Sheet()));
      for (int page = 0; page < h.PageCount(); ++page) {
        titles.push_back(h.PageTitle(page));
        ASSERT_TRUE(h.Show(page));
        TheFrontend().processEvents();
        std::string file = prefix + "-" + win32::Utf16ToUtf8(h.PageTitle(page)) + ".png";
        std::replace(file.begin(), file.end(), ' ', '-');
        ExpectScreenshot(h.Sheet(), file.c_str());
      }
      script(h);
    });
  }

  printroad::PrintRoad road_;
  bool started_ = false;
  HANDLE printer_ = nullptr;
  std::unique_ptr<Host> host_;
};

TEST_F(PluginRoad, BrightnessChosenInThePreferencesReachesTheColourPanel) {
  ASSERT_NO_FATAL_FAILURE(StartRoad(printroad::DirectToCardScenario()));
  const std::string document = WithoutTickets("photo-id");
  const Rgb before = FrontColour(document);
  ASSERT_FALSE(before.pixels.empty());

  std::vector<std::u16string> titles;
  bool typed = false;
  ShowAndShoot(
      "document",
      [&](Host& h) {
        for (int page = 0; page < h.PageCount(); ++page)
          if (h.PageTitle(page) == u"Color Adjustment") {
            h.Show(page);
            typed = h.Type(kBrightnessEdit, u"5");
            TheFrontend().processEvents();
            ExpectScreenshot(h.Sheet(), "color-adjustment-brightness-5.png");
          }
        h.Ok();
      },
      titles);
  ASSERT_TRUE(PrintingPreferences(nullptr, printer_));
  EXPECT_TRUE(typed);
  EXPECT_NE(std::find(titles.begin(), titles.end(), u"Color Adjustment"), titles.end());

  // The device sheet's pages, shown and cancelled.
  std::vector<std::u16string> deviceTitles;
  ShowAndShoot(
      "device", [](Host& h) { h.Cancel(); }, deviceTitles);
  PrinterProperties(nullptr, printer_);
  EXPECT_FALSE(deviceTitles.empty());
  host_.reset();

  const Rgb after = FrontColour(document);
  ASSERT_EQ(after.width, before.width);
  ASSERT_EQ(after.height, before.height);
  // The renderer raises each channel by three times the brightness: a probe pixel of the card
  // whose channels stay clear of white shows the shift exactly.
  std::size_t probe = before.pixels.size();
  for (std::size_t i = 0; i < before.pixels.size() / 3; ++i) {
    const auto c = before.At(unsigned(i % before.width), unsigned(i / before.width));
    if (c[0] < 200 && c[1] < 200 && c[2] < 200 && c[0] > 20) {
      probe = i;
      break;
    }
  }
  ASSERT_LT(probe, before.pixels.size()) << "no probe pixel below white";
  const unsigned x = unsigned(probe % before.width), y = unsigned(probe / before.width);
  const auto was = before.At(x, y), now = after.At(x, y);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(now[c], was[c] + 15) << "channel " << c << " at pixel " << probe;
}

TEST_F(PluginRoad, ATwoPageDocumentWithoutTicketsPrintsTwoOneSidedCards) {
  // The emulator's default printer has no duplex module.
  ASSERT_NO_FATAL_FAILURE(StartRoad(emulator::DefaultScenario()));
  const printroad::DocumentResult result =
      road_.Print("two pages", printroad::ManyPages(WithoutTickets("photo-id"), 2));
  EXPECT_TRUE(result.ok) << result.failedStage << ": " << result.message;
  ASSERT_EQ(result.cards.size(), 2u);
  for (const printroad::PrintedCard& card : result.cards) {
    SCOPED_TRACE(card.number);
    EXPECT_NE(SideOf(card, "front"), nullptr);
    EXPECT_EQ(SideOf(card, "back"), nullptr);
  }
}

}  // namespace
