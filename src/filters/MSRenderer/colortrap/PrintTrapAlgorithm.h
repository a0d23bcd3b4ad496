// The trap decision: for one pixel, whether a trap source lies within the pixel spread in the
// configured directions, and at which distance. The colour algorithm looks from a dark pixel for
// colour; the mono algorithm from a colour pixel for a dark one. White blocks a direction (except
// R, which is never closed); outside the image every pixel is white.
#pragma once

#include <cstdint>
#include <memory>

#include "filters/MSRenderer/colortrap/SourceImageProcessor.h"

struct ColorCheck {
  bool isGray = false;
  bool isWhite = false;
};

// Variance 0: gray when red, green and blue are equal, white when gray and red is at least the
// threshold. Variance v > 0: gray when half the channel range (integer part) is at most v, white
// when gray and the smallest channel is at least the threshold.
ColorCheck ClassifyColor(Gdiplus::Color color, std::uint8_t grayscaleVariance, std::uint8_t whiteThreshold);

struct TrapResult {
  bool found = false;
  int distance = 0;
};

class IPrintTrapAlgorithm {
 public:
  virtual int GetPixelSpread() const = 0;
  virtual void SetPixelViewer(std::shared_ptr<IPixelViewer> viewer) = 0;
  virtual TrapResult FindTrap(int row, int column) const = 0;
  virtual void Probe(bool& found, bool& keep, int row, int column) const = 0;

 protected:
  ~IPrintTrapAlgorithm() = default;
};

class PrintTrapAlgorithmBase : public IPrintTrapAlgorithm {
 public:
  PrintTrapAlgorithmBase(std::uint8_t directions, int pixelSpread, std::uint8_t grayscaleVariance,
                         std::uint8_t whiteThreshold);

  int GetPixelSpread() const override { return pixelSpread; }
  void SetPixelViewer(std::shared_ptr<IPixelViewer> viewer_) override { viewer = std::move(viewer_); }
  TrapResult FindTrap(int row, int column) const override;

 protected:
  ~PrintTrapAlgorithmBase() = default;
  ColorCheck Classify(int row, int column) const {
    return classifier(viewer->GetPixel(row, column), grayscaleVariance, whiteThreshold);
  }

 private:
  using Classifier = ColorCheck (*)(Gdiplus::Color, std::uint8_t, std::uint8_t);
  Classifier classifier;
  std::shared_ptr<IPixelViewer> viewer;
  std::uint8_t grayscaleVariance;
  std::uint8_t whiteThreshold;
  bool noSpread;
  int pixelSpread;
  std::uint8_t directions;
};

// A colour (not gray) pixel is a trap source; a gray one lets the search pass; white blocks.
class ColorPrintTrapAlgorithm final : public PrintTrapAlgorithmBase {
 public:
  using PrintTrapAlgorithmBase::PrintTrapAlgorithmBase;
  void Probe(bool& found, bool& keep, int row, int column) const override;
};

// A gray pixel that is not white is a trap source; a colour one lets the search pass; white blocks.
class MonoPrintTrapAlgorithm final : public PrintTrapAlgorithmBase {
 public:
  using PrintTrapAlgorithmBase::PrintTrapAlgorithmBase;
  void Probe(bool& found, bool& keep, int row, int column) const override;
};
