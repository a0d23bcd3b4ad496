// The trap engine's validated settings: every value of ColorTrapSettings clamped to what the
// engine takes, and the option vocabulary of the engine's command-line front end (a tool of its
// own, "HWTImageTrapApp.exe"; the renderer keeps its names and usage text and parses no command
// line).
#pragma once

#include <cstdint>
#include <string>

#include "filters/MSRenderer/colortrap/ColorTrapSettings.h"

namespace trap_options {
inline constexpr char16_t kOutputDirectory[] = u"-outputDirectory";
inline constexpr char16_t kOutputDirectoryShort[] = u"-o";
inline constexpr char16_t kColorPixelSpread[] = u"-colorPixelSpread";
inline constexpr char16_t kColorPixelSpreadShort[] = u"-cps";
inline constexpr char16_t kColorTrapDirection[] = u"-colorTrapDirection";
inline constexpr char16_t kColorTrapDirectionShort[] = u"-ctd";
inline constexpr char16_t kMonoPixelSpread[] = u"-monoPixelSpread";
inline constexpr char16_t kMonoPixelSpreadShort[] = u"-mps";
inline constexpr char16_t kMonoTrapDirection[] = u"-monoTrapDirection";
inline constexpr char16_t kMonoTrapDirectionShort[] = u"-mtd";
inline constexpr char16_t kWhiteThreshold[] = u"-whiteThreshold";
inline constexpr char16_t kWhiteThresholdShort[] = u"-wt";
inline constexpr char16_t kGrayscaleVariance[] = u"-grayscaleVariance";
inline constexpr char16_t kGrayscaleVarianceShort[] = u"-gsv";
inline constexpr char16_t kSpreadGradient[] = u"-spreadGradient";
inline constexpr char16_t kSpreadGradientShort[] = u"-sg";
inline constexpr char16_t kColorToGrayAlgorithm[] = u"-colorToGrayAlgorithm";
inline constexpr char16_t kColorToGrayAlgorithmShort[] = u"-c2g";
inline constexpr char16_t kLeaveGrayOnColorLayer[] = u"-leaveGrayOnColorLayer";
inline constexpr char16_t kLeaveGrayOnColorLayerShort[] = u"-goc";
inline constexpr char16_t kParallelRowBlockSize[] = u"-p";
inline constexpr char16_t kNoParseResults[] = u"-npr";
// The front end's usage text.
extern const char16_t kUsageText[];
}  // namespace trap_options

class TrapApplicationSettings {
 public:
  TrapApplicationSettings() { Reset(); }

  // Output directory the current one; spreads 2 and 1, directions "L" and "R", variance 0,
  // threshold 255, 500-row blocks, algorithm 0, no gradient, grays off the colour layer.
  void Reset();
  // Reset, then every setting clamped: spreads to 0..5; variance its low 8 bits, at most 20;
  // threshold its low 8 bits; block size to 100..2000; algorithm outside 0..11 to 0; gradient to
  // 0..2; leave-gray when nonzero; a direction with another letter than L, R, U, D to "L" or "R".
  void Apply(const ColorTrapSettings& settings);
  void SetColorTrapDirection(const std::u16string& text);
  void SetMonoTrapDirection(const std::u16string& text);
  // A directory is taken as given; a path that does not exist (or of unknown type) gives the
  // current directory; another status error throws std::filesystem::filesystem_error.
  void SetOutputDirectory(const std::u16string& path);

  const std::u16string& GetInputImagePath() const { return inputImagePath; }
  const std::u16string& GetColorTrapDirection() const { return colorTrapDirection; }
  const std::u16string& GetMonoTrapDirection() const { return monoTrapDirection; }
  int GetColorToGrayAlgorithm() const { return colorToGrayAlgorithm; }
  int GetSpreadGradient() const { return spreadGradient; }
  bool GetLeaveGrayOnColorLayer() const { return leaveGrayOnColorLayer; }
  const std::u16string& GetOutputDirectory() const { return outputDirectory; }
  int GetColorPixelSpread() const { return colorPixelSpread; }
  int GetMonoPixelSpread() const { return monoPixelSpread; }
  std::uint8_t GetGrayscaleVariance() const { return grayscaleVariance; }
  std::uint8_t GetWhiteThreshold() const { return whiteThreshold; }
  int GetParallelRowBlockSize() const { return parallelRowBlockSize; }

 private:
  std::u16string inputImagePath;
  std::u16string colorTrapDirection;
  std::u16string monoTrapDirection;
  int colorToGrayAlgorithm = 0;
  int spreadGradient = 0;
  bool leaveGrayOnColorLayer = false;
  std::u16string outputDirectory;
  int colorPixelSpread = 2;
  int monoPixelSpread = 1;
  std::uint8_t grayscaleVariance = 0;
  std::uint8_t whiteThreshold = 255;
  int parallelRowBlockSize = 500;
};
