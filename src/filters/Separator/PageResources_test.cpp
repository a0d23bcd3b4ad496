// Image classes of real PNG parts through the imaging layer, and the page's resources gathered
// from a real page: ImageBrush keys and images named by their full part names.
#include "PageResources.h"

#include <gtest/gtest.h>

#include "CXDException.h"
#include "com/ComBase.h"
#include "imaging/PlainPng_testhelper.h"
#include "xps/XpsParts.h"

namespace {

using Rows = std::vector<std::vector<unsigned char>>;

std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// A 4 x 2 RGB image of the given pixels (0xRRGGBB, row by row).
std::string Rgb(std::initializer_list<unsigned> pixels) {
  Rows rows(2);
  int i = 0;
  for (unsigned p : pixels) {
    // The index selects the row: pixels 0 to 3 go to row 0 and 4 to 7 to row 1. There are only two
    // rows, so a ninth pixel would index past them.
    auto& row = rows[i++ / 4];
    row.push_back(static_cast<unsigned char>(p >> 16));
    row.push_back(static_cast<unsigned char>(p >> 8));
    row.push_back(static_cast<unsigned char>(p));
  }
  return Bytes(plainpng::Write(4, 2, 8, PNG_COLOR_TYPE_RGB, rows));
}

// A PNG whose header claims 0xFFD9D900 x 0x893D0000 pixels, then stops.
std::string HugeHeader() {
  // 33 bytes are the 8-byte PNG signature and the whole IHDR chunk: 4 for the length, 4 for the
  // type, 13 of data and 4 for the CRC. No image data follows.
  std::string png = Bytes(plainpng::Write(1, 1, 8, PNG_COLOR_TYPE_RGB, {{0, 0, 0}})).substr(0, 33);
  const unsigned char size[8] = {0xFF, 0xD9, 0xD9, 0x00, 0x89, 0x3D, 0x00, 0x00};
  // Width and height start at offset 16, behind the signature, the chunk length and the chunk
  // type. Each takes four bytes, most significant first.
  png.replace(16, 8, reinterpret_cast<const char*>(size), 8);
  return png;
}

CComPtr<IUnknown> ImagePart(const std::u16string& uri, const std::string& bytes) {
  CComPtr<IUnknown> part;
  part.Attach(xps::CreatePart(xps::PartKind::Image, uri, "image/png", xps::PartContent::FromBytes(bytes)));
  return part;
}

// Gives each test an initialized COM and an imaging factory, and classifies PNG bytes through a
// real image part instead of a mock.
class ImageClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                               reinterpret_cast<void**>(&factory_)),
              S_OK);
  }
  void TearDown() override {
    // The factory must be released before CoUninitialize; as a member it would otherwise outlive
    // COM on this thread.
    factory_ = nullptr;
    CoUninitialize();
  }
  // The URI is the same for each image, as ClassifyImagePart looks only at the part's stream.
  ImageClass Classify(const std::string& bytes) {
    CComPtr<IUnknown> part = ImagePart(u"/Documents/1/Resources/Images/a.png", bytes);
    CComPtr<IPartImage> image;
    EXPECT_EQ(part->QueryInterface(IID_PPV_ARGS(&image)), S_OK);
    return ClassifyImagePart(image, factory_);
  }
  CComPtr<IWICImagingFactory> factory_;
};

