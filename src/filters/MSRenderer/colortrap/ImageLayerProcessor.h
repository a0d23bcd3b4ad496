// The two output layers of the colour trap. Each listens to the source walk, decides every
// output pixel with its trap algorithm and writes it into its own output image:
// - ColorImage: the source with its dark and gray pixels turned white, except those within the
//   colour pixel spread of colour (colour spreads under black);
// - MonochromeImage: 8-bit gray with the source's grays, near-gray colours converted to gray, and
//   the colour pixels within the mono pixel spread of a dark pixel converted to gray (black
//   spreads into colour); every other pixel white.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/MSRenderer/colortrap/PrintTrapAlgorithm.h"
#include "filters/MSRenderer/colortrap/PrintTrapConfiguration.h"

// The gray level of a colour by one of the twelve algorithms (0 Luma BT601, 1 Luma BT709,
// 2 desaturation, 3 max and 4 min decomposition, 5 average, 6 green-blue, 7 red-green and 8
// red-blue average, 9 red, 10 blue, 11 green channel); any other value is taken as 0.
using ColorToGrayFunction = std::uint8_t (*)(Gdiplus::Color);
ColorToGrayFunction ColorToGrayFor(int algorithm);

// The format with every "{0}", "{1}", "{2}" (blanks inside the braces allowed) replaced by the
// value; "{{" is copied as it is; any other placeholder throws std::runtime_error.
std::u16string formatSimple(const std::u16string& format, const std::u16string& value0, const std::u16string& value1,
                            const std::u16string& value2);

class IImageLayerProcessor {
 public:
  virtual std::vector<BYTE> GetPngBytes() = 0;
  virtual void SavePng(const std::u16string& directory) = 0;
  virtual std::vector<BYTE> GetRotatedPngBytes(Gdiplus::RotateFlipType type) = 0;
  virtual void OnPixel(Gdiplus::Color color, int row, int column) = 0;

 protected:
  ~IImageLayerProcessor() = default;
};

class ImageLayerProcessor : public IImageLayerProcessor {
 public:
  ImageLayerProcessor(const std::shared_ptr<PrintTrapConfiguration>& configuration,
                      const std::shared_ptr<SourceImageProcessor>& source,
                      std::shared_ptr<IPrintTrapAlgorithm> algorithm);
  ImageLayerProcessor(const ImageLayerProcessor&) = delete;
  ImageLayerProcessor& operator=(const ImageLayerProcessor&) = delete;

  // The output image as PNG bytes; empty when it cannot be encoded.
  std::vector<BYTE> GetPngBytes() override;
  // Writes "<directory>{GUID}_<Color|Monochrome>.png" and ends the layer's output.
  void SavePng(const std::u16string& directory) override;
  std::vector<BYTE> GetRotatedPngBytes(Gdiplus::RotateFlipType type) override;

 protected:
  ~ImageLayerProcessor();
  void ReleaseOutput();

  int kind = kColorLayer;
  std::shared_ptr<IImageLock> output;
  std::shared_ptr<IPrintTrapAlgorithm> algorithm;
  std::uint8_t grayscaleVariance = 0;
  std::uint8_t whiteThreshold = 255;
  std::vector<std::vector<std::uint8_t>> gradientRows;
  bool finished = false;
};

class ColorImage final : public ImageLayerProcessor {
 public:
  ColorImage(const std::shared_ptr<PrintTrapConfiguration>& configuration,
             const std::shared_ptr<SourceImageProcessor>& source, std::shared_ptr<ColorPrintTrapAlgorithm> algorithm,
             const std::shared_ptr<ImageLockFactory>& factory);
  ~ColorImage() = default;
  void OnPixel(Gdiplus::Color color, int row, int column) override;

 private:
  using Predicate = bool (*)(Gdiplus::Color, std::uint8_t, std::uint8_t);
  Predicate candidate;
  bool gradient = false;
  bool leaveGray = false;
};

class MonochromeImage final : public ImageLayerProcessor {
 public:
  MonochromeImage(const std::shared_ptr<PrintTrapConfiguration>& configuration,
                  const std::shared_ptr<SourceImageProcessor>& source,
                  std::shared_ptr<MonoPrintTrapAlgorithm> algorithm, const std::shared_ptr<ImageLockFactory>& factory);
  ~MonochromeImage() = default;
  void OnPixel(Gdiplus::Color color, int row, int column) override;

 private:
  ColorToGrayFunction colorToGray;
};
