/*
 * Tests the settings in two stages: reading them per side from the ini file, and bringing them
 * into the engine's ranges. The ini tests share one file at the mapped configuration path, which
 * the fixture writes on demand and removes after each test. The range test runs a table of change
 * and check pairs, each on fresh objects. The last test covers the output directory with an
 * existing and a missing folder.
 */
#include "filters/MSRenderer/colortrap/TrapApplicationSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/files/ConfigFile.h"
#include "filters/MSRenderer/colortrap/ColorTrapSettings.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"

namespace {

// Removing the file after each test keeps one test's sections from reaching the next, which
// matters for the test that expects no file at all.
class ColorTrapIni : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    // An output stream does not create missing folders, while create_directories accepts ones that
    // already exist.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode keeps the \r\n line ends as written. The temporary stream closes at the end of
    // the statement, so the text is on disk before the reader opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // Removing a file that does not exist is no error, so tests that never call Write pass through
  // here too.
  void TearDown() override { std::filesystem::remove(path); }
  const std::string path = win32::MapPath(GetConfigFilePath(CONFIG_FILE_COLOR_TRAP));
};

ColorTrapSettings Read(bool front) {
  ColorTrapSettings settings;
  settings.colorPixelSpread = 99;  // the reader starts from the defaults
  // The flag becomes 1 or 0 in the side's second member, which selects the front or the other
  // section.
  ReadColorTrapSettings(ColorTrapSide{7, static_cast<std::uint8_t>(front)}, settings);
  return settings;
}

// These are the defaults of the ini reader. They differ from those of
// TrapApplicationSettings::Reset in two values: variance 1 instead of 0, and 250 rows a block
// instead of 500.
void ExpectDefaults(const ColorTrapSettings& s) {
  EXPECT_EQ(s.colorPixelSpread, 2);
  EXPECT_EQ(s.monoPixelSpread, 1);
  EXPECT_EQ(s.grayscaleVariance, 1);
  EXPECT_EQ(s.whiteThreshold, 255);
  EXPECT_EQ(s.spreadGradient, 0);
  EXPECT_EQ(s.parallelRowBlockSize, 250);
  EXPECT_EQ(s.colorToGrayAlgorithm, 0);
  EXPECT_EQ(s.leaveGrayOnColorLayer, 0);
  EXPECT_EQ(s.colorTrapDirection, u"L");
  EXPECT_EQ(s.monoTrapDirection, u"R");
}

TEST_F(ColorTrapIni, NoFileGivesTheDefaults) {
  ExpectDefaults(Read(true));
  ExpectDefaults(Read(false));
}

TEST_F(ColorTrapIni, EachSideReadsItsOwnSection) {
  // Apart from the empty mono direction, each value differs from its default, so a key that is not
  // read makes a check fail.
  Write(
      "[ColorTrapFront]\r\ncolorPixelSpread=4\r\nmonoPixelSpread=3\r\ngrayscaleVariance=0\r\nwhiteThreshold=240\r\n"
      "colorTrapDirection=UL\r\nmonoTrapDirection=\r\nparallelRowBlockSize=300\r\nspreadGradient=1\r\n"
      "colorToGrayAlgorithm=5\r\nleaveGrayOnColorLayer=1\r\n");
  const ColorTrapSettings front = Read(true);
  EXPECT_EQ(front.colorPixelSpread, 4);
  EXPECT_EQ(front.monoPixelSpread, 3);
  EXPECT_EQ(front.grayscaleVariance, 0);
  EXPECT_EQ(front.whiteThreshold, 240);
  EXPECT_EQ(front.colorTrapDirection, u"UL");
  EXPECT_EQ(front.monoTrapDirection, u"R");  // empty text keeps the default
  EXPECT_EQ(front.parallelRowBlockSize, 300);
  EXPECT_EQ(front.spreadGradient, 1);
  EXPECT_EQ(front.colorToGrayAlgorithm, 5);
  EXPECT_EQ(front.leaveGrayOnColorLayer, 1);
  ExpectDefaults(Read(false));  // only the front section exists
}

