/*
 * Turns raw settings into values the trap search can use without further checks on spreads,
 * variance or threshold. The constructor parses the direction texts and limits the numbers once,
 * and nothing changes them afterwards. The gradient table is the exception: it is built from the
 * stored spread and gradient kind when first asked for, then kept.
 */
#include "filters/MSRenderer/colortrap/PrintTrapConfiguration.h"

#include "filters/MSRenderer/colortrap/TextRoutines.h"
#include "win32/WideString.h"

namespace {

// Too large a spread turns spreading off instead of being cut: 6 gives 0, not 5.
int SpreadOrZero(int spread) { return spread >= 0 && spread <= 5 ? spread : 0; }

}  // namespace

std::uint8_t ParseTrapDirections(const std::u16string& text) {
  if (IsBlank(text)) return kTrapNone;
  std::uint8_t bits = kTrapNone;
  for (char16_t c : text) {
    // The letters are ASCII: upper-cased without touching the process's locale.
    switch (win32::UpperCase(c)) {
      case u'L': bits |= kTrapLeft; break;
      case u'R': bits |= kTrapRight; break;
      case u'D': bits |= kTrapDown; break;
      case u'U': bits |= kTrapUp; break;
      default: break;
    }
  }
  return bits;
}

// Limits are applied before the narrowing casts; a bare cast would turn a variance of 300 into 44.
// The gradient kind is stored unchecked.
PrintTrapConfiguration::PrintTrapConfiguration(int colorPixelSpread_, const std::u16string& colorDirection,
                                               int monoPixelSpread_, const std::u16string& monoDirection,
                                               int grayscaleVariance_, int whiteThreshold_, int spreadGradient_,
                                               int colorToGrayAlgorithm_, bool leaveGrayOnColorLayer_)
    : colorDirections(ParseTrapDirections(colorDirection)),
      monoDirections(ParseTrapDirections(monoDirection)),
      grayscaleVariance(static_cast<std::uint8_t>(grayscaleVariance_ < 0     ? 0
                                                  : grayscaleVariance_ > 255 ? 255
                                                                             : grayscaleVariance_)),
      whiteThreshold(static_cast<std::uint8_t>(whiteThreshold_ >= 0 && whiteThreshold_ <= 255 ? whiteThreshold_ : 255)),
      spreadGradient(spreadGradient_),
      colorToGrayAlgorithm(colorToGrayAlgorithm_ >= 0 && colorToGrayAlgorithm_ <= 11 ? colorToGrayAlgorithm_ : 0),
      leaveGrayOnColorLayer(leaveGrayOnColorLayer_),
      colorPixelSpread(SpreadOrZero(colorPixelSpread_)),
      monoPixelSpread(SpreadOrZero(monoPixelSpread_)) {}

const SpreadGradientTable* PrintTrapConfiguration::GetColorGradientTable() {
  if (spreadGradient == kGradientNone) return nullptr;
  if (colorGradientTable) return colorGradientTable.get();
  auto table = std::make_unique<SpreadGradientTable>();
  const int n = colorPixelSpread;
  // Weights fall with distance. For spread 5, linear gives 1, 0.8, 0.6, 0.4, 0.2 and fast gives 1,
  // 0.64, 0.36, 0.16, 0.04. Any kind other than none or fast counts as linear. Spread 0 skips both
  // loops, giving an empty table, not null, and no division by zero.
  for (int i = 0; i < n; ++i) {
    const double weight = spreadGradient == kGradientFastToWhite
                              ? static_cast<double>(n - i) * (n - i) / (static_cast<double>(n) * n)
                              : static_cast<double>(n - i) / n;
    table->weights.push_back(static_cast<float>(weight));
  }
  for (int i = 0; i < n; ++i) {
    std::vector<std::uint8_t> row(256);
    // Weights lie above 0 and at most 1, so results stay within 0 to 255 and the cast only drops
    // the fraction.
    for (int v = 0; v < 256; ++v)
      row[v] = static_cast<std::uint8_t>(255.0f - (255.0f - static_cast<float>(v)) * table->weights[i]);
    table->rows.push_back(std::move(row));
  }
  // Stored only when complete, so an exception while building leaves no partial table for later
  // calls.
  colorGradientTable = std::move(table);
  return colorGradientTable.get();
}
