// PNG files: a good one, and the damaged and foreign inputs that must fail cleanly.
#include "imaging/PngDecoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"

namespace {

std::vector<BYTE> ReadFixture(const char* name) {
  const std::string bytes =
      testsupport::ReadFileBytes(testsupport::SourceFolder() + "/platform/imaging/testdata/" + name);
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

TEST(PngDecoder, DecodesToTopDownBgra) {
  std::vector<BYTE> png = ReadFixture("pixels3x2.png");
  imaging::DecodedImage image;
  std::string error;
  ASSERT_TRUE(imaging::DecodePng(png.data(), png.size(), image, error)) << error;
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  // 3 x 2 pixels at 4 bytes each.
  ASSERT_EQ(image.pixels.size(), 24u);
  const BYTE first[] = {0, 0, 255, 255};  // red, opaque
  EXPECT_EQ(std::vector<BYTE>(image.pixels.begin(), image.pixels.begin() + 4), std::vector<BYTE>(first, first + 4));
  // Row two begins at byte 3 * 4 = 12, and blue comes first in a pixel, so the 30 of (10, 20, 30)
  // is found there.
  EXPECT_EQ(image.pixels[12], 30);  // second row starts with (10, 20, 30)
}

TEST(PngDecoder, DamagedInputFailsWithAReason) {
  const std::vector<BYTE> good = ReadFixture("pixels3x2.png");
  std::vector<BYTE> badCrc = good;
  // Signature (8), chunk length (4), type (4) and 13 header bytes put the checksum at bytes 29 to
  // 32, so this breaks the checksum and leaves the header's fields as they were.
  badCrc[30] ^= 0xFF;  // inside the header chunk
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"empty", {}},
      {"signature only", std::vector<BYTE>(good.begin(), good.begin() + 8)},
      {"cut in the image data", std::vector<BYTE>(good.begin(), good.end() - 20)},
      {"header checksum wrong", badCrc},
      {"not a PNG", ReadFixture("notapng.bin")},
  };
  for (const Case& c : cases) {
    imaging::DecodedImage image;
    std::string error;
    EXPECT_FALSE(imaging::DecodePng(c.bytes.data(), c.bytes.size(), image, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    // Pixels are moved into the image only after a complete read, so a failure halfway leaves it
    // empty.
    EXPECT_TRUE(image.pixels.empty()) << c.what;
  }
  imaging::DecodedImage image;
  std::string error;
  // The same valid file with a limit of 5: its 6 pixels are refused on size alone.
  EXPECT_FALSE(imaging::DecodePng(good.data(), good.size(), image, error, 5));
  EXPECT_EQ(error, "image size out of range");
}

}  // namespace
