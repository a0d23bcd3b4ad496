/*
 * Checks the side preview by writing small panels made in memory, composing them, and reading
 * single pixels back from the resulting file. WritePanel and Read go through libpng's simplified
 * interface, independently of the code under test. The panels are a few dozen pixels wide, so the
 * expected place of each edge can be worked out by hand. Each test that needs files works in a
 * folder from MakeTempFolder.
 */
#include "CardPreview.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <filesystem>
#include <functional>
#include <vector>

#include "testsupport/TestRoot.h"

namespace {

using emulator::PanelKind;

// Writes a PNG panel: 24-bit colour, or 8-bit grey from the colour's first channel.
void WritePanel(const std::string& path, unsigned width, unsigned height, bool grey,
                const std::function<std::array<std::uint8_t, 3>(unsigned, unsigned)>& pixel) {
  // Pixels are asked for row by row and packed without padding, which the row stride of 0 in the
  // write call stands for. The ASSERT ends only this helper, not the test that called it.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  std::vector<std::uint8_t> bytes;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const auto p = pixel(x, y);
      if (grey)
        bytes.push_back(p[0]);
      else
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), 0, nullptr)) << png.message;
}

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // Returns ints rather than bytes, so that a failed comparison prints numbers.
  std::array<int, 3> At(unsigned x, unsigned y) const {
    const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// A file that can't be opened as PNG gives a 0 by 0 picture; the size has to be checked before At
// is used.
Picture Read(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return picture;
  png.format = PNG_FORMAT_RGB;
  picture.width = png.width;
  picture.height = png.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(png));
  png_image_finish_read(&png, nullptr, picture.rgb.data(), 0, nullptr);
  return picture;
}

TEST(CardPreview, PanelKindsByFileName) {
  // The pairs that look alike are the point: "CMYK" holds a K but is colour, and "Kiosk" begins
  // with K but is no K panel.
  const std::pair<const char*, PanelKind> cases[] = {
      {"Color.png", PanelKind::kColor},     {"CMYK.png", PanelKind::kColor},
      {"CMYK-2.png", PanelKind::kColor},    {"Monochrome.png", PanelKind::kBlack},
      {"K.png", PanelKind::kBlack},         {"K_back.png", PanelKind::kBlack},
      {"Topcoat.png", PanelKind::kTopcoat}, {"Topcoat2.png", PanelKind::kTopcoat},
      {"Overlay.png", PanelKind::kTopcoat}, {"UV.png", PanelKind::kOther},
      {"Kiosk.png", PanelKind::kOther}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(emulator::PanelKindOfFile(name), kind) << name;
}

TEST(CardPreview, ColourThenBlackOverItThenTheTopcoatAreaOutlined) {
  const std::string side = testsupport::MakeTempFolder("front");
  // Colour: red everywhere. Black (half the size, grey): a dark square at the panel's 10..20.
  // Topcoat: the left half of the card.
  WritePanel(side + "/Color.png", 40, 30, false, [](unsigned, unsigned) {
    return std::array<std::uint8_t, 3>{200, 0, 0};
  });
  // The dark square covers this panel's pixels 5 to 9, which land on 10 to 19 of the preview, as
  // that is twice as wide and high.
  WritePanel(side + "/Monochrome.png", 20, 15, true, [](unsigned x, unsigned y) {
    const bool dark = x >= 5 && x < 10 && y >= 5 && y < 10;
    return std::array<std::uint8_t, 3>{std::uint8_t(dark ? 0 : 255), 0, 0};
  });
  WritePanel(side + "/Topcoat.png", 40, 30, true, [](unsigned x, unsigned) {
    return std::array<std::uint8_t, 3>{std::uint8_t(x < 20 ? 0 : 255), 0, 0};
  });
  std::string error;
  ASSERT_TRUE(emulator::WriteCardSidePreview(side, error)) << error;
  const Picture preview = Read(side + "/" + emulator::kPreviewFileName);
  // The size comes from the colour panel, although Monochrome.png is smaller.
  ASSERT_EQ(preview.width, 40u);
  ASSERT_EQ(preview.height, 30u);
  EXPECT_EQ(preview.At(30, 25), (std::array<int, 3>{200, 0, 0}));  // colour alone
  // Pixel 12 reads the K panel's 12 * 20 / 40 = 6, which is dark; pixel 8 on the next line reads
  // 4, which is light.
  EXPECT_EQ(preview.At(12, 12), (std::array<int, 3>{0, 0, 0}));    // black over the colour, scaled up
  EXPECT_EQ(preview.At(8, 8), (std::array<int, 3>{200, 0, 0}));
  // Column 19 is the last one with topcoat, so its right neighbour is outside. At column 0 the
  // left neighbour is off the card, which counts the same.
  EXPECT_EQ(preview.At(19, 25), (std::array<int, 3>{0x00, 0xA0, 0xFF}));  // the area's edge inside the card
  EXPECT_EQ(preview.At(0, 12), (std::array<int, 3>{0x00, 0xA0, 0xFF}));   // and on the card's edge
  // Column 10 and row 25 are more than two pixels from each border of the area, so the outline
  // doesn't reach them.
  EXPECT_EQ(preview.At(10, 25), (std::array<int, 3>{200, 0, 0}));         // inside the area: as printed

  // Composed again, the preview is no panel of its own.
  ASSERT_TRUE(emulator::WriteCardSidePreview(side, error)) << error;
  EXPECT_EQ(Read(side + "/" + emulator::kPreviewFileName).At(30, 25), (std::array<int, 3>{200, 0, 0}));
}

TEST(CardPreview, ASideWithoutADecodablePanelHasNone) {
  const std::string side = testsupport::MakeTempFolder("back");
  std::string error;
  // An empty folder must give the "no panel" message, not a blank picture.
  EXPECT_FALSE(emulator::WriteCardSidePreview(side, error));
  EXPECT_NE(error.find("no panel"), std::string::npos) << error;
  {
    std::FILE* f = std::fopen((side + "/Color.png").c_str(), "wb");
    std::fputs("not a png", f);
    std::fclose(f);
  }
  // The name says colour but the content doesn't decode, so no panel is left and the function
  // returns before it writes anything.
  EXPECT_FALSE(emulator::WriteCardSidePreview(side, error));
  EXPECT_FALSE(std::filesystem::exists(side + "/" + emulator::kPreviewFileName));
}

}  // namespace
