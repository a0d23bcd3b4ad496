// The ten colour-trap settings of a card side, from the configuration file "ColorTrap.INI"
// (section "ColorTrapFront" or "ColorTrapBack"), with their defaults.
#pragma once

#include <cstdint>
#include <string>

// The card side as the page rendering hands it over: the print job's id (not used by the trap)
// and whether it is the front.
struct ColorTrapSide {
  std::int32_t printJobId = 0;
  std::uint8_t isFront = 1;
};

struct ColorTrapSettings {
  std::int32_t colorPixelSpread = 2;
  std::int32_t monoPixelSpread = 1;
  std::int32_t grayscaleVariance = 1;
  std::int32_t whiteThreshold = 255;
  std::int32_t spreadGradient = 0;
  std::int32_t parallelRowBlockSize = 250;
  std::int32_t colorToGrayAlgorithm = 0;
  std::int32_t leaveGrayOnColorLayer = 0;
  std::u16string colorTrapDirection = u"L";
  std::u16string monoTrapDirection = u"R";
};

// The defaults, then every key the side's section of "ColorTrap.INI" holds (a missing file,
// section or key keeps the default; an empty text keeps it too). Values are not checked here:
// TrapApplicationSettings::Apply clamps them.
void ReadColorTrapSettings(const ColorTrapSide& side, ColorTrapSettings& settings);
