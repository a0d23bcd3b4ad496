// The document pages' choices on the printed card: the printing preferences of the road's queue
// "Orvanta" with the pages (the class driver's sheet, through its test plug-in), OK, then a card
// document without tickets of its own printed through the print system, the filters and the
// language monitor to the printer emulator; what the printer received shows each choice.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "EmulatorTestSupport.h"
#include "PrintRoad.h"
#include "common/FilterpipelineData.h"
#include "common/ZipArchive.h"
#include "testsupport/TestRoot.h"
#include "ui/DocumentPages_testhelper.h"
#include "win32/MachineRoot.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/SpoolerPipeline.h"

namespace {

using docpages::SheetPages;
using docpages::SheetPlan;
using Host = ui::PropertySheetHost;

constexpr char16_t kQueue[] = u"Orvanta";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Gray {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  bool Dark(unsigned x, unsigned y) const { return pixels[std::size_t(y) * width + x] < 128; }
  // Dark pixels in the rectangle of fractions of the panel's width and height.
  double DarkShare(double x0, double y0, double x1, double y1) const {
    std::size_t dark = 0, all = 0;
    for (auto y = unsigned(y0 * height); y < unsigned(y1 * height); ++y)
      for (auto x = unsigned(x0 * width); x < unsigned(x1 * width); ++x, ++all) dark += Dark(x, y) ? 1 : 0;
    return all ? double(dark) / double(all) : 0;
  }
};

Gray Decode(const std::string& path) {
  const std::string bytes = ReadFile(path);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Gray image;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    ADD_FAILURE() << path << " is no PNG";
    return image;
  }
  png.format = PNG_FORMAT_GRAY;
  image.width = png.width;
  image.height = png.height;
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  EXPECT_TRUE(png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) << path;
  return image;
}

// A 24-bit bitmap file of the landscape card (324 by 204): black on the left half, white on the
// right.
std::string HalfBlackBitmap() {
  const std::uint32_t width = 324, height = 204, row = (width * 3 + 3) / 4 * 4, size = 54 + row * height;
  std::string bmp(size, '\0');
  auto put32 = [&bmp](std::size_t at, std::uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  auto put16 = [&bmp](std::size_t at, std::uint16_t v) { std::memcpy(&bmp[at], &v, 2); };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(2, size), put32(10, 54), put32(14, 40), put32(18, width), put32(22, height);
  put16(26, 1), put16(28, 24), put32(34, row * height), put32(38, 3780), put32(42, 3780);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) bmp[54 + y * row + x * 3 + c] = x < width / 2 ? '\0' : '\xFF';
  return bmp;
}

const printroad::CardItem* Item(const printroad::CardSide& side, const std::string& name) {
  for (const auto& item : side.items)
    if (item.name == name) return &item;
  return nullptr;
}

const printroad::CardSide* Front(const printroad::DocumentResult& result) {
  if (result.cards.empty()) return nullptr;
  for (const auto& side : result.cards[0].sides)
    if (side.side == "front") return &side;
  return nullptr;
}

std::string Sample(const std::string& name) {
  std::string package, error;
  EXPECT_TRUE(printroad::LoadDocument(testsupport::SourceFolder() + "/examples/" + name, package, error)) << error;
  return package;
}

// The road's printer as a direct-to-card model with the options of the test.
emulator::Scenario PrinterWith(std::initializer_list<const char*> options) {
  emulator::Scenario scenario = printroad::DirectToCardScenario();
  for (const char* option : options) scenario.identity.options.emplace_back(option);
  return scenario;
}

