// Printer contexts and their document converter: a card drawn with GDI and GDI+ on a queue whose
// port is a file, the XPS package the spooler received kept there, opened and drawn again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "imaging/FontFiles.h"
#include "imaging/PngDecoder.h"
#include "imaging/XpsRasterization.h"
#include "imaging/gdiplus.h"
#include "imaging/wingdi.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/UserPrintTicket.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "ui/WinUser.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "xps/XpsObjectModel.h"
#include "xps/XpsPackage.h"

namespace {

constexpr char16_t kQueue[] = u"Card File";
constexpr char16_t kPort[] = u"C:\\Out\\card.xps";

// Liberation Sans (Arial) and Liberation Mono (Courier New): units per em, Windows ascent and
// descent, from the files of fonts-liberation.
constexpr double kSansAscent = 1854.0 / 2048, kMonoAscent = 1705.0 / 2048, kMonoCell = (1705.0 + 615.0) / 2048;

// readlink writes no terminating null, so its return value gives the length. The test font is
// looked for in this folder, and the function's address also serves to find the test's own module.
std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::filesystem::path(std::string(path, static_cast<std::size_t>(n))).parent_path().string() : ".";
}

// A landscape ISO ID-1 card at 300 DPI: 1011 by 638 device pixels.
DEVMODEW CardDevMode() {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmSpecVersion = DM_SPECVERSION;
  // SetDeviceSize ignores a size or resolution whose flag is missing here, even when the field is
  // filled in.
  dm.dmFields = DM_ORIENTATION | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION;
  dm.dmOrientation = DMORIENT_LANDSCAPE;
  // Width and length are those of the upright card; the landscape flag makes 856 the horizontal
  // side.
  dm.dmPaperWidth = 540;
  dm.dmPaperLength = 856;
  dm.dmPrintQuality = 300;
  dm.dmYResolution = 300;
  return dm;
}

using Attributes = std::map<std::string, std::string>;

// The attributes of every element of that name in the markup, in order.
std::vector<Attributes> ElementsOf(const std::string& markup, const std::string& name) {
  std::vector<Attributes> out;
  // The whitespace after the name keeps a search for FixedPage from matching FixedPage.Resources.
  // The lazy body leaves the closing slash out of the captured attributes.
  const std::regex element("<" + name + "\\s([^>]*?)/?>");
  const std::regex attribute("([A-Za-z:.]+)=\"([^\"]*)\"");
  for (auto e = std::sregex_iterator(markup.begin(), markup.end(), element); e != std::sregex_iterator(); ++e) {
    Attributes a;
    const std::string text = (*e)[1];
    for (auto m = std::sregex_iterator(text.begin(), text.end(), attribute); m != std::sregex_iterator(); ++m)
      a[(*m)[1]] = (*m)[2];
    out.push_back(a);
  }
  return out;
}

// Font files keep their Windows names in this encoding, so a face name can be searched for in the
// raw bytes: "A" becomes 00 41. It holds for ASCII only, where the high byte is zero.
std::string Utf16BigEndian(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, '\0') + c;
  return out;
}

