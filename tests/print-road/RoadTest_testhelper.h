// What the print road's tests share: the transports a road runs over, the samples of examples/
// as packages, a printed card's side by name and its PNG files decoded.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include <string>

#include "PrintRoad.h"
#include "testsupport/TestRoot.h"

namespace roadtest {

enum class Transport { kUsb, kNetwork, kHttps };

// The sample document examples/<name> as the package a user would submit.
inline std::string Sample(const std::string& name) {
  std::string package, error;
  EXPECT_TRUE(printroad::LoadDocument(testsupport::SourceFolder() + "/examples/" + name, package, error)) << error;
  return package;
}

// The side ("front", "back") of a printed card, or null when the printer wrote none.
inline const printroad::CardSide* Side(const printroad::PrintedCard& card, const std::string& name) {
  for (const auto& side : card.sides)
    if (side.side == name) return &side;
  return nullptr;
}

// A PNG panel or preview as 8-bit RGB.
struct Rgb {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::array<int, 3> At(unsigned x, unsigned y) const {
    const std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  bool Dark(unsigned x, unsigned y) const {
    const auto p = At(x, y);
    return p[0] + p[1] + p[2] < 3 * 128;
  }
};

inline Rgb Decode(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Rgb image;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    ADD_FAILURE() << path << " is no PNG";
    return image;
  }
  png.format = PNG_FORMAT_RGB;
  image.width = png.width;
  image.height = png.height;
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  EXPECT_TRUE(png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) << path;
  return image;
}

}  // namespace roadtest
