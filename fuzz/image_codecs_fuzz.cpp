// The image decoders over bytes (PNG, JPEG, TIFF with its frames, BMP, and the plain PNG decoder
// of straight BGRA rows) and the container sniffer: the first byte picks the decoder, the rest is
// the file. A decoded image holds the rows
// its size and stride promise, within the layer's pixel cap.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "imaging/ImageCodecs.h"
#include "imaging/ImageLimits.h"
#include "imaging/PngDecoder.h"

namespace {

constexpr unsigned long long kFuzzPixels = 4ull << 20;

std::uint32_t Be32(const BYTE* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t Le32(const BYTE* p) {
  return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

// The largest width x height any header of the file claims (0 when none is found); a TIFF's
// directories are all looked at, a JPEG's frame headers all found by their markers.
unsigned long long ClaimedPixels(const BYTE* d, std::size_t n) {
  unsigned long long most = 0;
  auto claim = [&most](unsigned long long w, unsigned long long h) { most = std::max(most, w * h); };
  if (n >= 24 && std::memcmp(d + 12, "IHDR", 4) == 0) claim(Be32(d + 16), Be32(d + 20));
  if (n >= 26 && d[0] == 'B' && d[1] == 'M') {
    const std::int32_t w = static_cast<std::int32_t>(Le32(d + 18)), h = static_cast<std::int32_t>(Le32(d + 22));
    claim(static_cast<std::uint32_t>(w < 0 ? -static_cast<long long>(w) : w),
          static_cast<std::uint32_t>(h < 0 ? -static_cast<long long>(h) : h));
  }
  for (std::size_t i = 0; i + 9 < n; ++i) {  // JPEG frame headers (SOF0 to SOF15 save DHT, JPG, DAC)
    if (d[i] == 0xFF && d[i + 1] >= 0xC0 && d[i + 1] <= 0xCF && d[i + 1] != 0xC4 && d[i + 1] != 0xC8 &&
        d[i + 1] != 0xCC)
      claim((d[i + 7] << 8) | d[i + 8], (d[i + 5] << 8) | d[i + 6]);
  }
  if (n >= 8 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) {
    const bool little = d[0] == 'I';
    auto u16 = [&](std::size_t at) {
      return little ? std::uint32_t(d[at] | (d[at + 1] << 8)) : std::uint32_t((d[at] << 8) | d[at + 1]);
    };
    auto u32 = [&](std::size_t at) { return little ? Le32(d + at) : Be32(d + at); };
    std::uint32_t ifd = u32(4);
    for (int count = 0; count < 64 && ifd && ifd + 2ull <= n; ++count) {
      const std::uint32_t entries = u16(ifd);
      unsigned long long w = 0, h = 0;
      for (std::uint32_t e = 0; e < entries && ifd + 2 + 12ull * (e + 1) <= n; ++e) {
        const std::size_t at = ifd + 2 + 12 * e;
        const std::uint32_t tag = u16(at), type = u16(at + 2);
        const std::uint32_t value = type == 3 ? u16(at + 8) : u32(at + 8);
        if (tag == 256) w = value;
        if (tag == 257) h = value;
      }
      claim(w, h);
      if (ifd + 2ull + 12ull * entries + 4 > n) break;
      ifd = u32(ifd + 2 + 12 * entries);
    }
  }
  return most;
}

void CheckImage(const imaging::PixelImage& image) {
  FUZZ_CHECK(static_cast<long long>(image.width) * image.height <= imaging::kMaxImagePixels);
  const UINT bits = imaging::BitsPerPixel(image.format);
  FUZZ_CHECK(bits != 0);
  FUZZ_CHECK(image.stride >= imaging::TightStride(image.width, bits));
  FUZZ_CHECK(image.pixels.size() >= static_cast<std::size_t>(image.stride) * image.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t pick = input.Byte();
  const auto* bytes = reinterpret_cast<const BYTE*>(input.Rest().data());
  const std::size_t length = input.Rest().size();
  imaging::SniffContainerFormat(bytes, length);
  if (ClaimedPixels(bytes, length) > kFuzzPixels) return 0;
  imaging::PixelImage image;
  switch (pick % 5) {
    case 0:
      if (SUCCEEDED(imaging::DecodePngImage(bytes, length, image))) CheckImage(image);
      break;
    case 1:
      if (SUCCEEDED(imaging::DecodeJpegImage(bytes, length, image))) CheckImage(image);
      break;
    case 2: {
      UINT frames = 0;
      if (FAILED(imaging::CountTiffFrames(bytes, length, frames))) break;
      // The last frame and one past it: the frame index is the caller's and must be checked.
      for (UINT frame : {frames ? frames - 1 : 0u, frames}) {
        imaging::PixelImage one;
        if (SUCCEEDED(imaging::DecodeTiffImage(bytes, length, frame, one))) CheckImage(one);
      }
      break;
    }
    case 4: {
      imaging::DecodedImage plain;
      std::string error;
      if (imaging::DecodePng(bytes, length, plain, error)) {
        FUZZ_CHECK(plain.width > 0 && plain.height > 0);
        FUZZ_CHECK(plain.pixels.size() == static_cast<std::size_t>(plain.width) * plain.height * 4);
      } else {
        FUZZ_CHECK(!error.empty());
      }
      break;
    }
    default:
      if (SUCCEEDED(imaging::DecodeBmpImage(bytes, length, image))) CheckImage(image);
      break;
  }
  return 0;
}
