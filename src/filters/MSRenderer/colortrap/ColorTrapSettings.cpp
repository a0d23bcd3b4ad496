/*
 * Fills the settings of one card side by laying the values of the configuration file over the
 * defaults, key by key.
 */
#include "filters/MSRenderer/colortrap/ColorTrapSettings.h"

#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"

void ReadColorTrapSettings(const ColorTrapSide& side, ColorTrapSettings& settings) {
  // The reset comes first, so that nothing from an earlier use of `settings` survives an early
  // return or a missing key.
  settings = ColorTrapSettings{};
  const std::u16string path = GetConfigFilePath(CONFIG_FILE_COLOR_TRAP);
  if (path.empty() || !FileExists(path)) return;
  // Any nonzero `isFront` selects the front section.
  const std::u16string section = side.isFront ? u"ColorTrapFront" : u"ColorTrapBack";
  // Each reader gets the field that already holds its default, which is how an absent key keeps
  // it.
  ReadIniInt(path, section, u"colorPixelSpread", settings.colorPixelSpread);
  ReadIniInt(path, section, u"monoPixelSpread", settings.monoPixelSpread);
  ReadIniInt(path, section, u"grayscaleVariance", settings.grayscaleVariance);
  ReadIniInt(path, section, u"whiteThreshold", settings.whiteThreshold);
  ReadIniString(path, section, u"colorTrapDirection", settings.colorTrapDirection);
  ReadIniString(path, section, u"monoTrapDirection", settings.monoTrapDirection);
  ReadIniInt(path, section, u"parallelRowBlockSize", settings.parallelRowBlockSize);
  ReadIniInt(path, section, u"spreadGradient", settings.spreadGradient);
  ReadIniInt(path, section, u"colorToGrayAlgorithm", settings.colorToGrayAlgorithm);
  ReadIniInt(path, section, u"leaveGrayOnColorLayer", settings.leaveGrayOnColorLayer);
}