// Covers the ways to a class: a depth without palette, a two-colour palette, the pixel scan, and
// images that are not decoded or exceed the limit. The three-colour palettes show that an unused
// red entry does no harm, while a single red pixel does.
TEST_F(ImageClasses, PaletteOrPixelsDecideTheClass) {
  const png_color black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0};
  struct Case {
    const char* what;
    std::string bytes;
    bool k, uv;
  };
  // A stands for an anti-aliased edge: one such pixel is enough to take an image out of the K
  // class.
  const unsigned B = 0x000000, W = 0xFFFFFF, G = 0xD9D9D9, A = 0x404040;
  const std::vector<Case> cases = {
      // A 1-bit gray image has no palette: black and white by its depth, without a scan (its
      // pixels here are all white, which a scan would call neither).
      {"1-bit gray", Bytes(plainpng::Write(8, 1, 1, PNG_COLOR_TYPE_GRAY, {{0xFF}})), true, false},
      {"8-bit palette of white and black",
       Bytes(plainpng::Write(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{0, 0}}, {white, black})), true, false},
      {"8-bit palette of black, white and red, black and white pixels",
       Bytes(plainpng::Write(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{0, 1}}, {black, white, red})), true, false},
      {"8-bit palette of black, white and red, a red pixel",
       Bytes(plainpng::Write(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{0, 2}}, {black, white, red})), false, false},
      {"black text", Rgb({W, B, B, W, W, B, W, W}), true, false},
      {"anti-aliased text", Rgb({W, B, A, W, W, B, W, W}), false, false},
      {"UV grey", Rgb({W, G, G, W, W, G, W, W}), false, true},
      {"black with grey", Rgb({W, G, B, W, W, G, W, W}), false, false},
      {"all white", Rgb({W, W, W, W, W, W, W, W}), false, false},
      {"not an image", "this is no image", false, false},
      {"a header over the pixel limit", HugeHeader(), false, false},
      {"a PNG cut short", Rgb({W, B, B, W, W, B, W, W}).substr(0, 40), false, false},
  };
  for (const Case& c : cases) {
    const ImageClass result = Classify(c.bytes);
    // The case's description is added to the message, since the loop's line number alone would not
    // tell which image failed.
    EXPECT_EQ(result.kImage, c.k) << c.what;
    EXPECT_EQ(result.uvImage, c.uv) << c.what;
  }
}

// Both images are called logo.png and differ only in their folder and first pixel. Were they
// recorded by file name alone, the photo would be taken for a K image too.
TEST_F(ImageClasses, SameNamedImagesInTwoFoldersKeepTheirOwnClasses) {
  const std::string bw = Rgb({0xFFFFFF, 0, 0, 0xFFFFFF, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF});
  // 0x123456 as the first pixel stops the scan at once, so this image belongs to neither class.
  const std::string photo = Rgb({0x123456, 0, 0, 0xFFFFFF, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF});
  // The second brush has a key but no ImageSource, and the expected map below shows that it is not
  // recorded.
  const std::string markup =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" Width=\"100\" Height=\"100\">"
      "<FixedPage.Resources><ResourceDictionary>"
      "<ImageBrush x:Key=\"Logo\" ImageSource=\"../Resources/Logos/logo.png\"/>"
      "<ImageBrush x:Key=\"NoSource\"/>"
      "</ResourceDictionary></FixedPage.Resources></FixedPage>";
  CComPtr<IFixedPage> page;
  page.Attach(xps::CreateFixedPage(
      u"/Documents/1/Pages/1.fpage", xps::PartContent::FromBytes(markup), nullptr,
      {{u"/Documents/1/Resources/Logos/logo.png", ImagePart(u"/Documents/1/Resources/Logos/logo.png", bw)},
       {u"/Documents/1/Resources/Photos/logo.png", ImagePart(u"/Documents/1/Resources/Photos/logo.png", photo)}}));
  PageResources resources;
  ASSERT_EQ(resources.CollectPageResources(page), S_OK);
  EXPECT_EQ(resources.kImages, std::set<std::u16string>{u"/Documents/1/Resources/Logos/logo.png"});
  EXPECT_TRUE(resources.uvImages.empty());
  EXPECT_EQ(resources.imageBrushSources,
            (std::map<std::u16string, std::u16string>{{u"Logo", u"../Resources/Logos/logo.png"}}));
  // The resource key and the relative name lead to the same part: from "/Documents/1/Pages/",
  // "../Resources/Logos/logo.png" gives "/Documents/1/Resources/Logos/logo.png".
  EXPECT_TRUE(resources.IsKImage(u"{StaticResource Logo}"));
  EXPECT_TRUE(resources.IsKImage(u"../Resources/Logos/logo.png"));
  EXPECT_FALSE(resources.IsKImage(u"../Resources/Photos/logo.png"));
}

}  // namespace
