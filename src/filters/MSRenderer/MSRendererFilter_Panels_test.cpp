// The panel renderers on hand-written panel pages (testdata/): pipeline parts turned into
// object-model pages, drawn by the rasterization service, checked as the PNG files they give.
#include "filters/MSRenderer/MSRendererFilter.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "com/Variant.h"
#include "common/files/ConfigFile.h"
#include "filters/MSRenderer/FixedPageConversion.h"
#include "filters/common/FilterHelpers.h"
#include "filters/common/FilterPrintTickets.h"
#include "imaging/PlainPng_testhelper.h"
#include "imaging/TrueTypeFont_testhelper.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerStore.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "xps/PropertyBag.h"
#include "xps/XpsParts.h"

namespace {

// Reads relative to the working directory and in binary mode, so the bytes reach the caller
// unchanged. A file that cannot be opened gives an empty string, and the mistake then shows up
// where the page markup is parsed.
std::string ReadTestFile(const std::string& name) {
  std::ifstream in("testdata/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Encodes a square picture of one colour in memory. JPEG is lossy even at quality 100, since the
// RGB values pass through YCbCr and back, so tests have to compare the decoded colour with a
// tolerance.
std::string Jpeg(int size, unsigned char r, unsigned char g, unsigned char b) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before jpeg_create_compress, which already reports
  // through it. libjpeg's standard handler ends the process on a fatal error, so there is no
  // return code to check below.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&info, &buffer, &length);
  info.image_width = info.image_height = static_cast<JDIMENSION>(size);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that field is set first. They also choose a quality
  // of their own, which is why jpeg_set_quality has to follow this call.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row;
  for (int i = 0; i < size; ++i) row.insert(row.end(), {r, g, b});
  // jpeg_write_scanlines advances next_scanline, which ends the loop. The same row buffer serves
  // for every line because the picture has one colour.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // The bytes are copied out before the cleanup. jpeg_mem_dest allocated the buffer itself because
  // it was handed a null pointer, and jpeg_destroy_compress does not release it, so it takes a
  // separate free.
  std::string out(reinterpret_cast<char*>(buffer), length);
  jpeg_destroy_compress(&info);
  free(buffer);
  return out;
}

// Makes a 2 x 2 RGB picture by way of a file in a fresh temporary folder, as libtiff's plain
// TIFFOpen works on paths and not on memory.
std::string Tiff(unsigned char r, unsigned char g, unsigned char b) {
  const std::string path = testsupport::MakeTempFolder("tiff") + "/image.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Two pixels of three bytes, interleaved as PLANARCONFIG_CONTIG demands. The size, depth and
  // layout tags are set before the first scanline because libtiff works out the line length from
  // them: 2 x 3 x 8 bits = 6 bytes.
  unsigned char row[6] = {r, g, b, r, g, b};
  TIFFWriteScanline(tiff, row, 0, 0);
  TIFFWriteScanline(tiff, row, 1, 0);
  // The directory is written on close, so the file can be read back as a complete TIFF only after
  // this line.
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Png(unsigned char r, unsigned char g, unsigned char b) {
  const std::vector<unsigned char> row = {r, g, b, r, g, b};
  const auto bytes = plainpng::Write(2, 2, 8, PNG_COLOR_TYPE_RGB, {row, row});
  return std::string(bytes.begin(), bytes.end());
}

// One resource that a fixed page refers to. FixedPage() uses the name twice, for the part itself
// and for the relation from the page, so it must match the address the page markup uses.
struct Part {
  xps::PartKind kind;
  std::string name;
  std::string contentType;
  std::string bytes;
};

// A decoded panel PNG with its pixels by position.
struct PanelImage {
  plainpng::Png png;
  // PNG stores whole pixels per metre, so a DPI does not come back exactly: 300 DPI is 11811.02
  // per metre, stored as 11811, which gives 299.9994. The tests therefore allow a difference of
  // 0.5.
  double dpiX() const { return png.ppmX * 0.0254; }
  double dpiY() const { return png.ppmY * 0.0254; }
  // Gray level (1-bit: 0 or 255; 24-bit: the red channel when `channel` is 0, ...).
  int At(unsigned x, unsigned y, int channel = 0) const {
    const auto& row = png.rows.at(y);
    // One-bit rows hold eight pixels per byte with the leftmost in the highest bit. For x = 10
    // this reads byte 1 and shifts by 5. The at() calls throw on a position outside the panel
    // instead of reading past the row.
    if (png.depth == 1) return (row.at(x / 8) >> (7 - x % 8)) & 1 ? 255 : 0;
    if (png.colorType == PNG_COLOR_TYPE_RGB) return row.at(x * 3 + channel);
    return row.at(x);
  }
  // Collects the gray levels that occur, reading one row in three to save time. A level found only
  // in skipped rows is missed, so the result suits broad areas and not single lines. On an RGB
  // image it sees the red channel.
  std::set<int> Levels() const {
    std::set<int> levels;
    for (unsigned y = 0; y < png.height; y += 3)
      for (unsigned x = 0; x < png.width; ++x) levels.insert(At(x, y));
    return levels;
  }
};

// Uses EXPECT and not ASSERT because a function that returns a value cannot use the fatal form.
// After a failed read the test goes on with whatever was decoded, and the size checks or At() then
// fail as well.
PanelImage Decode(const std::vector<BYTE>& bytes) {
  PanelImage image;
  EXPECT_TRUE(plainpng::Read(bytes, image.png)) << plainpng::LastError();
  return image;
}

// Sets up COM, the two object factories and a property bag that holds both rasterization
// factories. A test then makes a service with Service(), a page with OmPage(), and passes both to
// a panel method of the shared filter.
class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The rasterization classes must be registered before the loop below asks COM for their class
    // identifiers, otherwise CoCreateInstance has nothing to create.
    imaging::RegisterXpsRasterizationClasses();
    ASSERT_EQ(CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&om)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&opc)), S_OK);
    bag.Attach(xps::CreatePropertyBag());
    // Both factory generations go into the bag under their own names. Which of them gets used is
    // thus left to the service and the Windows version, and a test can switch generation without
    // rebuilding the bag.
    for (auto [name, clsid] : {std::pair{u"MS_IXpsRasterizationFactory", CLSID_XpsRasterizationFactory},
                               std::pair{u"MS_IXpsRasterizationFactory2", CLSID_XpsRasterizationFactory2}}) {
      CComPtr<IUnknown> factory;
      ASSERT_EQ(
          CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&factory)),
          S_OK);
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_UNKNOWN;
      // The variant borrows the pointer that `factory` owns, and so it is not cleared afterwards.
      // A VariantClear here would release the reference a second time when `factory` goes out of
      // scope.
      v.punkVal = factory;
      ASSERT_EQ(bag->AddProperty(name, &v), S_OK);
    }
  }
  void TearDown() override {
    // The version lives in the registry, outside the fixture, so a test that lowered it would
    // otherwise change the generation for the tests after it.
    SetOsVersion(0, 0);
    // Interface pointers have to be released while COM is still initialised, hence before
    // CoUninitialize and not in the members' destructors.
    om.Release();
    opc.Release();
    bag.Release();
    CoUninitialize();
  }
  // 0 removes the version values again (the machine is then Windows 10).
  static void SetOsVersion(DWORD major, DWORD minor) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                              KEY_WRITE | KEY_READ, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (major) {
      RegSetValueExW(key, u"CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
      RegSetValueExW(key, u"CurrentMinorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), 4);
    } else {
      RegDeleteValueW(key, u"CurrentMajorVersionNumber");
      RegDeleteValueW(key, u"CurrentMinorVersionNumber");
    }
    RegCloseKey(key);
  }

  // Builds the pipeline's view of a page: the markup, plus its resource parts in the order given.
  // The order matters to tests that put a resource dictionary ahead of the fonts and images.
  CComPtr<IFixedPage> FixedPage(const std::string& markup, const std::vector<Part>& parts) {
    std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> related;
    for (const auto& p : parts) {
      CComPtr<IUnknown> part;
      part.Attach(
          xps::CreatePart(p.kind, win32::Utf8ToUtf16(p.name), p.contentType, xps::PartContent::FromBytes(p.bytes)));
      related.emplace_back(win32::Utf8ToUtf16(p.name), part);
    }
    CComPtr<IFixedPage> page;
    page.Attach(xps::CreateFixedPage(u"/Documents/1/Pages/1.fpage", xps::PartContent::FromBytes(markup), nullptr,
                                     std::move(related)));
    return page;
  }
  // Runs the real conversion from pipeline parts to an object-model page, so an unsupported part
  // throws its HRESULT from here, before anything is drawn.
  CComPtr<IXpsOMPage> OmPage(const std::string& fixture, const std::vector<Part>& parts = {}) {
    return CreatePageFromFixedPage(FixedPage(ReadTestFile(fixture), parts), om, opc);
  }
  // The service of one page, as the page rendering makes it.
  std::unique_ptr<XpsRasterizationService> Service() {
    auto service = std::make_unique<XpsRasterizationService>();
    service->LoadRasterizationFactory(bag);
    filter.secondGenerationRasterizer = service->SecondGeneration();
    return service;
  }
  // The three numbers are easily confused at the call sites: the short edge serves colour and
  // monochrome alike, followed by the long edge for colour and the long edge for monochrome. Tests
  // give the long edges different values to show which one a panel uses.
  static RendererJobSettings Settings(INT shortEdge, INT colorLong, INT monoLong) {
    RendererJobSettings s;
    s.shortEdgeDpi = shortEdge;
    s.colorLongEdgeDpi = colorLong;
    s.monochromeLongEdgeDpi = monoLong;
    return s;
  }
  // Pixel of a point of a portrait page given in page units.
  static unsigned Px(double units, double dpi) { return static_cast<unsigned>(units * dpi / 96); }

  CComPtr<IXpsOMObjectFactory> om;
  CComPtr<IOpcFactory> opc;
  CComPtr<IPrintPipelinePropertyBag> bag;
  MSRendererFilter filter;
};

