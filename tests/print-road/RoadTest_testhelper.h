// What the print road's tests share: the transports a road runs over, the samples of examples/
// as packages, a printed card's side and items by name, its panels' pixels and Base64 tracks.
#pragma once

#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// A file's bytes.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A panel or preview read as 8-bit RGB.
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
  const std::string bytes = ReadFile(path);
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

inline bool Near(const std::array<int, 3>& pixel, int r, int g, int b) {
  return std::abs(pixel[0] - r) <= 24 && std::abs(pixel[1] - g) <= 24 && std::abs(pixel[2] - b) <= 24;
}

inline const printroad::CardItem* Item(const printroad::CardSide& side, const std::string& name) {
  for (const auto& item : side.items)
    if (item.name == name) return &item;
  return nullptr;
}

inline std::string Decode64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) continue;
    value = (value << 6) | static_cast<int>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// The side ("front", "back") of a printed card, or null when the printer wrote none.
inline const printroad::CardSide* Side(const printroad::PrintedCard& card, const std::string& name) {
  for (const auto& side : card.sides)
    if (side.side == name) return &side;
  return nullptr;
}

}  // namespace roadtest