// Gives each test COM, GDI+, one queue and a running spooler. A test draws through StartCard, ends
// the document and reads the result back through PrintedPackage and Part.
class PrinterDcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    ASSERT_EQ(spooler::InstallFakeQueue({kQueue, kPort, u"Orvanta", PRINTER_ATTRIBUTE_LOCAL, u"Local Port"}),
              ERROR_SUCCESS);
    ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::u16string(u"C:\\Out"))));
    ASSERT_EQ(imaging::InstallFontFile(ProgramFolder() + "/MagTrackJISOrvanta.ttf", u"MagTrackJISOrvanta.ttf",
                                       u"Mag Track JIS Orvanta"),
              ERROR_SUCCESS);
    // The filter pipeline's place: the package goes to the port as it was spooled.
    spooler::SpoolerService::SetXpsJobHandler([](const spooler::XpsJob& job, const spooler::PortWriter& write,
                                                 std::u16string&) -> DWORD {
      const std::string package = testsupport::ReadFileBytes(job.spoolFile);
      return write(reinterpret_cast<const BYTE*>(package.data()), package.size()) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    });
    spooler::SpoolerOptions options;
    options.serveSocket = false;
    ASSERT_EQ(spooler::SpoolerService::Start(options), ERROR_SUCCESS);
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the spooler stops before the handler it calls is
    // removed, and COM goes last.
    spooler::SpoolerService::Stop();
    spooler::SpoolerService::SetXpsJobHandler(nullptr);
    Gdiplus::GdiplusShutdown(gdiplus_);
    CoUninitialize();
  }

  // A memory context holding a DIB section of one colour (blue, green, red, unused).
  HDC SolidImage(int width, int height, DWORD bgrx, HBITMAP& bitmap) {
    BITMAPINFO info{};
    // The negative height makes the rows run top-down.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bitmap, nullptr);
    // At 32 bits a pixel the rows have no padding, so width * height values fill the bitmap
    // exactly.
    std::fill_n(static_cast<DWORD*>(bits), width * height, bgrx);
    HDC memory = CreateCompatibleDC(nullptr);
    SelectObject(memory, bitmap);
    // The caller owns both the context and the bitmap, and must delete the context first.
    return memory;
  }

  // A printer context on the card queue with a document of that name and its first page started;
  // null when a step failed.
  HDC StartCard(const char16_t* documentName) {
    const DEVMODEW card = CardDevMode();
    HDC dc = CreateDCW(nullptr, kQueue, nullptr, &card);
    DOCINFOW doc{sizeof(DOCINFOW), documentName, nullptr, nullptr, 0};
    // Each step needs the one before it, and the short circuit stops at the first that fails.
    // Callers must still test for null, since ADD_FAILURE does not end the test.
    if (!dc || StartDocW(dc, &doc) <= 0 || StartPage(dc) <= 0) {
      ADD_FAILURE() << "the card " << win32::Utf16ToUtf8(documentName) << " did not start";
      return nullptr;
    }
    return dc;
  }

  // The package the port's file holds once the queue is idle.
  std::shared_ptr<const xps::XpsPackage> PrintedPackage() {
    // The port's file is written by the queue's job, so it may be read only after the queue has
    // become idle.
    EXPECT_TRUE(spooler::SpoolerService::WaitForQueueIdle(kQueue, 30000));
    auto bytes = std::make_shared<const std::string>(testsupport::ReadFileBytes(win32::MapPath(std::u16string(kPort))));
    // Kept for a look at what the converter made.
    std::ofstream(testsupport::TestOutputFolder() + "/card.xps", std::ios::binary) << *bytes;
    std::shared_ptr<const xps::XpsPackage> package;
    std::string message;
    EXPECT_EQ(xps::OpenXpsPackage(bytes, {}, package, message), S_OK) << message;
    return package;
  }
  // A missing or unreadable part is recorded as a failure and comes back as empty text, so the
  // calling test goes on to its own comparisons.
  std::string Part(const xps::XpsPackage& package, const std::string& name) {
    const xps::PackagePart* part = package.FindPart(name);
    EXPECT_NE(part, nullptr) << name;
    std::string content, message;
    if (part) EXPECT_EQ(package.ReadPart(*part, content, message), S_OK) << message;
    return content;
  }

  // The token GdiplusStartup hands out; GdiplusShutdown needs the same one.
  ULONG_PTR gdiplus_ = 0;
};