class DocumentPagesRoad : public ::testing::Test {
 protected:
  void StartRoad(const emulator::Scenario& scenario) {
    printroad::RoadOptions options;
    options.address = emulatortest::TestAddress();
    options.root = testsupport::MakeTempFolder("docpages");
    options.binFolder = testsupport::BinaryFolder();
    options.sourceFolder = testsupport::SourceFolder();
    options.scenario = scenario;
    std::string error;
    ASSERT_TRUE(road_.Start(options, error)) << error;
    started_ = true;
    // The queue's description names the test plug-in, which hands its sheet to the pages.
    std::ofstream(printdriver::test::DriverFile(printdriver::kDescriptionFileName), std::ios::binary | std::ios::trunc)
        << printdriver::test::DescriptionWithPlugin("vlq07TestOemPlugin.dll");
    ASSERT_EQ(printdriver::QueueDescription(kQueue, description_, error), ERROR_SUCCESS) << error;
    ASSERT_TRUE(OpenPrinterW(kQueue, &printer_, nullptr));
  }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    if (started_) road_.Stop();
  }

  bool Show(const SheetPlan& plan, const std::function<void(Host&)>& script) {
    SheetPages sheet;
    sheet.plan = plan;
    return docpages::ShowPreferences(plugin_, printer_, sheet, [&](Host& h) { script(h); });
  }
  std::map<std::string, LONG> Stored(const std::vector<std::string>& keywords) {
    return docpages::StoredSelections(*description_, printer_, keywords);
  }
  printroad::DocumentResult PrintCard() {
    printroad::DocumentResult result = road_.Print("photo-id", Sample("photo-id"));
    EXPECT_TRUE(result.ok) << result.failedStage << ": " << result.message;
    return result;
  }

  printdriver::test::TestPlugin plugin_;
  printroad::PrintRoad road_;
  bool started_ = false;
  std::shared_ptr<const printdriver::DriverDescription> description_;
  HANDLE printer_ = nullptr;
};

// The first card record of the job's card stream when the pipeline writes it to a file.
FilterpipelineData FirstCardRecord(const std::string& document) {
  xps::PipelineJob job;
  job.configPath = xps::PipelineConfigPathOfQueue(kQueue);
  job.spoolData = std::make_shared<const std::string>(document);
  job.jobId = 90001;
  job.printerName = kQueue;
  xps::PipelineHost host(job);
  xps::FileSink sink(u"C:\\cardstream.bin");
  const xps::PipelineResult result = host.Run(sink);
  EXPECT_TRUE(SUCCEEDED(result.hr)) << result.message;
  const std::string stream = ReadFile(win32::MapPath(u"C:\\cardstream.bin"));
  FilterpipelineData record{};
  if (stream.size() >= sizeof record)
    std::memcpy(&record, stream.data(), sizeof record);
  else
    ADD_FAILURE() << "no card record in " << stream.size() << " bytes";
  return record;
}

