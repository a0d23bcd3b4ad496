// The print road on the retransfer printer (print engine 2: film, a CMYKP ribbon, laminator
// stations L1 and L2): the two-sided and the ten-card samples over the USB port and the network
// port. What the printer received is checked against the renderer's rules for that printer: each
// side's panels by name, size, depth and resolution, the order of the printer's operations, the
// manifest of each card package, and the colour page left untrapped (the CMYKP ribbon has no
// black inhibitor panel, so the black is extracted from the colour page instead); with a CMYK_Ki
// ribbon the colour page is trapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "PrintRoad.h"
#include "RetransferScenario.h"
#include "RoadPrinters.h"
#include "RoadTest_testhelper.h"
#include "common/FilterpipelineData.h"
#include "common/ZipArchive.h"
#include "testsupport/TestRoot.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/SpoolerPipeline.h"

namespace {

using roadtest::Sample;
using roadtest::Side;
using roadtest::Transport;

// The card page (324 by 204, in 1/96 inch) at the printer's 600 dots per inch, portrait as the
// printer lies it; the primer layer covers the film's whole transfer area (336 by 215.04).
struct PanelShape {
  const char* name;
  unsigned width, height, bitsPerPixel;
};
constexpr unsigned kDpi = 600;
constexpr PanelShape kColour{"CMYK.png", 1276, 2026, 24};
constexpr PanelShape kExtractedBlack{"CMYK-2.png", 1276, 2026, 1};
constexpr PanelShape kBlack{"Monochrome.png", 1276, 2026, 1};
constexpr PanelShape kPrimer{"Primer.png", 1343, 2100, 1};

void ExpectPanels(const printroad::CardSide* side, const std::vector<PanelShape>& shapes) {
  ASSERT_NE(side, nullptr);
  std::vector<std::string> names, expected;
  for (const PanelShape& shape : shapes) expected.push_back(shape.name);
  for (const printroad::CardItem& item : side->items) {
    if (!item.image) continue;
    names.push_back(item.name);
    for (const PanelShape& shape : shapes) {
      if (item.name != shape.name) continue;
      EXPECT_EQ(item.width, shape.width) << item.path;
      EXPECT_EQ(item.height, shape.height) << item.path;
      EXPECT_EQ(item.bitsPerPixel, shape.bitsPerPixel) << item.path;
      EXPECT_EQ(item.dpiX, kDpi) << item.path;
      EXPECT_EQ(item.dpiY, kDpi) << item.path;
    }
  }
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << side->side;
  EXPECT_FALSE(side->preview.empty()) << side->side;
}

// One card package of the card stream: its record and its members.
struct Package {
  FilterpipelineData record{};
  std::map<std::string, std::string> members;
};

// The card stream the pipeline writes for the document on the road's queue, cut into its packages.
std::vector<Package> CardStreamOf(const std::string& document) {
  xps::PipelineJob job;
  job.configPath = xps::PipelineConfigPathOfQueue(u"Orvanta");
  job.spoolData = std::make_shared<const std::string>(document);
  job.jobId = 90001;
  job.printerName = u"Orvanta";
  xps::PipelineHost host(job);
  xps::MemorySink sink;
  const xps::PipelineResult result = host.Run(sink);
  EXPECT_TRUE(SUCCEEDED(result.hr)) << result.message;
  const std::string stream = sink.Bytes();
  std::vector<Package> packages;
  std::size_t at = 0;
  while (at + sizeof(FilterpipelineData) <= stream.size()) {
    Package package;
    std::memcpy(&package.record, stream.data() + at, sizeof package.record);
    at += sizeof package.record;
    if (at + package.record.zipFileSize > stream.size()) {
      ADD_FAILURE() << "a card package runs past the stream's end";
      break;
    }
    auto zip = ZipArchive::OpenMemory(stream.data() + at, package.record.zipFileSize);
    EXPECT_TRUE(zip) << "package " << packages.size() << " is no zip";
    if (zip)
      for (const ZipEntryInfo& entry : zip->List()) package.members[entry.name] = zip->ReadEntry(entry.fileIndex);
    at += package.record.zipFileSize;
    packages.push_back(std::move(package));
  }
  EXPECT_EQ(at, stream.size()) << "bytes after the last package";
  return packages;
}

// The road on the retransfer printer over one transport, with the scenario changed and a ticket
// merged into each document's job ticket.
class RetransferRoadBase {
 protected:
  void StartRoad(Transport transport, const std::function<void(emulator::Scenario&)>& change = {},
                 const std::string& ticket = {}) {
    printroad::RoadOptions options;
    options.network = transport == Transport::kNetwork;
    options.address = emulatortest::TestAddress();
    options.root = testsupport::MakeTempFolder("retransfer");
    options.binFolder = testsupport::BinaryFolder();
    options.sourceFolder = testsupport::SourceFolder();
    ASSERT_TRUE(printroad::PrinterScenarioOf("retransfer", options.scenario));
    options.scenario.actionMilliseconds = 0;
    if (change) change(options.scenario);
    options.ticket = ticket;
    options.jobStallMs = 240000;
    options.progress = [this, start = std::chrono::steady_clock::now()](const std::string& line) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      std::lock_guard guard(progressLock_);
      progress_ += std::to_string(ms) + " ms " + line + "\n";
    };
    std::string error;
    ASSERT_TRUE(road_.Start(options, error)) << error;
  }
  void StopRoad() {
    road_.Stop();
    std::lock_guard guard(progressLock_);
    if (::testing::Test::HasFailure()) std::cout << progress_;
  }

