// The colour-trap engine's configuration: trap directions, spreads, the gray and white
// classification limits, the colour-to-gray algorithm and the colour spread's gradient table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Bits of the trap directions. The letter names where the spread goes; the search probes the
// other way (L looks at the columns to the right of the pixel).
enum TrapDirection : std::uint8_t {
  kTrapNone = 0,
  kTrapLeft = 1,   // L: probes the columns to the right
  kTrapRight = 2,  // R: probes the columns to the left
  kTrapDown = 4,   // D: probes the rows above
  kTrapUp = 8,     // U: probes the rows below
};

// An empty or blank text gives no direction; otherwise the text, upper-cased, gives L, R, D and U
// for each of those letters it holds; other characters count for nothing.
std::uint8_t ParseTrapDirections(const std::u16string& text);

enum SpreadGradient { kGradientNone = 0, kGradientLinear = 1, kGradientFastToWhite = 2 };

// Row i (distance i + 1) maps a channel value to its value lightened toward 255 by the weight of
// that distance.
struct SpreadGradientTable {
  std::vector<float> weights;
  std::vector<std::vector<std::uint8_t>> rows;
};

class PrintTrapConfiguration {
 public:
  // Out-of-range values are clamped: variance to 0..255; threshold kept when 0..255, else 255;
  // algorithm kept when 0..11, else 0; spreads kept when 0..5, else 0.
  PrintTrapConfiguration(int colorPixelSpread, const std::u16string& colorDirection, int monoPixelSpread,
                         const std::u16string& monoDirection, int grayscaleVariance, int whiteThreshold,
                         int spreadGradient, int colorToGrayAlgorithm, bool leaveGrayOnColorLayer);
  virtual ~PrintTrapConfiguration() = default;

  std::uint8_t GetColorTrapDirections() const { return colorDirections; }
  std::uint8_t GetMonoTrapDirections() const { return monoDirections; }
  std::uint8_t GetGrayscaleVariance() const { return grayscaleVariance; }
  std::uint8_t GetWhiteThreshold() const { return whiteThreshold; }
  int GetSpreadGradient() const { return spreadGradient; }
  int GetColorToGrayAlgorithm() const { return colorToGrayAlgorithm; }
  bool GetLeaveGrayOnColorLayer() const { return leaveGrayOnColorLayer; }
  int GetColorPixelSpread() const { return colorPixelSpread; }
  int GetMonoPixelSpread() const { return monoPixelSpread; }
  // Made on the first call; null without a gradient. Owned by the configuration.
  const SpreadGradientTable* GetColorGradientTable();

 private:
  std::uint8_t colorDirections;
  std::uint8_t monoDirections;
  std::uint8_t grayscaleVariance;
  std::uint8_t whiteThreshold;
  int spreadGradient;
  int colorToGrayAlgorithm;
  bool leaveGrayOnColorLayer;
  int colorPixelSpread;
  int monoPixelSpread;
  std::unique_ptr<SpreadGradientTable> colorGradientTable;
};