// The long edges differ on purpose. The page is 204.16 x 324.16 units, so 300 DPI across gives 638
// pixels and the colour value of 600 gives 2026 down. Had the monochrome 300 been used, the height
// would be 1013.
TEST_F(Panels, YmcPanelIs24BitAtTheColourResolutionWithTheShapesInPlace) {
  auto service = Service();
  const PanelImage image =
      Decode(filter.RenderYmcPanel(*service, OmPage("portrait.fpage"), Settings(300, 600, 300), 0));
  EXPECT_EQ(image.png.width, 638u);
  EXPECT_EQ(image.png.height, 2026u);
  EXPECT_EQ(image.png.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(image.png.depth, 8);
  EXPECT_NEAR(image.dpiX(), 300, 0.5);
  EXPECT_NEAR(image.dpiY(), 600, 0.5);
  const unsigned y = Px(30, 600);
  EXPECT_EQ(image.At(Px(30, 300), y, 0), 0);    // black
  EXPECT_EQ(image.At(Px(80, 300), y, 0), 255);  // pure red
  EXPECT_EQ(image.At(Px(80, 300), y, 1), 0);
  EXPECT_EQ(image.At(Px(80, 300), y, 2), 0);
  EXPECT_EQ(image.At(Px(180, 300), y, 1), 255);  // white paper
}

TEST_F(Panels, PageWrittenByGhostscriptRenders) {
  // Ghostscript's xpswrite gives whole-unit page sizes: 204 x 324 units.
  auto service = Service();
  const PanelImage image =
      Decode(filter.RenderYmcPanel(*service, OmPage("ghostscript.fpage"), Settings(300, 300, 300), 0));
  // Sizes are cut to whole pixels: 204 x 300 / 96 = 637.5 gives 637, and 324 x 300 / 96 = 1012.5
  // gives 1012. Rounding up would give 638 and 1013, the size of the other fixtures.
  EXPECT_EQ(image.png.width, 637u);
  EXPECT_EQ(image.png.height, 1012u);
  EXPECT_EQ(image.At(Px(30, 300), Px(30, 300), 0), 0);
  EXPECT_EQ(image.At(Px(80, 300), Px(30, 300), 0), 255);
  EXPECT_EQ(image.At(Px(80, 300), Px(30, 300), 1), 0);
  EXPECT_EQ(image.At(Px(150, 300), Px(30, 300), 1), 255);
}

// Colour is at 300 and monochrome at 1200, so the height of 4052 (324.16 x 1200 / 96) proves that
// the monochrome value was taken. The landscape page is turned by 90 to bring its short edge onto
// x.
TEST_F(Panels, KPanelIsOneBitAtTheMonochromeResolution) {
  auto service = Service();
  const PanelImage image =
      Decode(filter.RenderKPanel(*service, OmPage("landscape.fpage"), Settings(300, 300, 1200), 90, 0));
  EXPECT_EQ(image.png.width, 638u);
  EXPECT_EQ(image.png.height, 4052u);
  EXPECT_EQ(image.png.depth, 1);
  EXPECT_NEAR(image.dpiX(), 300, 0.5);
  EXPECT_NEAR(image.dpiY(), 1200, 0.5);
  // Turned clockwise: the landscape page's top-left square is now at the top right.
  EXPECT_EQ(image.At(638 - 1 - Px(30, 300), Px(30, 1200)), 0);
  EXPECT_EQ(image.At(Px(30, 300), Px(30, 1200)), 255);
}

struct RotationCase {
  const char* fixture;
  SHORT rotation;
  double x, y;  // where the square's centre lands, in units of the upright 204.16 x 324.16 card
};

// Whatever the rotation, the panel comes out upright at 638 x 2026, and only the corner that holds
// the black square changes.
TEST_F(Panels, RotationsPutTheShortEdgeOnX) {
  const RotationCase cases[] = {
      {"portrait.fpage", 0, 30, 30},
      {"portrait.fpage", 180, 204.16 - 30, 324.16 - 30},
      {"landscape.fpage", 90, 204.16 - 30, 30},
      {"landscape.fpage", 270, 30, 324.16 - 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    auto service = Service();
    const PanelImage image =
        Decode(filter.RenderKPanel(*service, OmPage(c.fixture), Settings(300, 300, 600), c.rotation, 0));
    EXPECT_EQ(image.png.width, 638u);
    EXPECT_EQ(image.png.height, 2026u);
    EXPECT_EQ(image.At(Px(c.x, 300), Px(c.y, 600)), 0);
    // The point mirrored through the centre must be white. Without this check a panel that is
    // black all over, or one with the square in two corners, would pass.
    EXPECT_EQ(image.At(Px(204.16 - c.x, 300), Px(324.16 - c.y, 600)), 255);
  }
}

// The older rasterizer draws with one DPI for both directions. At the long edge's 1200 the page is
// 2552 pixels wide, and halving that gives the 1276 wanted for 600 DPI, while the height of 4052
// stays.
TEST_F(Panels, FirstGenerationDrawsAtTheLongEdgeAndHalvesTheWidth) {
  SetOsVersion(6, 1);
  auto service = Service();
  // Stops the test if lowering the version had no effect, as the sizes below would then come from
  // the newer rasterizer and prove nothing.
  ASSERT_FALSE(filter.secondGenerationRasterizer);
  const PanelImage image =
      Decode(filter.RenderKPanel(*service, OmPage("portrait.fpage"), Settings(600, 600, 1200), 0, 0));
  EXPECT_EQ(image.png.width, 1276u);
  EXPECT_EQ(image.png.height, 4052u);
  EXPECT_EQ(image.png.depth, 1);
  EXPECT_NEAR(image.dpiX(), 600, 0.5);
  EXPECT_NEAR(image.dpiY(), 1200, 0.5);
  EXPECT_EQ(image.At(Px(30, 600), Px(30, 1200)), 0);
  EXPECT_EQ(image.At(Px(180, 600), Px(30, 1200)), 255);

  // The retransfer dither keeps the monochrome DPI in both directions.
  const PanelImage dither =
      Decode(filter.RenderRetransferDitherPanel(*service, OmPage("portrait.fpage"), Settings(300, 300, 600), 0));
  // The settings ask for 300 on the short edge, yet the width is 1276 and not 638: on this
  // generation the dither panel keeps 600 both ways.
  EXPECT_EQ(dither.png.width, 1276u);
  EXPECT_EQ(dither.png.height, 2026u);
  EXPECT_EQ(dither.png.depth, 8);
  EXPECT_EQ(dither.png.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(dither.At(Px(30, 600), Px(30, 600)), 0);
  // 0.299 x 255 = 76.2, stored as 76.
  EXPECT_EQ(dither.At(Px(80, 600), Px(30, 600)), 76);  // pure red as BT.601 gray
}

// The gray-black option changes the depth from 1 to 8 bits but not the decision per pixel: gray 6
// still goes to K and gray 7 does not, and the 8-bit panel holds nothing but 0 and 255.
TEST_F(Panels, ColorExtractThresholdAndGrayBlack) {
  for (bool grayBlack : {false, true}) {
    SCOPED_TRACE(grayBlack);
    filter.directToCardGrayBlack = grayBlack;
    auto service = Service();
    const PanelImage image =
        Decode(filter.RenderColorExtractPanel(*service, OmPage("portrait.fpage"), Settings(300, 300, 300), 0));
    EXPECT_EQ(image.png.depth, grayBlack ? 8 : 1);
    EXPECT_EQ(image.At(Px(30, 300), Px(130, 300)), 0);    // gray 6 goes to K
    EXPECT_EQ(image.At(Px(80, 300), Px(130, 300)), 255);  // gray 7 does not
    EXPECT_EQ(image.At(Px(30, 300), Px(30, 300)), 0);
    EXPECT_EQ(image.At(Px(80, 300), Px(30, 300)), 255);  // red is colour
    if (grayBlack) {
      EXPECT_EQ(image.Levels(), (std::set<int>{0, 255}));
    }
  }
}

// The sample at 30 units lies 7.9 mm from both edges, inside a 20 x 20 mm rectangle, so the black
// square is painted over there. With a width or height of 0 the square must survive. The K panel
// and the K extracted from colour are both checked.
TEST_F(Panels, KPreventionRectanglePaintsWhiteOnlyWhenItHasAnArea) {
  // The black square spans 10..50 units, about 2.6..13.2 mm.
  struct Case {
    KPreventionRectangle rectangle;
    int expected;
  } cases[] = {{{0, 0, 20, 20}, 255}, {{0, 0, 0, 20}, 0}, {{0, 0, 20, 0}, 0}};
  for (const auto& c : cases) {
    filter.kPreventionRectangle = c.rectangle;
    auto service = Service();
    const PanelImage k = Decode(filter.RenderKPanel(*service, OmPage("portrait.fpage"), Settings(300, 300, 300), 0, 0));
    EXPECT_EQ(k.At(Px(30, 300), Px(30, 300)), c.expected);
    const PanelImage extract =
        Decode(filter.RenderColorExtractPanel(*service, OmPage("portrait.fpage"), Settings(300, 300, 300), 0));
    EXPECT_EQ(extract.At(Px(30, 300), Px(30, 300)), c.expected);
  }
}

// UV ink is asked for by one exact gray value. The neighbours 216 and 218 stay white, and so does
// black, which shows that this is a test for equality and not a threshold.
TEST_F(Panels, UvPanelPrintsExactlyGray217) {
  auto service = Service();
  const PanelImage image = Decode(RenderUvPanel(*service, OmPage("portrait.fpage"), 0, 300, 600));
  EXPECT_EQ(image.png.depth, 1);
  EXPECT_EQ(image.png.width, 638u);
  EXPECT_EQ(image.png.height, 2026u);
  EXPECT_EQ(image.At(Px(30, 300), Px(80, 600)), 0);     // 217
  EXPECT_EQ(image.At(Px(80, 300), Px(80, 600)), 255);   // 216
  EXPECT_EQ(image.At(Px(130, 300), Px(80, 600)), 255);  // 218
  EXPECT_EQ(image.At(Px(30, 300), Px(30, 600)), 255);   // black is not UV
}

// A UV page as the page rendering takes it: at the luster pair on both "YMCKLKT98ni" ribbons
// (0x01450001 and 0x11450001), at the fluorescent pair on any other ribbon.
TEST_F(Panels, UvPageTakesTheLusterPairOnBothLusterRibbonsAndTheFluorescentPairElsewhere) {
  // The queue the tickets are merged for (an earlier repetition may have installed it).
  spooler::PrinterRecord queue;
  // The queue is added once only, since the spooler store outlives a single test run within the
  // process.
  if (spooler::SpoolerStore::GetPrinter(u"Cards", queue) != ERROR_SUCCESS)
    ASSERT_EQ(spooler::InstallFakeQueue({u"Cards"}), ERROR_SUCCESS);
  const struct {
    // The last two cases each differ from the luster codes in one half of the number, so matching
    // just the upper or the lower half would be noticed.
    ULONG ribbon;
    double dpi;
  } cases[] = {{0x01450001, 600}, {0x11450001, 600}, {0x01010001, 300}, {0x11450002, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ribbon);
    MSRendererFilter renderer;
    renderer.propertyBag = bag;
    renderer.printJobId = 7;
    renderer.printerOptions.ribbonTypeCode = c.ribbon;
    // The two pairs get different resolutions, 600 and 300, so that the DPI of the finished PNG
    // tells which pair was chosen.
    renderer.printerOptions.lusterX = renderer.printerOptions.lusterY = 600;
    renderer.printerOptions.fluorescentX = renderer.printerOptions.fluorescentY = 300;
    CComPtr<IXMLDOMDocument2> document;
    ASSERT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
    CComPtr<IStream> userTicket;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &userTicket), S_OK);
    const std::string empty =
        "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
        "version=\"1\"/>";
    ASSERT_EQ(userTicket->Write(empty.data(), static_cast<ULONG>(empty.size()), nullptr), S_OK);
    FilterPrintTickets tickets(document, std::make_shared<PrintTicketApiSession>(u"Cards", nullptr), userTicket);
    tickets.propertyBag = bag;
    // The job's and the document's levels, as the job loop reads them before the pages.
    CComPtr<IFixedDocumentSequence> sequence;
    sequence.Attach(xps::CreateSequencePart(u"/s.fdseq", nullptr));
    // The levels are merged from the outside in: job first, then document, then the page inside
    // RenderFixedPage. The tickets object carries the state from one call to the next, so the
    // order has to stay.
    tickets.UpdateJobPrintTicket(sequence);
    CComPtr<IFixedDocument> fixedDocument;
    fixedDocument.Attach(xps::CreateDocumentPart(u"/Documents/1/d.fdoc", nullptr));
    tickets.UpdateDocumentPrintTicket(fixedDocument);
    CComPtr<IFixedPage> page;
    // The panel kind is part of the page's name. The markup is the same portrait page other tests
    // use, and it is the "UV" in the name that sends the result to frontImages.uv.
    page.Attach(xps::CreateFixedPage(u"/Documents/1/Pages/1.UV.0000.fpage",
                                     xps::PartContent::FromBytes(ReadTestFile("portrait.fpage")), nullptr, {}));
    renderer.RenderFixedPage(page, tickets, om, opc);
    ASSERT_FALSE(renderer.frontImages.uv.empty());
    const PanelImage image = Decode(renderer.frontImages.uv);
    EXPECT_NEAR(image.dpiX(), c.dpi, 0.5);
    EXPECT_NEAR(image.dpiY(), c.dpi, 0.5);
    // The card page's long edge, turned or not.
    EXPECT_EQ(std::max(image.png.width, image.png.height), static_cast<unsigned>(324.16 * c.dpi / 96));
    renderer.propertyBag.Release();
  }
}

// At rotation 90 the pair 600, 300 ends up as 300 across and 600 down, giving 638 x 2026. The UV
// test reaches the same size at rotation 0 with the pair 300, 600, so take care when copying
// arguments between the two.
TEST_F(Panels, TopcoatAndSpecialPanelsAreOneBitAtTheirPair) {
  auto service = Service();
  const PanelImage topcoat = Decode(RenderTopcoatPanel(*service, OmPage("landscape.fpage"), 90, 600, 300));
  EXPECT_EQ(topcoat.png.depth, 1);
  EXPECT_EQ(topcoat.png.width, 638u);
  EXPECT_EQ(topcoat.png.height, 2026u);
  EXPECT_EQ(topcoat.At(638 - 1 - Px(30, 300), Px(30, 600)), 0);
  // Both long edges are 300 here, yet the panel is 2026 high, which is 324.16 x 600 / 96. The
  // special panel thus uses the short edge's DPI in both directions.
  const PanelImage special =
      Decode(RenderSpecialPanel(*service, OmPage("portrait.fpage"), Settings(600, 300, 300), 0, u"Primer"));
  EXPECT_EQ(special.png.width, 1276u);
  EXPECT_EQ(special.png.height, 2026u);
  EXPECT_EQ(special.At(Px(30, 600), Px(30, 600)), 0);
  EXPECT_EQ(special.At(Px(80, 600), Px(30, 600)), 0);  // red is dark enough for one bit
}

// On the second generation the short edge keeps its own 300 DPI, so the width is 638 where the
// first generation gives 1276. Gray 217 must arrive unchanged, as this panel is not reduced to
// black and white.
TEST_F(Panels, RetransferDitherIsEightBitGray) {
  auto service = Service();
  const PanelImage image =
      Decode(filter.RenderRetransferDitherPanel(*service, OmPage("portrait.fpage"), Settings(300, 300, 600), 0));
  EXPECT_EQ(image.png.depth, 8);
  EXPECT_EQ(image.png.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(image.png.width, 638u);
  EXPECT_EQ(image.png.height, 2026u);
  EXPECT_EQ(image.At(Px(30, 300), Px(80, 600)), 217);
}

// The fine panel is not dithered anew at its own resolution. It repeats each pixel of the 300 DPI
// dither 2 times across (600 / 300) and 4 times down (1200 / 300), so the printed dots keep their
// size.
TEST_F(Panels, DitherAt600By1200MakesEachDitheredPixelA2By4Block) {
  auto service = Service();
  const PanelImage fine =
      Decode(filter.RenderDitherPanel(*service, OmPage("portrait.fpage"), Settings(600, 300, 1200), 0));
  const PanelImage base =
      Decode(filter.RenderDitherPanel(*service, OmPage("portrait.fpage"), Settings(300, 300, 300), 0));
  EXPECT_EQ(fine.png.depth, 1);
  EXPECT_NEAR(fine.dpiX(), 600, 0.5);
  EXPECT_NEAR(fine.dpiY(), 1200, 0.5);
  // The sizes are fatal checks because the loop below indexes the base panel with x / 2 and y / 4.
  // Fine pixel 1275, 4051 maps to base pixel 637, 1012, the last one there is.
  ASSERT_EQ(base.png.width, 638u);
  ASSERT_EQ(base.png.height, 1013u);
  ASSERT_EQ(fine.png.width, 2 * base.png.width);
  ASSERT_EQ(fine.png.height, 4 * base.png.height);
  // Every pixel of the 600 x 1200 panel is the 300-DPI dither's pixel of its block.
  unsigned black = 0;
  for (unsigned y = 0; y < fine.png.height; ++y)
    for (unsigned x = 0; x < fine.png.width; ++x) {
      const int expected = base.At(x / 2, y / 4);
      // Stops at the first difference. The panel has over five million pixels, and one report for
      // each wrong one would swamp the log.
      if (fine.At(x, y) != expected) {
        ADD_FAILURE() << "pixel " << x << ", " << y << " differs from its block";
        return;
      }
      black += expected == 0;
    }
  // Two blank panels would match block by block too, so at least one pixel has to be black.
  EXPECT_GT(black, 0u);
}

// A resolution that cannot be drawn must end in E_INVALIDARG and leave an error in the trace. The
// third case is positive, but the first generation cannot get a 600 DPI short edge from a 300 DPI
// long edge by a whole divisor.
TEST_F(Panels, DpiThatIsNotPositiveRefusesThePage) {
  struct Case {
    RendererJobSettings settings;
    bool secondGeneration;
  } cases[] = {
      {Settings(0, 300, 300), true},
      {Settings(300, -5, -5), true},
      {Settings(600, 300, 300), false},  // first generation: no whole ratio
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.shortEdgeDpi);
    // The version has to be lowered before Service() reads it, and it is put back at the end of
    // each pass so that the next case starts from the default.
    if (!c.secondGeneration) SetOsVersion(6, 1);
    auto service = Service();
    trace::TraceCapture capture;
    try {
      filter.RenderYmcPanel(*service, OmPage("portrait.fpage"), c.settings, 0);
      ADD_FAILURE() << "no failure";
    } catch (HRESULT hr) {
      EXPECT_EQ(hr, E_INVALIDARG);
    }
    EXPECT_TRUE(capture.HasError());
    SetOsVersion(0, 0);
  }
  EXPECT_THROW(RenderUvPanel(*Service(), OmPage("portrait.fpage"), 0, 0, 300), HRESULT);
  EXPECT_THROW(RenderTopcoatPanel(*Service(), OmPage("portrait.fpage"), 0, 300, -1), HRESULT);
}

// The same three settings that the first generation refuses are valid here, because this
// generation draws each direction at its own DPI: 1276 across at 600 and 1013 down at 300.
TEST_F(Panels, SecondGenerationDrawsALongEdgeBelowTheShortEdge) {
  auto service = Service();
  const PanelImage image =
      Decode(filter.RenderYmcPanel(*service, OmPage("portrait.fpage"), Settings(600, 300, 300), 0));
  EXPECT_EQ(image.png.width, 1276u);
  EXPECT_EQ(image.png.height, 1013u);
}

// Draws one page that uses a dictionary brush, three image formats and three fonts, then samples
// the colour where each should appear. Any part that was lost or attached to the wrong name shows
// up as a wrong sample.
TEST_F(Panels, ImagesFontsAndDictionaryReachTheRaster) {
  const std::string f0 = "/Documents/1/Resources/Fonts/0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0.odttf";
  const std::string f1 = "/Documents/1/Resources/Fonts/1B1C2D3E-4F50-6172-8394-A5B6C7D8E9F1.ttf";
  const std::string f2 = "/Documents/1/Resources/Fonts/2B1C2D3E-4F50-6172-8394-A5B6C7D8E9F2.odttf";
  const std::string obfuscated = "application/vnd.ms-package.obfuscated-opentype";
  const std::vector<Part> parts = {
      // The dictionary comes first; it is built after the walk.
      {xps::PartKind::ResourceDictionary, "/Documents/1/Resources/card.dict",
       "application/vnd.ms-package.xps-resourcedictionary+xml", ReadTestFile("card.dict")},
      {xps::PartKind::Font, f0, obfuscated,
       imaging::test::ObfuscateFont(imaging::test::MakeBoxFont({0, 0, 500, 800}), f0)},
      {xps::PartKind::Font, f1, obfuscated,
       imaging::test::ObfuscateFont(imaging::test::MakeBoxFont({500, 0, 1000, 800}, 0x0004), f1)},
      {xps::PartKind::Font, f2, "application/vnd.ms-opentype", imaging::test::MakeBoxFont({0, 0, 1000, 800})},
      {xps::PartKind::Image, "/Documents/1/Resources/red.png", "IMAGE/PNG", Png(255, 0, 0)},
      {xps::PartKind::Image, "/Documents/1/Resources/blue.jpg", "image/jpeg", Jpeg(8, 0, 0, 255)},
      {xps::PartKind::Image, "/Documents/1/Resources/green.tif", "image/tiff", Tiff(0, 255, 0)},
      {xps::PartKind::PrintTicket, "/Documents/1/Metadata/Page1_PT.xml", "application/vnd.ms-printing.printticket+xml",
       "<x/>"},
  };
  auto service = Service();
  // The capture starts before the page is converted, so the final check covers conversion and
  // drawing. The print ticket among the parts is no drawing resource and must not cause an error
  // either.
  trace::TraceCapture capture;
  const PanelImage image =
      Decode(filter.RenderYmcPanel(*service, OmPage("resources.fpage", parts), Settings(300, 300, 300), 0));
  auto rgb = [&](double x, double y) {
    return std::vector<int>{image.At(Px(x, 300), Px(y, 300), 0), image.At(Px(x, 300), Px(y, 300), 1),
                            image.At(Px(x, 300), Px(y, 300), 2)};
  };
  EXPECT_EQ(rgb(30, 30), (std::vector<int>{0, 0, 0}));    // dictionary brush
  EXPECT_EQ(rgb(80, 30), (std::vector<int>{255, 0, 0}));  // PNG
  EXPECT_NEAR(rgb(130, 30)[2], 255, 2);                   // JPEG
  EXPECT_LT(rgb(130, 30)[0], 3);
  EXPECT_EQ(rgb(180, 30), (std::vector<int>{0, 255, 0}));  // TIFF
  // Glyph boxes: left half, right half, full em; each 40 units wide from x 10, 32 high.
  EXPECT_EQ(rgb(15, 90)[0], 0);
  EXPECT_EQ(rgb(45, 90)[0], 255);
  EXPECT_EQ(rgb(15, 140)[0], 255);
  EXPECT_EQ(rgb(45, 140)[0], 0);
  EXPECT_EQ(rgb(15, 190)[0], 0);
  EXPECT_EQ(rgb(45, 190)[0], 0);
  EXPECT_FALSE(capture.HasError());
}

// The bytes are a valid PNG and only the declared type is wrong, so the refusal rests on the type
// alone. It comes from the conversion, which is why no service is needed.
TEST_F(Panels, ImageTypeOutsideTheTableIsRefused) {
  const std::vector<Part> parts = {
      {xps::PartKind::Image, "/Documents/1/Resources/red.png", "image/gif", Png(255, 0, 0)}};
  trace::TraceCapture capture;
  try {
    OmPage("resources.fpage", parts);
    ADD_FAILURE() << "no failure";
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, E_INVALIDARG);
  }
  EXPECT_TRUE(capture.HasError());
}