  printroad::PrintRoad road_;
  std::mutex progressLock_;
  std::string progress_;
};

class RetransferRoad : public RetransferRoadBase, public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override { StartRoad(GetParam()); }
  void TearDown() override { StopRoad(); }
};

TEST_P(RetransferRoad, TheSamplesPrintWithTheRetransferPanels) {
  // The two-sided card: the front's colour with its black extracted, and its primer, transferred
  // to page 1; the back's black and primer to page 2; each transfer debowed; the stripe encoded
  // first and the emboss after; then both laminator stations.
  const printroad::DocumentResult two = road_.Print("two-sided-card", Sample("two-sided-card"));
  ASSERT_TRUE(two.ok) << two.failedStage << ": " << two.message;
  ASSERT_EQ(two.cards.size(), 1u);
  const printroad::PrintedCard& card = two.cards[0];
  EXPECT_EQ(card.actions, (std::vector<std::string>{"Pick", "MagStripeEncode", "CMYK", "Primer", "Retransfer", "Debow",
                                                    "Monochrome", "Primer", "Retransfer", "Debow", "EmbCardData",
                                                    "LaminateL2", "LaminateL1", "LaminatorDebow"}));
  ExpectPanels(Side(card, "front"), {kColour, kExtractedBlack, kPrimer});
  ExpectPanels(Side(card, "back"), {kBlack, kPrimer});

  // The ten cards: one side each, in order, each with the front's three panels.
  const printroad::DocumentResult ten = road_.Print("ten-cards", Sample("ten-cards"));
  ASSERT_TRUE(ten.ok) << ten.failedStage << ": " << ten.message;
  ASSERT_EQ(ten.cards.size(), 10u);
  for (const printroad::PrintedCard& c : ten.cards) {
    EXPECT_EQ(c.actions, (std::vector<std::string>{"Pick", "CMYK", "Primer", "Retransfer", "Debow", "DynamicEject"}))
        << c.folder;
    ASSERT_EQ(c.sides.size(), 1u) << c.folder;
    ExpectPanels(Side(c, "front"), {kColour, kExtractedBlack, kPrimer});
  }
}

// The card stream is the pipeline's, whatever port follows it: one road, over USB.
class RetransferRoadOverUsb : public RetransferRoadBase, public ::testing::Test {
 protected:
  void SetUp() override { StartRoad(Transport::kUsb); }
  void TearDown() override { StopRoad(); }
};

