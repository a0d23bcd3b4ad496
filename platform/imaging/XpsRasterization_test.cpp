// The rasterization service over MuPDF: pages built through the object model, drawn and probed.
#include "imaging/XpsRasterization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "imaging/PlainPng_testhelper.h"

#include <lcms2.h>
#include "imaging/TrueTypeFont_testhelper.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/WideText.h"
#include "xps/XpsObjectModel.h"

namespace {

// Joins the captured trace messages, one per line, so that a test can stream them into a failed
// assertion and show why a draw was refused.
std::string Errors(const trace::TraceCapture& capture) {
  std::string text;
  for (const auto& r : capture.Records()) text += r.message + "\n";
  return text;
}

// One part to put beside a page. The kind decides which creation call Page makes and which
// collection takes the result. The name is an absolute part name such as
// "/Documents/1/Resources/a.png", which the page's relative references must resolve to. The option
// is read for fonts and images and ignored for profiles and dictionaries.
struct Resource {
  enum Kind { Font, Image, Profile, Dictionary } kind;
  std::string name;
  std::string bytes;
  int option = 0;  // XPS_FONT_EMBEDDING or XPS_IMAGE_TYPE
};

// The fixture shared by the tests: Page builds an object-model page from markup and parts, Draw
// runs the second-generation factory over it, and Pixel and Levels read the bitmap back. The
// factories are made anew for each test, so no state passes from one test to the next.
class Raster : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tested with SUCCEEDED and not against S_OK, because CoInitializeEx answers S_FALSE when the
    // thread is already initialised. That is a success too, and it also has to be matched by the
    // CoUninitialize in TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Must come before the two rasterization factories are created below, since CoCreateInstance
    // finds their classes through this registration. Running it for each test does no harm, as
    // registering again is allowed.
    imaging::RegisterXpsRasterizationClasses();
    ASSERT_EQ(CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&om)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&opc)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_XpsRasterizationFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory2)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_XpsRasterizationFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory1)),
              S_OK);
  }
  void TearDown() override {
    // The pointers are emptied by hand because the fixture's members are destroyed only after
    // TearDown. Left to their destructors, they would release COM objects after CoUninitialize.
    om.Release();
    opc.Release();
    factory1.Release();
    factory2.Release();
    CoUninitialize();
  }

  // Gives a memory stream that holds the bytes and stands at its start. TRUE lets the stream free
  // its global memory on the last release, so the caller has nothing else to clean up. Empty input
  // gives an empty stream, which the markup test uses as a page without text.
  CComPtr<IStream> Stream(const std::string& bytes) {
    CComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    if (!bytes.empty()) s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    // Writing leaves the position behind the last byte; without going back to the start, a reader
    // would find no data.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
  }
  CComPtr<IOpcPartUri> Uri(const std::string& name) {
    CComPtr<IOpcPartUri> uri;
    EXPECT_EQ(opc->CreatePartUri(win32::Utf8ToUtf16(name).c_str(), &uri), S_OK) << name;
    return uri;
  }
  // Builds the page part "/Documents/1/Pages/1.fpage", against which relative references resolve:
  // "../Resources/a.png" means "/Documents/1/Resources/a.png", and "d.dict" means
  // "/Documents/1/Pages/d.dict". Trouble with a resource is recorded as a test failure but does
  // not stop the build. The result returned is that of creating the page alone, so that a test can
  // expect bad markup to fail here.
  HRESULT Page(const std::string& markup, const std::vector<Resource>& resources, CComPtr<IXpsOMPage>& page) {
    CComPtr<IXpsOMPartResources> parts;
    EXPECT_EQ(om->CreatePartResources(&parts), S_OK);
    CComPtr<IXpsOMFontResourceCollection> fonts;
    CComPtr<IXpsOMImageResourceCollection> images;
    CComPtr<IXpsOMColorProfileResourceCollection> profiles;
    CComPtr<IXpsOMRemoteDictionaryResourceCollection> dictionaries;
    // These four collections belong to parts: what the loop appends to them reaches the page
    // through the parts argument of the last call.
    parts->GetFontResources(&fonts);
    parts->GetImageResources(&images);
    parts->GetColorProfileResources(&profiles);
    parts->GetRemoteDictionaryResources(&dictionaries);
    for (const auto& r : resources) {
      switch (r.kind) {
        case Resource::Font: {
          CComPtr<IXpsOMFontResource> font;
          EXPECT_EQ(om->CreateFontResource(Stream(r.bytes), static_cast<XPS_FONT_EMBEDDING>(r.option), Uri(r.name),
                                           FALSE, &font),
                    S_OK);
          fonts->Append(font);
          break;
        }
        case Resource::Image: {
          CComPtr<IXpsOMImageResource> image;
          EXPECT_EQ(
              om->CreateImageResource(Stream(r.bytes), static_cast<XPS_IMAGE_TYPE>(r.option), Uri(r.name), &image),
              S_OK);
          images->Append(image);
          break;
        }
        case Resource::Profile: {
          CComPtr<IXpsOMColorProfileResource> profile;
          EXPECT_EQ(om->CreateColorProfileResource(Stream(r.bytes), Uri(r.name), &profile), S_OK);
          profiles->Append(profile);
          break;
        }
        case Resource::Dictionary: {
          CComPtr<IXpsOMRemoteDictionaryResource> dictionary;
          // The dictionary is read against the same parts as the page, so a resource that it
          // refers to should stand before it in the vector, where it has already been appended.
          EXPECT_EQ(om->CreateRemoteDictionaryResourceFromStream(Stream(r.bytes), Uri(r.name), parts, &dictionary),
                    S_OK);
          dictionaries->Append(dictionary);
          break;
        }
      }
    }
    return om->CreatePageFromStream(Stream(markup), Uri("/Documents/1/Pages/1.fpage"), parts, FALSE, &page);
  }
  // Draws w x h pixels from the page's top left corner on opaque white. A failure of either step,
  // making the rasterizer or drawing, comes back as the same kind of result, so callers do not
  // depend on which of the two refuses a page. Both modes default to aliased, which lets tests
  // compare pixels with exact colours.
  HRESULT Draw(IXpsOMPage* page, float dpiX, float dpiY, UINT w, UINT h, CComPtr<IWICBitmap>& bitmap,
               XPSRAS_RENDERING_MODE nonText = XPSRAS_RENDERING_MODE_ALIASED,
               XPSRAS_RENDERING_MODE text = XPSRAS_RENDERING_MODE_ALIASED) {
    CComPtr<IXpsRasterizer> rasterizer;
    HRESULT hr = factory2->CreateRasterizer(page, dpiX, dpiY, nonText, text, XPSRAS_PIXEL_FORMAT_32BPP_PBGRA_UINT_SRGB,
                                            XPSRAS_BACKGROUND_COLOR_OPAQUE, &rasterizer);
    if (FAILED(hr)) return hr;
    return rasterizer->RasterizeRect(0, 0, static_cast<INT>(w), static_cast<INT>(h), nullptr, &bitmap);
  }
  // B, G, R, A of one pixel.
  std::vector<int> Pixel(IWICBitmap* bitmap, UINT x, UINT y) {
    // A single pixel is 4 bytes, so both the stride and the buffer size are 4.
    BYTE bgra[4] = {};
    WICRect r{static_cast<INT>(x), static_cast<INT>(y), 1, 1};
    EXPECT_EQ(bitmap->CopyPixels(&r, 4, 4, bgra), S_OK);
    return {bgra[0], bgra[1], bgra[2], bgra[3]};
  }
  // The distinct blue values of a pixel row.
  std::set<int> Levels(IWICBitmap* bitmap, UINT y) {
    // Blue alone is enough for black, white and gray content, where the three channels are equal:
    // a purely aliased row gives {0, 255}, and each further value is a shade from a partly covered
    // pixel.
    UINT w = 0, h = 0;
    bitmap->GetSize(&w, &h);
    std::vector<BYTE> row(w * 4);
    WICRect r{0, static_cast<INT>(y), static_cast<INT>(w), 1};
    EXPECT_EQ(bitmap->CopyPixels(&r, w * 4, w * 4, row.data()), S_OK);
    std::set<int> levels;
    for (UINT i = 0; i < w; ++i) levels.insert(row[i * 4]);
    return levels;
  }

  CComPtr<IXpsOMObjectFactory> om;
  CComPtr<IOpcFactory> opc;
  CComPtr<IXpsRasterizationFactory> factory1;
  CComPtr<IXpsRasterizationFactory2> factory2;
};