// One road for every choice (a road takes seconds to start): a 600 dpi printer with a laminator.
TEST_F(DocumentPagesRoad, EachPagesChoiceReachesThePrintedCard) {
  ASSERT_NO_FATAL_FAILURE(StartRoad(PrinterWith({"Color600x600", "Monochrome600x600", "LaminatorEngineType1"})));
  ASSERT_TRUE(plugin_.Loaded());

  // The whole side topcoated, as the driver's defaults have it.
  printroad::DocumentResult plain = PrintCard();
  const printroad::CardSide* front = Front(plain);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(Item(*front, "Topcoat.png"), nullptr);
  const Gray whole = Decode(Item(*front, "Topcoat.png")->path);

  ASSERT_TRUE(Show({.printArea = true}, [](Host& h) {
    h.Show(1);
    h.Click(1148);
    h.Choose(1147, 0);  // "ISO 3-Track Magnetic Stripe"
    h.Ok();
  }));
  EXPECT_EQ(Stored({"PageFrontPrintAndTopcoat", "PageFrontTopcoatException"}),
            (std::map<std::string, LONG>{{"PageFrontPrintAndTopcoat", 1}, {"PageFrontTopcoatException", 0}}));
  printroad::DocumentResult blocked = PrintCard();
  front = Front(blocked);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(Item(*front, "Topcoat.png"), nullptr);
  const Gray stripe = Decode(Item(*front, "Topcoat.png")->path);
  ASSERT_EQ(stripe.width, whole.width);
  ASSERT_EQ(stripe.height, whole.height);
  std::size_t left = 0, darkBefore = 0;
  for (std::size_t i = 0; i < whole.pixels.size(); ++i) {
    darkBefore += whole.pixels[i] < 128;
    left += whole.pixels[i] < 128 && stripe.pixels[i] >= 128;
  }
  EXPECT_GT(darkBefore, whole.pixels.size() * 9 / 10) << "the whole side topcoated first";
  // The stripe's band (about a fifth of the card's short edge) is left out, the rest kept.
  EXPECT_GT(left, whole.pixels.size() / 10);
  EXPECT_LT(left, whole.pixels.size() / 3);

  // The user's bitmap, its name in lower case, becomes the front's topcoat.
  std::filesystem::create_directories(win32::MapPath(u"C:\\CardPrinter"));
  std::ofstream(win32::MapPath(u"C:\\CardPrinter") + "/crdlandtopcoatfront.bmp", std::ios::binary) << HalfBlackBitmap();
  bool offered = false;
  ASSERT_TRUE(Show({.printArea = true}, [&](Host& h) {
    h.Show(1);
    offered = h.Visible(1216);
    h.Click(1146);
    h.Click(1216);
    h.Ok();
  }));
  EXPECT_TRUE(offered);
  EXPECT_EQ(Stored({"PageFrontCustomTopcoatBitmap"})["PageFrontCustomTopcoatBitmap"], 1);
  printroad::DocumentResult custom = PrintCard();
  front = Front(custom);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(Item(*front, "Topcoat.png"), nullptr);
  const Gray bitmap = Decode(Item(*front, "Topcoat.png")->path);
  // The panel lies portrait: the card's left half is the panel's top or bottom half.
  const double top = bitmap.DarkShare(0.05, 0.05, 0.95, 0.45), bottom = bitmap.DarkShare(0.05, 0.55, 0.95, 0.95);
  EXPECT_GT(std::max(top, bottom), 0.9) << top << " " << bottom;
  EXPECT_LT(std::min(top, bottom), 0.1) << top << " " << bottom;

  // "Custom" resolutions of the 600 dpi printer, as its status tells the print mode page.
  for (const auto& [position, text, dpiY] : {std::tuple{0, u"600 x 300", 300u}, std::tuple{1, u"600 x 600", 600u}}) {
    SCOPED_TRACE(position);
    std::u16string standard, chosen;
    ASSERT_TRUE(Show({.printMode = true}, [&](Host& h) {
      h.Show(1);
      standard = h.Text(kStandardResolutionRadio);
      h.Click(kCustomResolutionRadio);
      h.Choose(kCustomColorCombo, position);
      chosen = h.Items(kCustomColorCombo).at(position);
      h.Ok();
    }));
    EXPECT_EQ(standard, u"Always use standard resolution (600x600 dpi)");
    EXPECT_EQ(chosen, text);
    EXPECT_EQ(Stored({"JobPrintMode", "JobPrintModeCustomColorDpi"}),
              (std::map<std::string, LONG>{{"JobPrintMode", 2}, {"JobPrintModeCustomColorDpi", position}}));
    printroad::DocumentResult result = PrintCard();
    front = Front(result);
    ASSERT_NE(front, nullptr);
    const printroad::CardItem* color = Item(*front, "Color.png");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->dpiX, 600u) << color->path;
    EXPECT_EQ(color->dpiY, dpiY) << color->path;
  }

  // "Front side only" on the laminator's first station: the renderer's card record asks for it.
  ASSERT_TRUE(Show({.lamination = true, .station2 = false}, [](Host& h) {
    h.Show(1);
    h.Choose(1217, 1);
    h.Ok();
  }));
  EXPECT_EQ(Stored({"JobLamination1Options"})["JobLamination1Options"], 1);
  const FilterpipelineData record = FirstCardRecord(Sample("photo-id"));
  EXPECT_EQ(record.station1Action, 1u);
  EXPECT_EQ(record.station2Action, 0u);
}

}  // namespace