TEST_F(RetransferRoadOverUsb, EachCardPackageCarriesItsPanelsAndTheirResolutions) {
  const std::vector<Package> packages = CardStreamOf(Sample("two-sided-card"));
  ASSERT_EQ(packages.size(), 2u);
  // The front package: colour, black and primer, and the stripe; the back: black, primer and the
  // emboss document. Every package's manifest has the six resolution entries, in name order, at
  // the retransfer printer's 600 by 600 dots per inch.
  const std::vector<std::vector<std::string>> members = {
      {"Color.png", "K.png", "MagStripe.xml", "Primer.png", "manifest.xml"},
      {"Emboss.xml", "K.png", "Primer.png", "manifest.xml"}};
  std::string table;
  for (const char* name : {"Color.png", "K.png", "K2.png", "K3.png", "K4.png", "K5.png"})
    table += std::string("<") + name + "><ShortEdgeDPI>600</ShortEdgeDPI><LongEdgeDPI>600</LongEdgeDPI></" + name + ">";
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const Package& p = packages[i];
    EXPECT_EQ(p.record.cardSide, i) << "0 front, 1 back";
    EXPECT_EQ(p.record.twoSidedCard, 1) << i;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : p.members) names.push_back(name);
    EXPECT_EQ(names, members[i]) << i;
    const auto manifest = p.members.find("manifest.xml");
    ASSERT_NE(manifest, p.members.end());
    EXPECT_NE(manifest->second.find("<manifest>" + table + "<EmbossTopping>"), std::string::npos) << manifest->second;
  }
}

// A ribbon with a black inhibitor panel (CMYK_Ki) in the mode that prints colour, black and the
// inhibitor on both sides: the renderer traps the colour page, taking the black out of it into
// the K panel (8-bit, thresholded), so no black is extracted from the colour page any more.
class RetransferRoadWithInhibitorRibbon : public RetransferRoadBase, public ::testing::Test {
 protected:
  void SetUp() override {
    StartRoad(
        Transport::kUsb,
        [](emulator::Scenario& scenario) {
          for (emulator::SupplyRecord& supply : scenario.supplies)
            if (supply.module == "FilmPrinter-Ribbon") supply.supplyCode = 0x090F0001;
        },
        R"(<psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" )"
        R"(xmlns:ns0000="http://schemas.orvanta.example/2009/09/printing/Orvanta" version="1">)"
        R"(<psf:Feature name="ns0000:JobRibbonPanels"><psf:Option name="ns0000:CMYKKi_front_CMYKKi_back"/>)"
        R"(</psf:Feature><psf:Feature name="ns0000:DocumentPrintBlackImagePixelsUsingMonochrome">)"
        R"(<psf:Option name="ns0000:ON"/></psf:Feature></psf:PrintTicket>)");
  }
  void TearDown() override { StopRoad(); }
};

TEST_F(RetransferRoadWithInhibitorRibbon, TheColourPageIsTrapped) {
  // The document's own ticket asks for the mode and for black pixels printed with the black panel.
  const printroad::DocumentResult two = road_.Print("two-sided-card", Sample("two-sided-card"));
  ASSERT_TRUE(two.ok) << two.failedStage << ": " << two.message;
  ASSERT_EQ(two.cards.size(), 1u);
  for (const printroad::CardSide& side : two.cards[0].sides) {
    const printroad::CardItem *colour = nullptr, *black = nullptr;
    for (const printroad::CardItem& item : side.items) {
      if (item.name == "CMYK.png") colour = &item;
      if (item.name == "CMYK-2.png") black = &item;
    }
    ASSERT_NE(colour, nullptr) << side.side;
    ASSERT_NE(black, nullptr) << side.side;
    const roadtest::Rgb c = roadtest::Decode(colour->path), k = roadtest::Decode(black->path);
    ASSERT_EQ(c.width, k.width);
    ASSERT_EQ(c.height, k.height);
    int kDark = 0, bothDark = 0;
    for (unsigned y = 0; y < k.height; ++y)
      for (unsigned x = 0; x < k.width; ++x)
        if (k.Dark(x, y)) {
          ++kDark;
          if (c.Dark(x, y)) ++bothDark;
        }
    // The K layer the trap made is 8-bit (an extracted black is 1-bit) and holds the page's black;
    // the trapped colour page has the black taken out, all but a thin trap edge.
    EXPECT_EQ(black->bitsPerPixel, 8u) << side.side;
    EXPECT_GT(kDark, 1000) << side.side;
    EXPECT_LT(bothDark, kDark / 20) << side.side << ": " << bothDark << " of " << kDark
                                    << " black pixels in the colour";
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, RetransferRoad, ::testing::Values(Transport::kUsb, Transport::kNetwork),
                         [](const auto& info) { return info.param == Transport::kUsb ? "Usb" : "Network"; });

}  // namespace
