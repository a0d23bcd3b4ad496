/*
 * Searches outward from a pixel, ring by ring, until a probe meets a trap source or the spread is
 * used up. The base class walks the rings and tracks which directions are still open; the derived
 * classes' Probe decides what counts as a source and what counts as blocking. Pixels come from the
 * viewer, which must be set before a search with a spread above 0. The search keeps its state in
 * local variables, so one call leaves nothing behind for the next.
 */
#include "filters/MSRenderer/colortrap/PrintTrapAlgorithm.h"

#include <algorithm>

#include "filters/MSRenderer/colortrap/PrintTrapConfiguration.h"

namespace {

// The unused variance parameter gives both classifiers one signature, so either fits the function
// pointer.
ColorCheck ClassifyExact(Gdiplus::Color c, std::uint8_t, std::uint8_t whiteThreshold) {
  ColorCheck check;
  check.isGray = c.GetR() == c.GetG() && c.GetG() == c.GetB();
  check.isWhite = check.isGray && c.GetR() >= whiteThreshold;
  return check;
}

// With variance 1, channels 250, 253, 251 have a range of 3, halved to 1, and are gray; 250, 254,
// 251 give 2 and are not.
ColorCheck ClassifyWithVariance(Gdiplus::Color c, std::uint8_t variance, std::uint8_t whiteThreshold) {
  const int high = std::max({c.GetR(), c.GetG(), c.GetB()});
  const int low = std::min({c.GetR(), c.GetG(), c.GetB()});
  ColorCheck check;
  // The integer part of half the range: (high - low) * 0.5 truncated, for a range of 0 to 255.
  check.isGray = (high - low) / 2 <= variance;
  check.isWhite = check.isGray && low >= whiteThreshold;
  return check;
}

}  // namespace

ColorCheck ClassifyColor(Gdiplus::Color color, std::uint8_t grayscaleVariance, std::uint8_t whiteThreshold) {
  return grayscaleVariance == 0 ? ClassifyExact(color, grayscaleVariance, whiteThreshold)
                                : ClassifyWithVariance(color, grayscaleVariance, whiteThreshold);
}

PrintTrapAlgorithmBase::PrintTrapAlgorithmBase(std::uint8_t directions_, int pixelSpread_,
                                               std::uint8_t grayscaleVariance_, std::uint8_t whiteThreshold_)
    : classifier(grayscaleVariance_ == 0 ? ClassifyExact : ClassifyWithVariance),
      grayscaleVariance(grayscaleVariance_),
      whiteThreshold(whiteThreshold_),
      noSpread(pixelSpread_ <= 0),
      pixelSpread(pixelSpread_),
      directions(directions_) {}

TrapResult PrintTrapAlgorithmBase::FindTrap(int row, int column) const {
  // Returns before the viewer is touched.
  if (noSpread) return {false, 0};
  std::uint8_t open = directions;
  bool found = false;
  // Stays true while a group of probes meets only white; any other pixel clears it. After keepRule
  // it is true again, ready for the next group.
  bool keep = true;
  // A group whose probes all met white closes its direction for the further rings.
  const auto keepRule = [&](std::uint8_t bit) {
    if (keep)
      open = static_cast<std::uint8_t>(open & ~bit);
    else
      keep = true;
  };

  // Ring 1: the eight neighbours.
  if (open & kTrapDown) {
    Probe(found, keep, row - 1, column);
    keepRule(kTrapDown);
    if (found) return {true, 1};
  }
  if (open & kTrapLeft) {
    Probe(found, keep, row - 1, column + 1);
    if (!found) Probe(found, keep, row, column + 1);
    if (!found) Probe(found, keep, row + 1, column + 1);
    keepRule(kTrapLeft);
    if (found) return {true, 1};
  }
  if (open & kTrapUp) {
    Probe(found, keep, row + 1, column);
    keepRule(kTrapUp);
    if (found) return {true, 1};
  }
  if (open & kTrapRight) {
    Probe(found, keep, row + 1, column - 1);
    if (!found) Probe(found, keep, row, column - 1);
    if (!found) Probe(found, keep, row - 1, column - 1);
    if (found) return {true, 1};
  }

  // Outer rings: ring r finds at distance r + 1.
  for (int r = 1; r < pixelSpread; ++r) {
    // The R group does not call keepRule, so a false it left behind would otherwise keep the next
    // ring's first group open.
    keep = true;
    if (open & kTrapDown) {
      // For r = 1 this probes two rows up, from one column left to one column right. The rule runs
      // after each probe, so a single white pixel closes D for later rings, though this ring is
      // still finished.
      for (int c = column - r; c <= column + r; ++c) {
        Probe(found, keep, row - r - 1, c);
        if (found) return {true, r + 1};
        keepRule(kTrapDown);
      }
    }
    if (open & kTrapLeft) {
      // For r = 1: the two corners one column to the right, then three rows of the second column.
      // The rule runs once for the group, so L closes only when all of them are white.
      Probe(found, keep, row - r, column + r);
      if (!found) Probe(found, keep, row + r, column + r);
      for (int q = row - r; !found && q <= row + r; ++q) Probe(found, keep, q, column + r + 1);
      keepRule(kTrapLeft);
      if (found) return {true, r + 1};
    }
    if (open & kTrapUp) {
      for (int c = column - r; c <= column + r; ++c) {
        Probe(found, keep, row + r + 1, c);
        if (found) return {true, r + 1};
        keepRule(kTrapUp);
      }
    }
    if (open & kTrapRight) {
      Probe(found, keep, row - r, column - r);
      if (!found) Probe(found, keep, row + r, column - r);
      for (int q = row - r; !found && q <= row + r; ++q) Probe(found, keep, q, column - r - 1);
      if (found) return {true, r + 1};
    }
  }
  // On a miss the distance is no position: spread 1 gives 0, spread 3 gives 3. Only the found flag
  // tells the cases apart.
  return {false, pixelSpread < 2 ? 0 : pixelSpread};
}

void ColorPrintTrapAlgorithm::Probe(bool& found, bool& keep, int row, int column) const {
  const ColorCheck check = Classify(row, column);
  if (!check.isGray) found = true;
  if (!check.isWhite) keep = false;
}

// A colour pixel is neither gray nor white, so it clears keep without setting found, and the
// search goes on beyond it.
void MonoPrintTrapAlgorithm::Probe(bool& found, bool& keep, int row, int column) const {
  const ColorCheck check = Classify(row, column);
  if (check.isGray && !check.isWhite) found = true;
  if (!check.isWhite) keep = false;
}
