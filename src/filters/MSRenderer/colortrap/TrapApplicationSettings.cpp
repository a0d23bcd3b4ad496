/*
 * Turns raw trap settings into values within the engine's ranges. Apply starts from Reset and then
 * overwrites each trap value with a clamped, masked or replaced one, so no trap value of an
 * earlier Apply survives. Directions pass through setters that fall back to a default letter, and
 * the output directory is checked against the file system. Because the constructor calls Reset,
 * merely creating the object already queries the current directory.
 */
#include "filters/MSRenderer/colortrap/TrapApplicationSettings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "win32/WideText.h"

namespace trap_options {
// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this file.
const char16_t kUsageText[] =
    u"============================================================\n"
    u"HWTImageTrapApp.exe <input image> [parameters]\n"
    u"  Splits a colour card image into a trapped colour layer and a monochrome (K) layer\n"
    u"  that overlap where black meets colour.\n"
    u"Example:\n"
    u"  HWTImageTrapApp.exe card.png -o c:/traps/ -cps 2 -ctd L -mps 1 -mtd R\n"
    u"============================================================\n"
    u"Parameters:\n"
    u"  -outputDirectory, -o (optional, text)\n"
    u"      output directory of final images; the current directory when omitted.\n"
    u"  -colorPixelSpread, -cps (optional, integer, 0 to 5)\n"
    u"      how many pixels colour spreads under black.\n"
    u"  -colorTrapDirection, -ctd (optional, letters L, R, U, D)\n"
    u"      the directions in which colour spreads; letters combine (UL spreads up and left).\n"
    u"  -monoPixelSpread, -mps (optional, integer, 0 to 5)\n"
    u"      how many pixels black spreads into colour.\n"
    u"  -monoTrapDirection, -mtd (optional, letters L, R, U, D)\n"
    u"      the directions in which black spreads.\n"
    u"  -whiteThreshold, -wt (optional, integer, 0 to 255)\n"
    u"      the gray level from which a gray pixel counts as white.\n"
    u"  -grayscaleVariance, -gsv (optional, integer, 0 to 255)\n"
    u"      how far the channels of a pixel may differ for it to count as gray.\n"
    u"  -spreadGradient, -sg (optional, integer: None=0, Linear=1, FastToWhite=2)\n"
    u"      how the colour spread fades with its distance from the edge.\n"
    u"  -colorToGrayAlgorithm, -c2g (optional, integer: Luma BT601 = 0, Luma BT709 = 1,\n"
    u"      Desaturation = 2, Max Decomposition = 3, Min Decomposition = 4)\n"
    u"      how colour pixels become gray on the monochrome layer.\n"
    u"  -p (optional, integer)\n"
    u"      Set the number of image rows for parallel execution.\n"
    u"  -npr (optional)\n"
    u"      no parse results printed in console.\n"
    u"============================================================\n";
}  // namespace trap_options

namespace {

std::u16string CurrentDirectoryWithSlashes() {
  std::u16string text = win32::Utf8ToUtf16(std::filesystem::current_path().string());
  // Backslash separators become forward slashes, so the stored fallback directory has one form.
  std::replace(text.begin(), text.end(), u'\\', u'/');
  return text;
}

// Letters match by exact case, and one wrong letter rejects the whole text. Repeats and order are
// not checked, so "LL" and "UL" both pass. Empty text passes too, since all_of holds for an empty
// range, and the setters then store it as it is.
bool OnlyDirectionLetters(const std::u16string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char16_t c) { return c == u'L' || c == u'R' || c == u'U' || c == u'D'; });
}

}  // namespace

void TrapApplicationSettings::Reset() {
  // Goes through the same check as a caller's path, so Reset touches the file system and can
  // throw.
  SetOutputDirectory(CurrentDirectoryWithSlashes());
  colorPixelSpread = 2;
  colorTrapDirection = u"L";
  monoPixelSpread = 1;
  monoTrapDirection = u"R";
  grayscaleVariance = 0;
  whiteThreshold = 255;
  parallelRowBlockSize = 500;
  colorToGrayAlgorithm = 0;
  spreadGradient = 0;
  leaveGrayOnColorLayer = false;
}

void TrapApplicationSettings::Apply(const ColorTrapSettings& settings) {
  // This also puts the output directory back to the current one, so a directory set before Apply
  // is lost; set it afterwards.
  Reset();
  colorPixelSpread = std::clamp(settings.colorPixelSpread, 0, 5);
  SetColorTrapDirection(settings.colorTrapDirection);
  monoPixelSpread = std::clamp(settings.monoPixelSpread, 0, 5);
  SetMonoTrapDirection(settings.monoTrapDirection);
  // The mask comes before the cap: 300 becomes 44 and then 20, 256 becomes 0, and -1 becomes 255
  // and then 20.
  grayscaleVariance = std::min<std::uint8_t>(static_cast<std::uint8_t>(settings.grayscaleVariance & 0xFF), 20);
  // Wraps instead of saturating: 300 becomes 44 and -1 becomes 255.
  whiteThreshold = static_cast<std::uint8_t>(settings.whiteThreshold & 0xFF);
  parallelRowBlockSize = std::clamp(settings.parallelRowBlockSize, 100, 2000);
  // A value out of range falls to 0, not to the nearest end: 12 gives 0 where a clamp would give
  // 11.
  colorToGrayAlgorithm =
      settings.colorToGrayAlgorithm >= 0 && settings.colorToGrayAlgorithm <= 11 ? settings.colorToGrayAlgorithm : 0;
  spreadGradient = std::clamp(settings.spreadGradient, 0, 2);
  leaveGrayOnColorLayer = settings.leaveGrayOnColorLayer != 0;
}

void TrapApplicationSettings::SetColorTrapDirection(const std::u16string& text) {
  colorTrapDirection = OnlyDirectionLetters(text) ? text : u"L";
}

void TrapApplicationSettings::SetMonoTrapDirection(const std::u16string& text) {
  monoTrapDirection = OnlyDirectionLetters(text) ? text : u"R";
}

void TrapApplicationSettings::SetOutputDirectory(const std::u16string& path) {
  std::error_code error;
  // The error_code overload reports a failed query instead of throwing, which lets a missing path
  // be told apart from other errors below.
  const std::filesystem::file_status status = std::filesystem::status(win32::Utf16ToUtf8(path), error);
  if (status.type() == std::filesystem::file_type::directory) {
    outputDirectory = path;
    return;
  }
  // A missing path is recognised by its type or by its error code, and both lead to the fallback.
  if (status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::unknown ||
      (error && (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory))) {
    outputDirectory = CurrentDirectoryWithSlashes();
    return;
  }
  // Only errors other than a missing path get here, so they surface instead of being hidden by the
  // fallback.
  if (error) throw std::filesystem::filesystem_error("status", win32::Utf16ToUtf8(path), error);
  outputDirectory = path;
}