// The expected sizes follow from tenths of a millimetre * DPI / 254, rounded: at 150 DPI, 856
// gives 505.5 and so 506, and 540 gives 318.9 and so 319.
TEST_F(PrinterDcTest, DeviceCapsComeFromTheDevModesFormOrientationAndResolution) {
  const DEVMODEW card = CardDevMode();
  DEVMODEW portrait = card;
  portrait.dmOrientation = DMORIENT_PORTRAIT;
  DEVMODEW lowResolution = card;
  lowResolution.dmPrintQuality = 150;
  lowResolution.dmYResolution = 150;
  struct Case {
    const char* name;
    const DEVMODEW* devmode;
    int width, height, dpi;
  } cases[] = {
      {"landscape", &card, 1011, 638, 300},
      {"portrait", &portrait, 638, 1011, 300},
      {"150 DPI", &lowResolution, 506, 319, 150},
  };
  for (const Case& c : cases) {
    HDC dc = CreateDCW(nullptr, kQueue, nullptr, c.devmode);
    ASSERT_NE(dc, nullptr) << c.name;
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), c.width) << c.name;
    // The physical size equals the printable one, so the page has no unprintable margin.
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), c.width) << c.name;
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), c.height) << c.name;
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), c.height) << c.name;
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.dpi) << c.name;
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.dpi) << c.name;
    EXPECT_TRUE(DeleteDC(dc));
  }
  // Without a devmode the queue's default one is used.
  HDC dc = CreateDCW(nullptr, kQueue, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  // The default devmode is the driver's choice, so only positive values can be asked for.
  EXPECT_GT(GetDeviceCaps(dc, HORZRES), 0);
  EXPECT_GT(GetDeviceCaps(dc, LOGPIXELSY), 0);
  EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(PrinterDcTest, CallsThatCannotWorkFailAsWindowsReportsThem) {
  // Cleared so that the error read below must come from CreateDCW.
  SetLastError(0);
  EXPECT_EQ(CreateDCW(nullptr, u"No Such Queue", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // The queue exists; the driver name alone makes the call fail, before the queue is opened.
  EXPECT_EQ(CreateDCW(u"WINSPOOL", kQueue, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HDC memory = CreateCompatibleDC(nullptr);
  DOCINFOW doc{sizeof(DOCINFOW), u"Card", nullptr, nullptr, 0};
  // The handle is live but carries no printer, and StartDocW reports that just like a dead handle.
  EXPECT_EQ(StartDocW(memory, &doc), SP_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Text on a memory context is refused by GDI with FALSE and by GDI+ with NotImplemented.
  EXPECT_FALSE(TextOutW(memory, 0, 0, u"text", 4));
  Gdiplus::Graphics onMemory(memory);
  Gdiplus::Font arial(u"Arial", 10);
  Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
  EXPECT_EQ(onMemory.DrawString(u"text", -1, &arial, Gdiplus::PointF(0, 0), &black), Gdiplus::NotImplemented);
  EXPECT_TRUE(DeleteDC(memory));

  const DEVMODEW card = CardDevMode();
  HDC dc = CreateDCW(nullptr, kQueue, nullptr, &card);
  ASSERT_NE(dc, nullptr);
  EXPECT_LE(StartPage(dc), 0);  // no document
  DOCINFOW unnamed{sizeof(DOCINFOW), nullptr, nullptr, nullptr, 0};
  // A document must have a name, though the other strings may be null.
  EXPECT_EQ(StartDocW(dc, &unnamed), SP_ERROR);
  ASSERT_GT(StartDocW(dc, &doc), 0);
  EXPECT_EQ(StartDocW(dc, &doc), SP_ERROR);  // one document at a time
  // The document is open but no page is, so there is nothing to draw on or to end.
  EXPECT_FALSE(TextOutW(dc, 0, 0, u"outside a page", 14));
  EXPECT_EQ(EndPage(dc), SP_ERROR);
  Gdiplus::Graphics graphics(dc);
  EXPECT_EQ(graphics.SetPageUnit(Gdiplus::UnitPixel), Gdiplus::Ok);
  // The unit is set before Save and the hint after it, so Restore must keep the first and undo the
  // second.
  const Gdiplus::GraphicsState state = graphics.Save();
  EXPECT_EQ(graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias), Gdiplus::Ok);
  EXPECT_EQ(graphics.Restore(state), Gdiplus::Ok);
  EXPECT_EQ(graphics.GetTextRenderingHint(), Gdiplus::TextRenderingHintSystemDefault);
  EXPECT_EQ(graphics.GetPageUnit(), Gdiplus::UnitPixel);
  // A saved state can be restored once; the first Restore used it up.
  EXPECT_EQ(graphics.Restore(state), Gdiplus::InvalidParameter);
  Gdiplus::RectF clip;
  EXPECT_EQ(graphics.GetVisibleClipBounds(&clip), Gdiplus::Ok);
  // With pixels as the page unit, the clip is the whole landscape card.
  EXPECT_EQ(clip.Width, 1011);
  EXPECT_EQ(clip.Height, 638);
  EXPECT_EQ(AbortDoc(dc), 1);
  // The first call closed the document, so the second has none to abort.
  EXPECT_EQ(AbortDoc(dc), SP_ERROR);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Draws two pages, then checks the spooled package in three ways: by its markup, by the fonts and
// images it holds, and by rasterizing page 1 and probing pixels.
TEST_F(PrinterDcTest, EndDocSpoolsThePagesAsAnXpsPackageOfGlyphsFontsAndImages) {
  const std::string ticket =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket version=\"1\" "
      "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"/>";
  // Set before printing, so that the ticket found in the package can be compared with this text as
  // a whole.
  ASSERT_EQ(spooler::SetUserDefaultPrintTicket(kQueue, spooler::CurrentUserName(), ticket), ERROR_SUCCESS);
  HDC dc = StartCard(u"Orvanta Test Card");
  ASSERT_NE(dc, nullptr);

  HBITMAP red = nullptr, blue = nullptr;
  // The lowest byte is blue, so 0x00FF0000 is red and 0x000000FF is blue.
  HDC redSource = SolidImage(40, 30, 0x00FF0000, red);
  HDC blueSource = SolidImage(20, 10, 0x000000FF, blue);
  EXPECT_TRUE(BitBlt(dc, 100, 50, 40, 30, redSource, 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(dc, 600, 400, 20, 10, blueSource, 0, 0, SRCCOPY));

  // White escape text in the stock fixed font, then text in the installed stand-in face.
  HGDIOBJ before = SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
  ASSERT_NE(before, nullptr);
  // Both setters return the value they replace, which shows what a new context starts with: black
  // text on an opaque background.
  EXPECT_EQ(SetTextColor(dc, RGB(255, 255, 255)), 0u);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_TRUE(TextOutW(dc, 0, 100, u"~1%ABC?", 7));
  LOGFONTW magnetic{};
  // A positive height asks for the cell height and not the em, so the resulting em depends on the
  // font's own metrics. That is why the em and baseline of this text are not checked below.
  magnetic.lfHeight = 20;
  std::u16string face = u"Mag Track JIS Orvanta";
  // The terminating null comes from the zeroed structure; the 21 characters fit the 32 of
  // lfFaceName.
  std::copy(face.begin(), face.end(), magnetic.lfFaceName);
  HFONT track = CreateFontIndirectW(&magnetic);
  ASSERT_NE(track, nullptr);
  SelectObject(dc, track);
  EXPECT_TRUE(TextOutW(dc, 0, 200, u"0123", 4));
  // The font must leave the context before it is deleted. It goes while the page is still open, so
  // the recorded text has to print without its handle.
  EXPECT_EQ(SelectObject(dc, before), track);
  EXPECT_TRUE(DeleteObject(track));

  {
    // The enclosing block destroys the Graphics before EndPage closes the page it draws on.
    Gdiplus::Graphics graphics(dc);
    ASSERT_EQ(graphics.GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias), Gdiplus::Ok);
    EXPECT_EQ(graphics.SetPageUnit(Gdiplus::UnitPixel), Gdiplus::Ok);
    Gdiplus::FontFamily arial(u"Arial");
    // The size is in points whatever the page unit is: 16 * 300 / 72 = 66.7 pixels, while the
    // position passed to DrawString is in pixels.
    Gdiplus::Font font(&arial, 16, Gdiplus::FontStyleRegular);
    Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
    EXPECT_EQ(graphics.DrawString(u"Our", -1, &font, Gdiplus::PointF(236, 300), &black), Gdiplus::Ok);
    Gdiplus::RectF box;
    EXPECT_EQ(graphics.MeasureString(u"Our", -1, &font, Gdiplus::RectF(0, 0, 1011, 638), &box), Gdiplus::Ok);
    EXPECT_GT(box.Width, 0);
    EXPECT_GT(box.Height, 66.0);  // one line of a 16 pt font at 300 DPI (66.7 pixels to the em)
  }
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(StartPage(dc), 0);
  {
    Gdiplus::Graphics graphics(dc);
    Gdiplus::Font font(u"Courier New", 9, Gdiplus::FontStyleBold);
    Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
    EXPECT_EQ(graphics.DrawString(u"AB\nCD", -1, &font, Gdiplus::PointF(37, 135), &black), Gdiplus::Ok);
  }
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  // The contexts go first, because a bitmap still selected into one cannot be deleted.
  DeleteDC(redSource);
  DeleteDC(blueSource);
  DeleteObject(red);
  DeleteObject(blue);

  auto package = PrintedPackage();
  ASSERT_TRUE(package);
  ASSERT_EQ(package->Structure().documents.size(), 1u);
  const auto& pages = package->Structure().documents[0].pages;
  ASSERT_EQ(pages.size(), 2u);
  // The job's ticket rides on the sequence.
  ASSERT_FALSE(package->Structure().sequenceTicket.empty());
  EXPECT_EQ(Part(*package, package->Structure().sequenceTicket), ticket);

  // Page 1: the device size in 1/96 inch, the images and the three texts.
  const std::string markup = Part(*package, pages[0].name);
  const auto fixedPage = ElementsOf(markup, "FixedPage");
  ASSERT_EQ(fixedPage.size(), 1u);
  // XPS measures in 1/96 inch: 1011 * 96 / 300 = 323.52, and 638 * 96 / 300 = 204.16.
  EXPECT_EQ(fixedPage[0].at("Width"), "323.52");
  EXPECT_EQ(fixedPage[0].at("Height"), "204.16");
  const auto glyphs = ElementsOf(markup, "Glyphs");
  ASSERT_EQ(glyphs.size(), 3u);
  const double toPage = 96.0 / 300;
  // Lengths are in device pixels, and -1 marks a value that is not checked. The drawing calls give
  // the top of the text while Glyphs gives its baseline, so the ascent is added. The 16 pixel cell
  // of the fixed font makes an em of 16 / 1.1328 = 14.12 and an ascent of 11.76, hence a baseline
  // at 111.76.
  struct Expected {
    const char* text;
    double x, baseline, em;
    const char* fill;
    const char* faceInFont;
  } expected[] = {
      {"~1%ABC?", 0, 100 + 16 / kMonoCell * kMonoAscent, 16 / kMonoCell, "#FFFFFFFF", "Liberation Mono"},
      {"0123", 0, -1, -1, "#FFFFFFFF", "Mag Track JIS Orvanta"},
      {"Our", 236, 300 + 16 * 300 / 72.0 * kSansAscent, 16 * 300 / 72.0, "#FF000000", "Liberation Sans"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const Expected& e = expected[i];
    const Attributes& g = glyphs[i];
    EXPECT_EQ(g.at("UnicodeString"), e.text);
    EXPECT_EQ(g.at("Fill"), e.fill) << e.text;
    // The tolerance leaves room for the decimals the markup is rounded to.
    EXPECT_NEAR(std::stod(g.at("OriginX")), e.x * toPage, 0.001) << e.text;
    if (e.baseline >= 0) EXPECT_NEAR(std::stod(g.at("OriginY")), e.baseline * toPage, 0.001) << e.text;
    if (e.em >= 0) EXPECT_NEAR(std::stod(g.at("FontRenderingEmSize")), e.em * toPage, 0.001) << e.text;
    const std::string font = Part(*package, g.at("FontUri"));
    // The fonts are asked for by their Windows names, so finding the Liberation name in the
    // embedded file shows which face really stood in.
    EXPECT_NE(font.find(Utf16BigEndian(e.faceInFont)), std::string::npos) << e.text << " in " << g.at("FontUri");
  }
  const auto brushes = ElementsOf(markup, "ImageBrush");
  ASSERT_EQ(brushes.size(), 2u);
  // Device pixels * 0.32: the red image at 100, 50 with 40 x 30 pixels becomes 32, 16 and 12.8 x
  // 9.6.
  EXPECT_EQ(brushes[0].at("Viewport"), "32,16,12.8,9.6");
  EXPECT_EQ(brushes[1].at("Viewport"), "192,128,6.4,3.2");
  struct Image {
    LONG width, height;
    BYTE blue, red;
  } images[] = {{40, 30, 0, 255}, {20, 10, 255, 0}};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string png = Part(*package, brushes[i].at("ImageSource"));
    imaging::DecodedImage decoded;
    std::string error;
    ASSERT_TRUE(imaging::DecodePng(reinterpret_cast<const BYTE*>(png.data()), png.size(), decoded, error)) << error;
    EXPECT_EQ(decoded.width, images[i].width);
    EXPECT_EQ(decoded.height, images[i].height);
    // Each source has a single colour, so the first pixel is enough; its bytes are blue, green,
    // red, alpha.
    EXPECT_EQ(decoded.pixels[0], images[i].blue);
    EXPECT_EQ(decoded.pixels[2], images[i].red);
  }

  // Page 2: one run per line, the second a line's spacing below the first.
  const auto lines = ElementsOf(Part(*package, pages[1].name), "Glyphs");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("UnicodeString"), "AB");
  EXPECT_EQ(lines[1].at("UnicodeString"), "CD");
  // 37 * 0.32 = 11.84, the left edge given to DrawString.
  EXPECT_NEAR(std::stod(lines[0].at("OriginX")), 37 * toPage, 0.001);
  // The lines must lie more than one em apart: 9 pt is 37.5 pixels, or 12 units on the page.
  EXPECT_GT(std::stod(lines[1].at("OriginY")), std::stod(lines[0].at("OriginY")) + 9 * 300 / 72.0 * toPage);

  // Drawn again from the package: the images where they were drawn, the page white elsewhere.
  imaging::RegisterXpsRasterizationClasses();
  CComPtr<IXpsOMObjectFactory> om;
  CComPtr<IOpcFactory> opc;
  CComPtr<IXpsRasterizationFactory2> factory;
  // The rasterization classes have to be registered, as done above, before their factory can be
  // created here.
  ASSERT_EQ(CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&om)), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&opc)), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_XpsRasterizationFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
            S_OK);
  auto stream = [](const std::string& bytes) {
    CComPtr<IStream> s;
    // TRUE makes the stream own its memory and free it on the last release.
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    // Writing leaves the position at the end, where a reader would get no bytes.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
  };
  auto uri = [&](const std::string& name) {
    CComPtr<IOpcPartUri> u;
    opc->CreatePartUri(win32::Utf8ToUtf16(name).c_str(), &u);
    return u;
  };
  // Filled before the page is created, because the page's markup refers to its fonts and images by
  // part name and the object model looks them up here.
  CComPtr<IXpsOMPartResources> resources;
  ASSERT_EQ(om->CreatePartResources(&resources), S_OK);
  CComPtr<IXpsOMFontResourceCollection> fonts;
  CComPtr<IXpsOMImageResourceCollection> imageResources;
  resources->GetFontResources(&fonts);
  resources->GetImageResources(&imageResources);
  // Only fonts and images are collected; related parts of other kinds are passed over.
  for (const xps::RelatedPart& related : pages[0].related) {
    if (related.kind == xps::PartKind::Font) {
      CComPtr<IXpsOMFontResource> font;
      ASSERT_EQ(om->CreateFontResource(stream(Part(*package, related.name)), XPS_FONT_EMBEDDING_NORMAL,
                                       uri(related.name), FALSE, &font),
                S_OK);
      fonts->Append(font);
    } else if (related.kind == xps::PartKind::Image) {
      CComPtr<IXpsOMImageResource> image;
      ASSERT_EQ(
          om->CreateImageResource(stream(Part(*package, related.name)), XPS_IMAGE_TYPE_PNG, uri(related.name), &image),
          S_OK);
      imageResources->Append(image);
    }
  }
  CComPtr<IXpsOMPage> page;
  ASSERT_EQ(om->CreatePageFromStream(stream(markup), uri(pages[0].name), resources, FALSE, &page), S_OK);
  CComPtr<IXpsRasterizer> rasterizer;
  // Rendering at the printer's 300 DPI makes one bitmap pixel match one device pixel, so the
  // probes can use the drawing coordinates. Aliased mode keeps the edges free of blended colours.
  ASSERT_EQ(
      factory->CreateRasterizer(page, 300, 300, XPSRAS_RENDERING_MODE_ALIASED, XPSRAS_RENDERING_MODE_ALIASED,
                                XPSRAS_PIXEL_FORMAT_32BPP_PBGRA_UINT_SRGB, XPSRAS_BACKGROUND_COLOR_OPAQUE, &rasterizer),
      S_OK);
  CComPtr<IWICBitmap> bitmap;
  ASSERT_EQ(rasterizer->RasterizeRect(0, 0, 1011, 638, nullptr, &bitmap), S_OK);
  // The red image covers x 100 to 139 and y 50 to 79, the blue one x 600 to 619 and y 400 to 409.
  // The third probe is on empty paper, and the last lies one column left of the red image to catch
  // a shift.
  struct Probe {
    INT x, y;
    BYTE blue, green, red;
  } probes[] = {{120, 65, 0, 0, 255}, {610, 405, 255, 0, 0}, {900, 50, 255, 255, 255}, {99, 65, 255, 255, 255}};
  for (const Probe& p : probes) {
    // One pixel at a time: a stride of 4 bytes and a buffer of 4.
    WICRect rect{p.x, p.y, 1, 1};
    BYTE pixel[4] = {};
    ASSERT_EQ(bitmap->CopyPixels(&rect, 4, 4, pixel), S_OK);
    EXPECT_EQ(pixel[0], p.blue) << p.x << "," << p.y;
    EXPECT_EQ(pixel[1], p.green) << p.x << "," << p.y;
    EXPECT_EQ(pixel[2], p.red) << p.x << "," << p.y;
  }
}

TEST_F(PrinterDcTest, AModulesBitmapIsPrintedAtItsOwnSizeAndAMissingOneDoesNotLoad) {
  // The address of a function in this test finds the module whose resources hold the bitmap.
  const HINSTANCE module = win32::ModuleFromAddress(reinterpret_cast<const void*>(&ProgramFolder));
  // Zero width and height without LR_DEFAULTSIZE keep the resource's own size.
  auto bitmap =
      static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(180), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(LoadImageW(module, MAKEINTRESOURCEW(182), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
  HDC memory = CreateCompatibleDC(nullptr);
  // Kept so that the bitmap can be taken out of the context again before it is deleted.
  HGDIOBJ stock = SelectObject(memory, bitmap);
  HDC dc = StartCard(u"Logo");
  ASSERT_NE(dc, nullptr);
  EXPECT_TRUE(BitBlt(dc, 27, 300, 3, 2, memory, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(dc, 27, 300, 3, 2, memory, 0, 0, 0x00EE0086));  // SRCPAINT: not offered
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  SelectObject(memory, stock);
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_TRUE(DeleteObject(bitmap));

  auto package = PrintedPackage();
  ASSERT_TRUE(package);
  const auto& page = package->Structure().documents.at(0).pages.at(0);
  const auto brushes = ElementsOf(Part(*package, page.name), "ImageBrush");
  ASSERT_EQ(brushes.size(), 1u);
  // The viewbox counts source pixels and the viewport page units: 27 * 0.32 = 8.64, 300 * 0.32 =
  // 96, and 3 x 2 pixels become 0.96 x 0.64.
  EXPECT_EQ(brushes[0].at("Viewbox"), "0,0,3,2");
  EXPECT_EQ(brushes[0].at("Viewport"), "8.64,96,0.96,0.64");
  const std::string png = Part(*package, brushes[0].at("ImageSource"));
  imaging::DecodedImage decoded;
  std::string error;
  ASSERT_TRUE(imaging::DecodePng(reinterpret_cast<const BYTE*>(png.data()), png.size(), decoded, error)) << error;
  // The stored image keeps its 3 x 2 pixels; only the viewport gives its size on paper.
  EXPECT_EQ(decoded.width, 3);
  EXPECT_EQ(decoded.height, 2);
}

// Each case draws text first, so there is something that could be printed, and then must leave
// neither a job nor a file at the port.
TEST_F(PrinterDcTest, ADocumentNotEndedWholeSubmitsNothing) {
  enum class Ending { Abort, PageLeftOpen, QueueDeleted };
  struct Case {
    const char* name;
    Ending ending;
  } cases[] = {
      {"AbortDoc", Ending::Abort},
      {"a page never ended", Ending::PageLeftOpen},
      {"the queue deleted between StartDoc and EndDoc", Ending::QueueDeleted},  // last: the queue goes
  };
  for (const Case& c : cases) {
    HDC dc = StartCard(u"Orvanta Sample Card");
    ASSERT_NE(dc, nullptr) << c.name;
    EXPECT_TRUE(TextOutW(dc, 0, 100, u"~TR% 0.0 0.0 85.6 13.2?", 23)) << c.name;
    switch (c.ending) {
      case Ending::Abort:
        EXPECT_GT(EndPage(dc), 0);
        EXPECT_GT(AbortDoc(dc), 0);
        EXPECT_EQ(EndDoc(dc), SP_ERROR);  // nothing left to end
        break;
      // The page is still open, so EndDoc gives up before it converts anything.
      case Ending::PageLeftOpen: EXPECT_EQ(EndDoc(dc), SP_ERROR); break;
      case Ending::QueueDeleted: {
        EXPECT_GT(EndPage(dc), 0);
        HANDLE admin = nullptr;
        // DeletePrinter needs a handle opened with administrative access, which the default access
        // may not give.
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(kQueue, &admin, &access));
        ASSERT_TRUE(DeletePrinter(admin));
        ClosePrinter(admin);
        // Cleared so that the error checked below comes from EndDoc. This document is complete, so
        // it fails only once the missing queue is needed.
        SetLastError(0);
        EXPECT_EQ(EndDoc(dc), SP_ERROR);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
        break;
      }
    }
    // The context outlives its failed document, and even its queue, and must still be deleted.
    EXPECT_TRUE(DeleteDC(dc)) << c.name;
    std::vector<spooler::JobRecord> jobs;
    ASSERT_EQ(spooler::SpoolerStore::ListJobs(u"", jobs), ERROR_SUCCESS);
    EXPECT_TRUE(jobs.empty()) << c.name;
    // The handler writes to this file whenever a job runs, so its absence shows that none did.
    EXPECT_FALSE(std::filesystem::exists(win32::MapPath(std::u16string(kPort)))) << c.name;
  }
}

}  // namespace