TEST(TrapApplicationSettings, ApplyClampsEveryValue) {
  // The lambdas capture nothing and so convert to plain function pointers. `change` edits a
  // default ColorTrapSettings, and `check` looks only at the getters its case concerns.
  const struct {
    const char* what;
    void (*change)(ColorTrapSettings&);
    void (*check)(const TrapApplicationSettings&);
  } cases[] = {
      {"spread 9", [](ColorTrapSettings& s) { s.colorPixelSpread = 9, s.monoPixelSpread = 9; },
       [](const TrapApplicationSettings& a) {
         EXPECT_EQ(a.GetColorPixelSpread(), 5);
         EXPECT_EQ(a.GetMonoPixelSpread(), 5);
       }},
      {"spread -3", [](ColorTrapSettings& s) { s.colorPixelSpread = -3, s.monoPixelSpread = -3; },
       [](const TrapApplicationSettings& a) {
         EXPECT_EQ(a.GetColorPixelSpread(), 0);
         EXPECT_EQ(a.GetMonoPixelSpread(), 0);
       }},
      {"block 50", [](ColorTrapSettings& s) { s.parallelRowBlockSize = 50; },
       [](const TrapApplicationSettings& a) { EXPECT_EQ(a.GetParallelRowBlockSize(), 100); }},
      {"block 5000", [](ColorTrapSettings& s) { s.parallelRowBlockSize = 5000; },
       [](const TrapApplicationSettings& a) { EXPECT_EQ(a.GetParallelRowBlockSize(), 2000); }},
      {"variance and threshold 300", [](ColorTrapSettings& s) { s.grayscaleVariance = 300, s.whiteThreshold = 300; },
       [](const TrapApplicationSettings& a) {
         // 300 & 0xFF is 44: the variance is then capped at 20, while the threshold has no cap and
         // keeps 44.
         EXPECT_EQ(a.GetGrayscaleVariance(), 20);
         EXPECT_EQ(a.GetWhiteThreshold(), 44);
       }},
      {"variance 7", [](ColorTrapSettings& s) { s.grayscaleVariance = 7; },
       [](const TrapApplicationSettings& a) { EXPECT_EQ(a.GetGrayscaleVariance(), 7); }},
      {"algorithm 12", [](ColorTrapSettings& s) { s.colorToGrayAlgorithm = 12; },
       [](const TrapApplicationSettings& a) { EXPECT_EQ(a.GetColorToGrayAlgorithm(), 0); }},
      {"algorithm -1", [](ColorTrapSettings& s) { s.colorToGrayAlgorithm = -1; },
       [](const TrapApplicationSettings& a) { EXPECT_EQ(a.GetColorToGrayAlgorithm(), 0); }},
      {"algorithm 11", [](ColorTrapSettings& s) { s.colorToGrayAlgorithm = 11; },
       [](const TrapApplicationSettings& a) { EXPECT_EQ(a.GetColorToGrayAlgorithm(), 11); }},
      {"gradient 7", [](ColorTrapSettings& s) { s.spreadGradient = 7; },
       [](const TrapApplicationSettings& a) { EXPECT_EQ(a.GetSpreadGradient(), 2); }},
      {"gradient -1", [](ColorTrapSettings& s) { s.spreadGradient = -1; },
       [](const TrapApplicationSettings& a) { EXPECT_EQ(a.GetSpreadGradient(), 0); }},
      {"leave gray 5", [](ColorTrapSettings& s) { s.leaveGrayOnColorLayer = 5; },
       [](const TrapApplicationSettings& a) { EXPECT_TRUE(a.GetLeaveGrayOnColorLayer()); }},
      {"directions l and UDX", [](ColorTrapSettings& s) { s.colorTrapDirection = u"l", s.monoTrapDirection = u"UDX"; },
       [](const TrapApplicationSettings& a) {
         // "L" is the fallback here, not an upper-cased "l". The X rejects all of "UDX"; the valid
         // letters U and D are not kept.
         EXPECT_EQ(a.GetColorTrapDirection(), u"L");
         EXPECT_EQ(a.GetMonoTrapDirection(), u"R");
       }},
      {"directions LX and UD", [](ColorTrapSettings& s) { s.colorTrapDirection = u"LX", s.monoTrapDirection = u"UD"; },
       [](const TrapApplicationSettings& a) {
         // The two directions are judged separately: the rejected "LX" does not affect the valid
         // "UD".
         EXPECT_EQ(a.GetColorTrapDirection(), u"L");
         EXPECT_EQ(a.GetMonoTrapDirection(), u"UD");
       }},
      {"direction UL", [](ColorTrapSettings& s) { s.colorTrapDirection = u"UL"; },
       [](const TrapApplicationSettings& a) { EXPECT_EQ(a.GetColorTrapDirection(), u"UL"); }},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, since the line inside a lambda does not tell
    // which loop pass failed.
    SCOPED_TRACE(c.what);
    ColorTrapSettings settings;
    c.change(settings);
    // A new object for each case, so no result can be left over from the case before.
    TrapApplicationSettings applied;
    applied.Apply(settings);
    c.check(applied);
  }
  // Construction gives the values of Reset, 500 and 0. Applying an untouched ColorTrapSettings
  // gives 250 and 1, which shows that the input's defaults win over those of Reset.
  TrapApplicationSettings defaults;
  EXPECT_EQ(defaults.GetParallelRowBlockSize(), 500);
  EXPECT_EQ(defaults.GetGrayscaleVariance(), 0);
  defaults.Apply(ColorTrapSettings{});
  EXPECT_EQ(defaults.GetParallelRowBlockSize(), 250);
  EXPECT_EQ(defaults.GetGrayscaleVariance(), 1);
}

TEST(TrapApplicationSettings, OutputDirectory) {
  const std::string folder = testsupport::MakeTempFolder("trapout");
  TrapApplicationSettings settings;
  // Widens each char to one UTF-16 unit, which gives the right path only while it is ASCII.
  settings.SetOutputDirectory(std::u16string(folder.begin(), folder.end()));
  EXPECT_EQ(settings.GetOutputDirectory(), std::u16string(folder.begin(), folder.end()));
  const std::string cwd = std::filesystem::current_path().string();
  // The directory set above is not kept when the new path is missing; the current directory
  // replaces it.
  settings.SetOutputDirectory(u"/no/such/folder/here");
  // The expected text has no slash conversion, so the comparison holds where the current path
  // contains no backslash.
  EXPECT_EQ(settings.GetOutputDirectory(), std::u16string(cwd.begin(), cwd.end()));
}

}  // namespace