// The start tag is left open, so each test adds its content and the end tag. Sizes are in units of
// 1/96 inch, chosen such that 600 DPI gives whole pixels: 204.16 x 600 / 96 = 1276 and 324.16 x
// 600 / 96 = 2026. At 300 DPI the page is 638 x 1013.
const char kOpen[] =
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.16\" Height=\"324.16\" "
    "xml:lang=\"en-US\">";
// The corners lie off the pixel grid: at 300 DPI the sides fall at 32.19 and 188.44, at 600 DPI at
// 64.38 and 376.88. The pixels along the edges are therefore partly covered, which is what tells
// aliased from antialiased drawing.
const char kBlackSquare[] = "<Path Data=\"M 10.3,10.3 L 60.3,10.3 60.3,60.3 10.3,60.3 Z\" Fill=\"#FF000000\"/>";

TEST_F(Raster, BlackSquareOnOpaqueWhiteAtTheRequestedSizeAndResolution) {
  CComPtr<IXpsOMPage> page;
  ASSERT_EQ(Page(std::string(kOpen) + kBlackSquare + "</FixedPage>", {}, page), S_OK);
  CComPtr<IWICBitmap> bitmap;
  ASSERT_EQ(Draw(page, 600, 600, 1276, 2026, bitmap), S_OK);
  UINT w = 0, h = 0;
  bitmap->GetSize(&w, &h);
  EXPECT_EQ(w, 1276u);
  EXPECT_EQ(h, 2026u);
  double dx = 0, dy = 0;
  bitmap->GetResolution(&dx, &dy);
  EXPECT_EQ(dx, 600);
  EXPECT_EQ(dy, 600);
  WICPixelFormatGUID format{};
  bitmap->GetPixelFormat(&format);
  EXPECT_EQ(format, GUID_WICPixelFormat32bppPBGRA);
  // At 600 DPI the square covers about 64 to 377 on both axes, so (250, 250) is inside it and
  // (600, 250) is to its right. The third probe is the last pixel of the bitmap, which shows that
  // the background reaches the far corner.
  EXPECT_EQ(Pixel(bitmap, 250, 250), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(Pixel(bitmap, 600, 250), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(Pixel(bitmap, 1275, 2025), (std::vector<int>{255, 255, 255, 255}));
  // Aliased: nothing between black and white on the square's edge rows.
  EXPECT_EQ(Levels(bitmap, 250), (std::set<int>{0, 255}));
}

TEST_F(Raster, AntialiasedEdgeHasGray) {
  CComPtr<IXpsOMPage> page;
  ASSERT_EQ(Page(std::string(kOpen) + kBlackSquare + "</FixedPage>", {}, page), S_OK);
  CComPtr<IWICBitmap> bitmap;
  ASSERT_EQ(
      Draw(page, 300, 300, 638, 1013, bitmap, XPSRAS_RENDERING_MODE_ANTIALIASED, XPSRAS_RENDERING_MODE_ANTIALIASED),
      S_OK);
  // Row 100 runs through the square, which spans rows 32 to 188 here. Besides 0 and 255 it must
  // hold at least one shade between them, as the left side at 32.19 covers only about four fifths
  // of its pixel.
  EXPECT_GT(Levels(bitmap, 100).size(), 2u);
}

TEST_F(Raster, FontsAreDrawnWithTheirOwnGlyphs) {
  // Three fonts, each a box of its own: left half, right half, full em.
  const std::string guidName = "/Documents/1/Resources/Fonts/0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0.odttf";
  const std::string otherName = "/Documents/1/Resources/Fonts/1B1C2D3E-4F50-6172-8394-A5B6C7D8E9F1.ttf";
  const std::string normalName = "/Documents/1/Resources/Fonts/2B1C2D3E-4F50-6172-8394-A5B6C7D8E9F2.odttf";
  // The four numbers are the box's left, bottom, right and top in thousandths of an em. At em size
  // 40, {0, 0, 500, 800} becomes 20 pixels wide and 32 high, so it fills x 10..30 above the
  // baseline.
  const std::string left = imaging::test::MakeBoxFont({0, 0, 500, 800});
  const std::string right = imaging::test::MakeBoxFont({500, 0, 1000, 800});
  const std::string full = imaging::test::MakeBoxFont({0, 0, 1000, 800});
  std::string markup = kOpen;
  markup +=
      "<Glyphs FontUri=\"../Resources/Fonts/0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0.odttf\" FontRenderingEmSize=\"40\" "
      "OriginX=\"10\" OriginY=\"60\" UnicodeString=\"A\" Fill=\"#FF000000\"/>";
  markup +=
      "<Glyphs FontUri=\"../Resources/Fonts/1B1C2D3E-4F50-6172-8394-A5B6C7D8E9F1.ttf\" FontRenderingEmSize=\"40\" "
      "OriginX=\"10\" OriginY=\"120\" UnicodeString=\"A\" Fill=\"#FF000000\"/>";
  markup +=
      "<Glyphs FontUri=\"../Resources/Fonts/2B1C2D3E-4F50-6172-8394-A5B6C7D8E9F2.odttf\" FontRenderingEmSize=\"40\" "
      "OriginX=\"10\" OriginY=\"180\" UnicodeString=\"A\" Fill=\"#FF000000\"/>";
  markup += "</FixedPage>";
  CComPtr<IXpsOMPage> page;
  ASSERT_EQ(
      Page(markup,
           {{Resource::Font, guidName, imaging::test::ObfuscateFont(left, guidName), XPS_FONT_EMBEDDING_OBFUSCATED},
            {Resource::Font, otherName, imaging::test::ObfuscateFont(right, otherName), XPS_FONT_EMBEDDING_RESTRICTED},
            {Resource::Font, normalName, full, XPS_FONT_EMBEDDING_NORMAL}},
           page),
      S_OK);
  trace::TraceCapture capture;
  CComPtr<IWICBitmap> bitmap;
  ASSERT_EQ(Draw(page, 96, 96, 204, 324, bitmap), S_OK) << Errors(capture);
  // Each glyph spans x 10..50 (em 40), y origin-32..origin.
  auto black = [&](UINT x, UINT y) { return Pixel(bitmap, x, y)[0] == 0; };
  // Each pair probes one glyph at x 15, in its left half, and x 45, in its right half. The rows
  // 45, 105 and 165 lie inside the glyphs, which stand on baselines 60, 120 and 180 and are 32
  // pixels high.
  EXPECT_TRUE(black(15, 45));
  EXPECT_FALSE(black(45, 45));
  EXPECT_FALSE(black(15, 105));
  EXPECT_TRUE(black(45, 105));
  EXPECT_TRUE(black(15, 165));
  EXPECT_TRUE(black(45, 165));
  EXPECT_FALSE(capture.HasError());
}

// One page that the object model accepts but the rasterizer must refuse. An expected value of 0
// stands for any failure, and the message has to occur somewhere in a single trace record.
struct BadPage {
  const char* name;
  std::string markup;
  std::vector<Resource> resources;
  float dpiX, dpiY;
  HRESULT expected;
  const char* message;  // part of the error trace
};

TEST_F(Raster, BadPagesFailWithTheirError) {
  const std::vector<unsigned char> pngBytes =
      plainpng::Write(2, 2, 8, PNG_COLOR_TYPE_RGB, {{255, 0, 0, 255, 0, 0}, {255, 0, 0, 255, 0, 0}});
  // A sound PNG, used in the JPEG XR case: there only the declared type XPS_IMAGE_TYPE_WDP marks
  // the image as JPEG XR, not its bytes.
  const std::string png(pngBytes.begin(), pngBytes.end());
  const std::string path =
      "<Path Data=\"M 0,0 L 10,0 10,10 Z\"><Path.Fill><ImageBrush ImageSource=\"../Resources/a.png\" "
      "Viewbox=\"0,0,2,2\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,10,10\" "
      "ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
  // "1e999" is beyond the range of a double and reads as infinite. The page of 20000 x 20000 units
  // would be 125000 x 125000 pixels at 600 DPI, and must fail although only 100 x 100 are asked
  // for. The last case draws no text at all, so it shows that fonts are checked even when nothing
  // uses them: "/font.ttf" holds no GUID and so gives no key.
  const std::vector<BadPage> cases = {
      {"zero DPI", std::string(kOpen) + "</FixedPage>", {}, 0, 300, E_INVALIDARG, "0 x 300 DPI"},
      {"negative DPI", std::string(kOpen) + "</FixedPage>", {}, 300, -5, E_INVALIDARG, "300 x -5 DPI"},
      {"NaN DPI", std::string(kOpen) + "</FixedPage>", {}, std::nanf(""), 300, E_INVALIDARG, "DPI"},
      {"zero width",
       "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"0\" Height=\"324.16\"/>",
       {},
       300,
       300,
       E_INVALIDARG,
       "0 x 324.16 units"},
      {"infinite height",
       "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204\" Height=\"1e999\"/>",
       {},
       300,
       300,
       E_INVALIDARG,
       "page size"},
      {"no height",
       "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204\"/>",
       {},
       300,
       300,
       E_INVALIDARG,
       "page size"},
      {"too many pixels",
       "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"20000\" Height=\"20000\"/>",
       {},
       600,
       600,
       E_INVALIDARG,
       "more than"},
      {"missing image",
       std::string(kOpen) + path + "</FixedPage>",
       {},
       96,
       96,
       HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
       "/Documents/1/Resources/a.png"},
      {"missing font",
       std::string(kOpen) + "<Glyphs FontUri=\"/f.ttf\" FontRenderingEmSize=\"10\" OriginX=\"1\" OriginY=\"20\" "
                            "UnicodeString=\"A\" Fill=\"#FF000000\"/></FixedPage>",
       {},
       96,
       96,
       HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
       "font /f.ttf"},
      {"missing dictionary",
       std::string(kOpen) +
           "<FixedPage.Resources><ResourceDictionary Source=\"d.dict\"/></FixedPage.Resources></FixedPage>",
       {},
       96,
       96,
       HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
       "/Documents/1/Pages/d.dict"},
      {"undecodable image",
       std::string(kOpen) + path + "</FixedPage>",
       {{Resource::Image, "/Documents/1/Resources/a.png", "\x89PNG\r\n\x1a\nbroken", XPS_IMAGE_TYPE_PNG}},
       96,
       96,
       0,
       "/Documents/1/Resources/a.png"},
      {"JPEG XR image",
       std::string(kOpen) + path + "</FixedPage>",
       {{Resource::Image, "/Documents/1/Resources/a.png", png, XPS_IMAGE_TYPE_WDP}},
       96,
       96,
       WINCODEC_ERR_COMPONENTNOTFOUND,
       "JPEG XR image /Documents/1/Resources/a.png"},
      {"damaged font",
       std::string(kOpen) + "<Glyphs FontUri=\"/f.ttf\" FontRenderingEmSize=\"10\" OriginX=\"1\" OriginY=\"20\" "
                            "UnicodeString=\"A\" Fill=\"#FF000000\"/></FixedPage>",
       {{Resource::Font, "/f.ttf", std::string(64, 'x'), XPS_FONT_EMBEDDING_NORMAL}},
       96,
       96,
       E_FAIL,
       "font"},
      {"obfuscated font without a key",
       std::string(kOpen) + "</FixedPage>",
       {{Resource::Font, "/font.ttf", imaging::test::MakeBoxFont({}), XPS_FONT_EMBEDDING_OBFUSCATED}},
       96,
       96,
       E_INVALIDARG,
       "/font.ttf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IXpsOMPage> page;
    // Building must succeed, so that the failure expected below can come only from the
    // rasterization service.
    ASSERT_EQ(Page(c.markup, c.resources, page), S_OK);
    // The capture starts after the page is built, so the records searched below are those of the
    // draw.
    trace::TraceCapture capture;
    CComPtr<IWICBitmap> bitmap;
    const HRESULT hr = Draw(page, c.dpiX, c.dpiY, 100, 100, bitmap);
    // 0 is also the value of S_OK, so this table cannot describe a page that should be drawn. The
    // undecodable image uses it because the exact error is left to the decoder.
    if (c.expected)
      EXPECT_EQ(hr, c.expected);
    else
      EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(bitmap);
    bool named = false;
    for (const auto& r : capture.Records()) named = named || r.message.find(c.message) != std::string::npos;
    EXPECT_TRUE(named) << c.message;
  }
}

// MuPDF reads an abbreviated geometry without end when numbers follow a close, the last command
// lacks numbers or letters that are no commands stand among the numbers, and turns an arc without end by an angle of no
// finite size or of billions of degrees; such a page is refused before it is drawn, wherever the geometry stands (a
// path's data, a clip, a path geometry among the page's resources or in a remote dictionary). Geometries that keep the
// syntax, and arcs of sound angles, are drawn.
TEST_F(Raster, GeometriesThatMuPdfWouldReadWithoutEndAreRefused) {
  // Wraps one geometry text as the Data of a black path on an otherwise empty page; the text goes
  // into the attribute as it is, so it must not hold quotes or markup characters.
  const auto path = [](const std::string& data) {
    return std::string(kOpen) + "<Path Data=\"" + data + "\" Fill=\"#FF000000\"/></FixedPage>";
  };
  // A dictionary part is a document of its own, so it declares both namespaces itself. Its
  // geometry breaks the syntax in the last command: a line needs two numbers and "L 5" has one.
  const std::string dictionary =
      "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
      "<PathGeometry x:Key=\"g\" Figures=\"M 0,0 L 5\"/></ResourceDictionary>";
  // The refused texts include commands short of numbers, such as "C 1,2,3" with three of its six,
  // and references to a key that no resource has; the same reference is drawn once the page's
  // resources hold "Brush1". The accepted texts mark the other side: signs, exponents, several
  // closed figures, and number pairs repeated without a new letter. For arcs, 720 degrees stays
  // under the limit of a million and 1e30 does not.
  const struct {
    const char* name;
    std::string markup;
    std::vector<Resource> resources;
    bool refused;
  } cases[] = {
      {"the page that found it",
       testsupport::ReadFileBytes(testsupport::SourceFolder() + "/platform/imaging/testdata/numbers_after_close.fpage"),
       {},
       true},
      {"a line short of a number", path("M 0,0 L 5"), {}, true},
      {"numbers after a lower-case close", path("M 0,0 L 5,5 z 1"), {}, true},
      {"a clip short of a number",
       std::string(kOpen) + "<Canvas Clip=\"M 0,0 L 5,5 C 1,2,3\"><Path Data=\"M 0,0 L 9,9 Z\" "
                            "Fill=\"#FF000000\"/></Canvas></FixedPage>",
       {},
       true},
      {"page resources",
       std::string(kOpen) + "<FixedPage.Resources><ResourceDictionary><PathGeometry "
                            "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" x:Key=\"g\" "
                            "Figures=\"M 1,1 L 2\"/></ResourceDictionary></FixedPage.Resources></FixedPage>",
       {},
       true},
      {"a remote dictionary",
       std::string(kOpen) + "<FixedPage.Resources><ResourceDictionary "
                            "Source=\"../Resources/g.dict\"/></FixedPage.Resources></FixedPage>",
       {{Resource::Dictionary, "/Documents/1/Resources/g.dict", dictionary, 0}},
       true},
      {"an arc turned by a text that reads as infinite",
       testsupport::ReadFileBytes(testsupport::SourceFolder() +
                                  "/platform/imaging/testdata/arc_rotation_infinite.fpage"),
       {},
       true},
      {"an arc turned by 1e30 degrees", path("M 0,0 A 10,10 1e30 0 1 20,20 Z"), {}, true},
      {"an arc segment turned by 1e30 degrees",
       std::string(kOpen) +
           "<Path Fill=\"#FF000000\"><Path.Data><PathGeometry><PathFigure StartPoint=\"0,0\"><ArcSegment "
           "Point=\"20,20\" Size=\"10,10\" RotationAngle=\"1e30\" IsLargeArc=\"false\" "
           "SweepDirection=\"Clockwise\"/></PathFigure></PathGeometry></Path.Data></Path></FixedPage>",
       {},
       true},
      {"a geometry in braces that is no resource",
       testsupport::ReadFileBytes(testsupport::SourceFolder() + "/platform/imaging/testdata/geometry_in_braces.fpage"),
       {},
       true},
      {"a geometry naming no resource",
       testsupport::ReadFileBytes(testsupport::SourceFolder() +
                                  "/platform/imaging/testdata/geometry_naming_no_resource.fpage"),
       {},
       true},
      {"a geometry naming a key no resource has", path("{StaticResource Brush1}"), {}, true},
      {"a geometry naming a resource",
       std::string(kOpen) +
           "<FixedPage.Resources><ResourceDictionary "
           "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"><PathGeometry x:Key=\"Brush1\" "
           "Figures=\"M 0,0 L 5,5 5,0 Z\"/></ResourceDictionary></FixedPage.Resources><Path Data=\"{StaticResource "
           "Brush1}\" Fill=\"#FF000000\"/></FixedPage>",
       {},
       false},
      {"letters that are no commands among the numbers",
       testsupport::ReadFileBytes(testsupport::SourceFolder() +
                                  "/platform/imaging/testdata/geometry_letters_among_numbers.fpage"),
       {},
       true},
      {"numbers that run together", path("M 60e9.83V84 V 4"), {}, true},
      {"two closed figures", path("M 0,0 L 5,5 Z M 1,1 L 2,2 Z"), {}, false},
      {"blanks, commas and signs", path(" M+0 , -0 l 5.5,.5 h -1e0 V 3 c 1,1 2,2 3,3 z "), {}, false},
      {"an arc turned by 45 degrees", path("M 0,0 A 10,10 45 0 1 20,20 Z"), {}, false},
      {"an arc segment turned by 720 degrees",
       std::string(kOpen) +
           "<Path Fill=\"#FF000000\"><Path.Data><PathGeometry><PathFigure StartPoint=\"0,0\"><ArcSegment "
           "Point=\"20,20\" Size=\"10,10\" RotationAngle=\"720\" IsLargeArc=\"false\" "
           "SweepDirection=\"Clockwise\"/></PathFigure></PathGeometry></Path.Data></Path></FixedPage>",
       {},
       false},
      {"a fill rule and implicit lines", path("F 1 M 0,0 L 1,1 2,2 3,3 Z"), {}, false},
      {"exponents", path("M 1e1,1E1 L 2e1,2e1 Z"), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IXpsOMPage> page;
    ASSERT_EQ(Page(c.markup, c.resources, page), S_OK);
    trace::TraceCapture capture;
    CComPtr<IWICBitmap> bitmap;
    const HRESULT hr = Draw(page, 96, 96, 50, 50, bitmap);
    // Only success is asked of the accepted geometries; what they look like is not probed.
    if (!c.refused) {
      EXPECT_EQ(hr, S_OK);
      continue;
    }
    // E_FAIL is also the result for what MuPDF itself refuses, so the code alone would not show
    // which check stopped the page. The words "abbreviated syntax" in the trace do, and they are
    // expected for arc segments and for unresolved references as well.
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(bitmap);
    bool named = false;
    for (const auto& r : capture.Records()) named = named || r.message.find("abbreviated syntax") != std::string::npos;
    EXPECT_TRUE(named);
  }
}

// These pages never reach the rasterizer: creating the page already fails and must leave the page
// pointer empty.
TEST_F(Raster, MarkupThatIsNotWellFormedIsRefusedWithTheParsersText) {
  // In order: an element left open, a bare ampersand that begins no entity, an element after the
  // root, a root that is not a FixedPage, and no text at all.
  const std::vector<std::string> cases = {
      std::string(kOpen) + "<Canvas>",
      std::string(kOpen) + "<Path Data=\"M 0,0 L 1,1\" Fill=\"#FF000000\" Name=\"a&b\"/></FixedPage>",
      std::string(kOpen) + "</FixedPage><Path/>",
      "<Canvas/>",
      "",
  };
  for (const auto& markup : cases) {
    SCOPED_TRACE(markup);
    // The parser's text is traced by the object model's own module, whose trace provider a
    // capture of this program does not see; the result names the markup fault.
    CComPtr<IXpsOMPage> page;
    EXPECT_EQ(Page(markup, {}, page), XPS_E_INVALID_MARKUP);
    EXPECT_FALSE(page);
  }
}

// A wide-gamut RGB profile (made by lcms2): its green lies outside sRGB.
std::string WideGamutProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 5000);
  const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1}, {0.1152, 0.8264, 1}, {0.1566, 0.0177, 1}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  // All three channels share one gamma curve, so it is freed once and not three times. It can be
  // freed as soon as the profile exists, because lcms2 keeps its own copy in the profile.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only reports the size needed; the second one fills a string
  // of that size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// The sRGB value of a colour in that profile, as lcms2 gives it.
std::vector<int> InSrgb(const std::string& profileBytes, std::vector<unsigned char> rgb) {
  cmsHPROFILE in = cmsOpenProfileFromMem(profileBytes.data(), static_cast<cmsUInt32Number>(profileBytes.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  // Both sides are 8-bit RGB, so one pixel is three bytes in and three bytes out. The result is in
  // the order red, green, blue, the reverse of what Pixel returns.
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  unsigned char result[3];
  cmsDoTransform(t, rgb.data(), result, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return {result[0], result[1], result[2]};
}

// A 2 x 2 RGB PNG of one colour, with the profile embedded when one is given.
std::string SolidPng(unsigned char r, unsigned char g, unsigned char b, const std::string& profile = {}) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point. The function then frees its structures
  // and gives an empty string, which the caller sees as an image without data.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &plainpng::detail::Write, &plainpng::detail::Flush);
  png_set_IHDR(png, info, 2, 2, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The profile has to be set before png_write_info, which writes the chunks that come ahead of
  // the pixels.
  if (!profile.empty())
    png_set_iCCP(png, info, "wide", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(profile.data()),
                 static_cast<png_uint_32>(profile.size()));
  png_write_info(png, info);
  // Two pixels of three bytes each; the row is written twice for the image's height of 2.
  unsigned char row[6] = {r, g, b, r, g, b};
  png_write_row(png, row);
  png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::string(out.begin(), out.end());
}

// A square of 40 x 40 units at (x, 10), filled with the whole 2 x 2 image. With x = 60 the path is
// M 60,10 L 100,10 100,50 60,50 and the viewport is 60,10,40,40. The source is put into the
// attribute unchanged, so it can be a part reference or a ColorConvertedBitmap expression.
std::string Brush(const std::string& source, int x) {
  const std::string left = std::to_string(x), right = std::to_string(x + 40);
  return "<Path Data=\"M " + left + ",10 L " + right + ",10 " + right + ",50 " + left +
         ",50 Z\"><Path.Fill><ImageBrush ImageSource=\"" + source +
         "\" Viewbox=\"0,0,2,2\" ViewboxUnits=\"Absolute\" Viewport=\"" + left +
         ",10,40,40\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
}

TEST_F(Raster, ImagesWithProfilesAreDrawnInSrgb) {
  const std::string profile = WideGamutProfile();
  // The expected colour is computed by lcms2 directly, without the rasterizer, from the same
  // profile and the same pixel value.
  const std::vector<int> converted = InSrgb(profile, {0, 200, 0});
  // Guards the test itself: if the profile left this green unchanged, the comparisons below would
  // pass even without any conversion.
  ASSERT_NE(converted, (std::vector<int>{0, 200, 0}));
  // Left: the image drawn directly; middle: the same image through a ColorConvertedBitmap; right:
  // an image carrying the profile itself.
  const std::string markup = std::string(kOpen) + Brush("../Resources/plain.png", 10) +
                             Brush("{ColorConvertedBitmap ../Resources/plain.png ../Resources/wide.icc}", 60) +
                             Brush("../Resources/tagged.png", 110) + "</FixedPage>";
  CComPtr<IXpsOMPage> page;
  ASSERT_EQ(
      Page(markup,
           {{Resource::Image, "/Documents/1/Resources/plain.png", SolidPng(0, 200, 0), XPS_IMAGE_TYPE_PNG},
            {Resource::Image, "/Documents/1/Resources/tagged.png", SolidPng(0, 200, 0, profile), XPS_IMAGE_TYPE_PNG},
            {Resource::Profile, "/Documents/1/Resources/wide.icc", profile, 0}},
           page),
      S_OK);
  trace::TraceCapture capture;
  CComPtr<IWICBitmap> bitmap;
  ASSERT_EQ(Draw(page, 96, 96, 204, 324, bitmap), S_OK) << Errors(capture);
  // Turns the pixel round to red, green, blue to match InSrgb. At 96 DPI one unit is one pixel, so
  // row 30 runs through the middle of the squares, which span rows 10 to 50.
  auto rgb = [&](UINT x) {
    const auto p = Pixel(bitmap, x, 30);
    return std::vector<int>{p[2], p[1], p[0]};
  };
  // The directly drawn image keeps its exact values, although the same part is also used through a
  // profile on this page: the conversion must work on a copy and not on the shared image.
  EXPECT_EQ(rgb(30), (std::vector<int>{0, 200, 0}));
  // x = 80 lies in the square drawn through the ColorConvertedBitmap (60 to 100), x = 130 in the
  // one whose image carries the profile (110 to 150). Both must agree with the lcms2 colour to
  // within 3 per channel.
  for (UINT x : {80u, 130u}) {
    SCOPED_TRACE(x);
    const auto drawn = rgb(x);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(drawn[c], converted[c], 3);
  }
}

// The first-generation factory takes neither a pixel format nor a background. Its single DPI must
// serve both axes, which shows in the resolution stamped on the bitmap and in the square being
// black at (100, 100), inside its span of about 32 to 188 at 300 DPI.
TEST_F(Raster, FirstGenerationUsesOneDpi) {
  CComPtr<IXpsOMPage> page;
  ASSERT_EQ(Page(std::string(kOpen) + kBlackSquare + "</FixedPage>", {}, page), S_OK);
  CComPtr<IXpsRasterizer> rasterizer;
  ASSERT_EQ(
      factory1->CreateRasterizer(page, 300, XPSRAS_RENDERING_MODE_ALIASED, XPSRAS_RENDERING_MODE_ALIASED, &rasterizer),
      S_OK);
  CComPtr<IWICBitmap> bitmap;
  ASSERT_EQ(rasterizer->RasterizeRect(0, 0, 638, 1013, nullptr, &bitmap), S_OK);
  double dx = 0, dy = 0;
  bitmap->GetResolution(&dx, &dy);
  EXPECT_EQ(dx, 300);
  EXPECT_EQ(dy, 300);
  EXPECT_EQ(Pixel(bitmap, 100, 100)[0], 0);
}

}  // namespace