TEST_F(Panels, FontEmbeddingFollowsOptionsAndRestriction) {
  struct Case {
    EXpsFontOptions options;
    int restriction;
    XPS_FONT_EMBEDDING expected;
  } cases[] = {
      {Font_Normal, Xps_Restricted_Font_NoEmbedding, XPS_FONT_EMBEDDING_NORMAL},
      {Font_Obfusticate, Xps_Restricted_Font_Installable, XPS_FONT_EMBEDDING_OBFUSCATED},
      {Font_Obfusticate, Xps_Restricted_Font_Editable, XPS_FONT_EMBEDDING_OBFUSCATED},
      {Font_Obfusticate, Xps_Restricted_Font_PreviewPrint, XPS_FONT_EMBEDDING_RESTRICTED},
      {Font_Obfusticate, Xps_Restricted_Font_NoEmbedding, XPS_FONT_EMBEDDING_RESTRICTED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FontEmbeddingOf(c.options, static_cast<EXpsFontRestriction>(c.restriction)), c.expected) << c.restriction;
}

TEST_F(Panels, MixedModeAntialiasesOnlyText) {
  // Non-text aliased, text antialiased at 300 DPI: gray on the glyph's edges, none on the path's.
  const std::vector<Part> parts = {{xps::PartKind::Font, "/Documents/1/Resources/Fonts/box.ttf",
                                    "application/vnd.ms-opentype", imaging::test::MakeBoxFont({0, 0, 1000, 800})}};
  auto service = Service();
  CComPtr<IXpsOMPage> page = OmPage("text.fpage", parts);
  CComPtr<IWICBitmap> bitmap = service->RasterizePage(page, 300, 300, 638, 1013, XPSRAS_RENDERING_MODE_ALIASED,
                                                      XPSRAS_RENDERING_MODE_ANTIALIASED);
  // Counts the distinct levels between black and white in a band of columns, rows 20 to 99. It
  // copies one pixel at a time, so a 4-byte buffer and a stride of 4 are enough. The blue byte
  // stands for the gray level.
  auto grayIn = [&](UINT x0, UINT x1) {
    std::set<int> levels;
    for (UINT y = 20; y < 100; ++y) {
      for (UINT x = x0; x < x1; ++x) {
        BYTE bgra[4];
        WICRect r{static_cast<INT>(x), static_cast<INT>(y), 1, 1};
        bitmap->CopyPixels(&r, 4, 4, bgra);
        if (bgra[0] != 0 && bgra[0] != 255) levels.insert(bgra[0]);
      }
    }
    return levels.size();
  };
  // At 300 DPI the path covers pixels 32.2 to 157.2 and the glyph 313.4 to 376.9. Neither starts
  // on a whole pixel, so antialiasing would have to leave gray at the edges, and each range takes
  // in both edges of its shape.
  EXPECT_EQ(grayIn(20, 170), 0u);   // the path, 10.3..50.3 units
  EXPECT_GT(grayIn(300, 400), 0u);  // the glyph, 100.3..120.6 units
}

// Values outside a byte are pulled to the nearest end, 300 to 255 and -5 to 0, and a missing key
// gives 200.
TEST_F(Panels, OneBppThresholdFromTheSettingsFile) {
  struct Case {
    const char* value;
    INT expected;
  } cases[] = {{"300", 255}, {"-5", 0}, {nullptr, 200}};
  const std::u16string path = GetConfigFilePath(7);
  const std::filesystem::path local = win32::MapPath(path);
  std::filesystem::create_directories(local.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "missing");
    std::filesystem::remove(local);
    if (c.value)
      WriteIniString(path, u"Rasterization", u"1BppDitherThreshold", win32::Utf8ToUtf16(c.value));
    else
      WriteIniString(path, u"Rasterization", u"Other", u"1");
    XpsRasterizationService service;
    EXPECT_EQ(service.OneBppThreshold(), c.expected);
  }
}

