// The image decoders over bytes (PNG, JPEG, TIFF with its frames, BMP, and the plain PNG decoder
// of straight BGRA rows) and the container sniffer: the first byte picks the decoder, the rest is
// the file. A decoded image holds the rows
// its size and stride promise, within the layer's pixel cap.
#include <cstdint>

#include "FuzzInput.h"
#include "imaging/ImageCodecs.h"
#include "imaging/ImageLimits.h"
#include "imaging/PngDecoder.h"

namespace {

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
