/*
 * Supplies the mask markup for the layer pages through lookups by option number. Full card and
 * inhibitor bands are black; topcoat exceptions, stroked bands and contact areas are white. Band
 * strings are built once, during static initialization, from two edge tables, and dtcPageSize
 * picks the set, so another file's static initializers must not rely on them. An option without an
 * entry gives an empty string.
 */
#include "TopcoatMasks.h"

#include "trace/Trace.h"
#include "win32/Format.h"

// Slightly larger than the 204.16 by 324.16 card, so no edge stays uncovered.
const std::u16string FullCardTopcoatPath =
    u"<Path Data=\"M 0,0 L 204.8,0 L 204.8,324.8 L 0,324.8 Z \"><Path.Fill><SolidColorBrush "
    u"Color=\"#FF000000\"/></Path.Fill></Path>";

namespace {

// Keyed by the topcoat-exception option.
const std::u16string kTopcoatExceptionMasks[] = {
    u"<Path Data=\"M 136,0 L 191.5,0 L 191.5,324.8 L 136,324.8 Z \"><Path.Fill><SolidColorBrush "
    u"Color=\"#FFFFFFFF\"/></Path.Fill></Path>",
    u"<Path Data=\"M 84.48,28.16 L 144.96,28.16 L 144.96,90.88 L 84.48,90.88 Z\"><Path.Fill><SolidColorBrush "
    u"Color=\"#FFFFFFFF\"/></Path.Fill></Path>",
    u"<Path Data=\"M 150,0 L 191.5,0 L 191.5,324.8 L 150,324.8 Z\"><Path.Fill><SolidColorBrush "
    u"Color=\"#FFFFFFFF\"/></Path.Fill></Path>",
    u"<Path Data=\"M 151.18,0 L 185,0 L 185,324.8 L 151.18,324.8 Z \"><Path.Fill><SolidColorBrush Color = "
    u"\"#FFFFFFFF\" /></Path.Fill></Path>",
};

// The retransfer stripe bands by option: left and right edge, standard set then DTC set.
struct Band {
  // Kept as text so the digits reach the markup exactly as written.
  const char16_t* left;
  const char16_t* right;
};
constexpr Band kStandardBands[] = {{u"147.77", u"191"}, {u"164", u"191.22"}, {u"163.89", u"182.66"}};
constexpr Band kDtcBands[] = {{u"140.77", u"184"}, {u"160", u"186.22"}, {u"156.89", u"175.66"}};
// Must not exceed the length of either band table, as the BandMasks constructor indexes both up to
// it.
constexpr long kBandCount = 3;

// Goes round the four corners; standard option 0 gives "M 147.77,0 L 191,0 L 191,336.96 L
// 147.77,336.96 Z".
std::u16string BandData(const Band& b) {
  return win32::FormatWide(u"M %s,0 L %s,0 L %s,336.96 L %s,336.96 Z", b.left, b.right, b.right, b.left);
}

std::u16string InhibitorBand(const Band& b) {
  return u"<Path Data=\"" + BandData(b) + u"\"><Path.Fill><SolidColorBrush Color=\"#FF000000\"/></Path.Fill></Path>";
}

// The result is itself a format string: %d and %s stay in it for the four-argument
// StrokedStripeMask to fill.
std::u16string StrokedBand(const Band& b) {
  return u"<Path StrokeThickness = \"%d\" Data = \"" + BandData(b) +
         u"\"><Path.Fill><SolidColorBrush Color = \"#FFFFFFFF\"/></Path.Fill><Path.Stroke><SolidColorBrush Color = "
         u"\"%s\"/></Path.Stroke></Path>";
}

// Index 0 is standard and 1 is DTC, which lies 7 units further left.
const std::u16string kSmartCardContactMasks[] = {
    u"<Path Stroke=\"#FFFFFFFF\" StrokeThickness=\"10\" StrokeLineJoin=\"Round\" Fill=\"#FFFFFFFF\" Data=\"M "
    u"97.26,36.94 L 128.50,36.94 L 128.50,70.66 L 97.26,70.66 Z\" RenderTransform=\"1,0,0,1,7.486,7.486\"></Path>",
    u"<Path Stroke=\"#FFFFFFFF\" StrokeThickness=\"10\" StrokeLineJoin=\"Round\" Fill=\"#FFFFFFFF\" Data=\"M "
    u"90.26,36.94 L 121.50,36.94 L 121.50,70.66 L 90.26,70.66 Z\" RenderTransform=\"1,0,0,1,7.486,7.486\"></Path>",
};

// The band tables, built once.
struct BandMasks {
  // First index 0 is standard, 1 is DTC; the second is the option.
  std::u16string inhibitor[2][kBandCount];
  std::u16string stroked[2][kBandCount];
  BandMasks() {
    for (long k = 0; k < kBandCount; ++k) {
      inhibitor[0][k] = InhibitorBand(kStandardBands[k]);
      inhibitor[1][k] = InhibitorBand(kDtcBands[k]);
      stroked[0][k] = StrokedBand(kStandardBands[k]);
      stroked[1][k] = StrokedBand(kDtcBands[k]);
    }
  }
};
const BandMasks kBandMasks;

}  // namespace

// Mode 0 is the full card, mode 1 the exceptions 0 to 3. Anything else, such as mode 2, gives no
// mask.
std::u16string TopcoatMask(long mode, long exception) {
  std::u16string mask;
  if (mode == 0) {
    mask = FullCardTopcoatPath;
  } else if (mode == 1 && exception >= 0 && exception < 4) {
    mask = kTopcoatExceptionMasks[exception];
  }
  TRACE_VERBOSE(u"TopcoatMask(%d, %d): %s", static_cast<int>(mode), static_cast<int>(exception), mask.c_str());
  return mask;
}

std::u16string InhibitorMask(long key, bool dtcPageSize) {
  if (key < 0 || key >= kBandCount) {
    TRACE_WARNING(u"InhibitorMask: no band for option %d", static_cast<int>(key));
    return {};
  }
  return kBandMasks.inhibitor[dtcPageSize ? 1 : 0][key];
}

// Returns the band with its placeholders still open, so it is not ready for a page.
std::u16string StrokedStripeMask(long key, bool dtcPageSize) {
  if (key < 0 || key >= kBandCount) {
    TRACE_WARNING(u"StrokedStripeMask: no band for option %d", static_cast<int>(key));
    return {};
  }
  return kBandMasks.stroked[dtcPageSize ? 1 : 0][key];
}

std::u16string StrokedStripeMask(long key, bool dtcPageSize, int thickness, const std::u16string& colour) {
  const std::u16string mask = StrokedStripeMask(key, dtcPageSize);
  if (mask.empty()) return mask;
  // Thickness comes first, then colour, matching the order of %d and %s in StrokedBand.
  return win32::FormatWide(mask.c_str(), thickness, colour.c_str());
}

std::u16string SmartCardContactMask(long key, bool dtcPageSize) {
  if (key == 0) return kSmartCardContactMasks[dtcPageSize ? 1 : 0];
  // Option 1 is valid and has no mask, hence no warning.
  if (key != 1) TRACE_WARNING(u"SmartCardContactMask: no area for option %d", static_cast<int>(key));
  return {};
}