// The pair belongs to the page before it is turned: at 90 degrees the long edge lies along x, so
// 300 x 1200 becomes 1200 x 300. At 180 degrees nothing is swapped.
TEST_F(Panels, MonochromeDpiPairAndPixelSizeFollowTheGeneration) {
  struct Case {
    bool secondGeneration;
    SHORT rotation;
    float dpiX, dpiY;
    UINT width, height;  // of the portrait page
  } cases[] = {
      {true, 0, 300, 1200, 638, 4052},
      {true, 180, 300, 1200, 638, 4052},
      {true, 90, 1200, 300, 2552, 1013},
      {false, 0, 1200, 300, 2552, 4052},
  };
  CComPtr<IXpsOMPage> page = OmPage("portrait.fpage");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    // The flag is set by hand, as these two calculations need neither a service nor a rasterizer.
    filter.secondGenerationRasterizer = c.secondGeneration;
    float dpiX = 0, dpiY = 0;
    filter.GetMonochromeDpiPair(Settings(300, 300, 1200), c.rotation, dpiX, dpiY);
    EXPECT_EQ(dpiX, c.dpiX);
    EXPECT_EQ(dpiY, c.dpiY);
    UINT width = 0, height = 0;
    filter.GetPagePixelSize(page, dpiX, dpiY, width, height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

// Uses an empty bag of its own instead of the fixture's, which SetUp has already filled with both
// factories.
TEST_F(Panels, MissingFactoryEndsTheJob) {
  CComPtr<IPrintPipelinePropertyBag> empty;
  empty.Attach(xps::CreatePropertyBag());
  XpsRasterizationService service;
  trace::TraceCapture capture;
  EXPECT_THROW(service.LoadRasterizationFactory(empty), HRESULT);
  EXPECT_TRUE(capture.HasError());
}

}  // namespace
