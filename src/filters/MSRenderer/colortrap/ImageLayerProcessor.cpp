/*
 * Decides, pixel by pixel, what the colour layer and the monochrome layer of a trapped page
 * contain. The base class registers itself with the source walk, which then calls OnPixel of the
 * concrete layer; that asks the trap algorithm about the pixel's neighbourhood where needed and
 * writes the result into the layer's own output image. The walk has to be complete before the
 * output is encoded, saved or rotated. Once the output is released, the encoding methods return
 * empty bytes or do nothing.
 */
#include "filters/MSRenderer/colortrap/ImageLayerProcessor.h"

#include <algorithm>
#include <stdexcept>

#include "com/ComBase.h"
#include "common/text/StringRoutines.h"

namespace {

using Gdiplus::Color;

int Largest(Color c) { return std::max({c.GetR(), c.GetG(), c.GetB()}); }
int Smallest(Color c) { return std::min({c.GetR(), c.GetG(), c.GetB()}); }
// The integer part of half the channel range.
int HalfRange(Color c) { return (Largest(c) - Smallest(c)) / 2; }

// The cast cuts the fraction instead of rounding: pure red gives 0.299 * 255 = 76.245, so 76.
std::uint8_t LumaBt601(Color c) {
  return static_cast<std::uint8_t>(0.299f * c.GetR() + 0.587f * c.GetG() + 0.114f * c.GetB());
}
std::uint8_t LumaBt709(Color c) {
  return static_cast<std::uint8_t>(0.2126f * c.GetR() + 0.7152f * c.GetG() + 0.0722f * c.GetB());
}
std::uint8_t Desaturation(Color c) { return static_cast<std::uint8_t>((Largest(c) + Smallest(c)) * 0.5f); }
std::uint8_t MaxDecomposition(Color c) { return static_cast<std::uint8_t>(Largest(c)); }
std::uint8_t MinDecomposition(Color c) { return static_cast<std::uint8_t>(Smallest(c)); }
// The factor lies slightly below one third, so even white gives 765 * 0.33333 = 254.997, cut to
// 254. MonochromeImage copies pixels with equal channels without conversion, which keeps its white
// at 255.
std::uint8_t Average(Color c) { return static_cast<std::uint8_t>((c.GetR() + c.GetG() + c.GetB()) * 0.33333f); }
std::uint8_t GreenBlue(Color c) { return static_cast<std::uint8_t>((c.GetG() + c.GetB()) * 0.5f); }
std::uint8_t RedGreen(Color c) { return static_cast<std::uint8_t>((c.GetR() + c.GetG()) * 0.5f); }
std::uint8_t RedBlue(Color c) { return static_cast<std::uint8_t>((c.GetR() + c.GetB()) * 0.5f); }
std::uint8_t RedChannel(Color c) { return c.GetR(); }
std::uint8_t BlueChannel(Color c) { return c.GetB(); }
std::uint8_t GreenChannel(Color c) { return c.GetG(); }

// A dark or gray pixel that is not white (exact mode), or any gray within the variance.
bool ExactCandidate(Color c, std::uint8_t, std::uint8_t whiteThreshold) {
  // The comparison is strict: with a threshold of 255 white is no candidate but gray 254 is.
  return c.GetR() == c.GetG() && c.GetG() == c.GetB() && c.GetR() < whiteThreshold;
}
// The threshold plays no part here, so white is a candidate too. Because the half range is an
// integer, a variance of 1 admits channel differences up to 3 (3 / 2 = 1).
bool VarianceCandidate(Color c, std::uint8_t variance, std::uint8_t) { return HalfRange(c) <= variance; }

}  // namespace

ColorToGrayFunction ColorToGrayFor(int algorithm) {
  // The position in the table is the algorithm number from the settings, so reordering entries
  // changes what existing configurations mean.
  static constexpr ColorToGrayFunction kFunctions[] = {LumaBt601,        LumaBt709,  Desaturation, MaxDecomposition,
                                                       MinDecomposition, Average,    GreenBlue,    RedGreen,
                                                       RedBlue,          RedChannel, BlueChannel,  GreenChannel};
  return algorithm >= 0 && algorithm < 12 ? kFunctions[algorithm] : kFunctions[0];
}

std::u16string formatSimple(const std::u16string& format, const std::u16string& value0, const std::u16string& value1,
                            const std::u16string& value2) {
  std::u16string result;
  std::size_t i = 0;
  while (i < format.size()) {
    const char16_t c = format[i];
    if (c != u'{') {
      result += c;
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == u'{') {
      // Both braces are copied and skipped together, so the second one does not open a
      // placeholder: "{{0}}" comes out unchanged.
      result += u"{{";
      i += 2;
      continue;
    }
    const std::size_t close = format.find(u'}', i + 1);
    if (close == std::u16string::npos) {
      // Without a closing brace the rest is plain text, copied as it stands.
      result.append(format, i, std::u16string::npos);
      break;
    }
    // The index without the ASCII white space around it.
    const std::u16string index = TrimRight(format.substr(i + 1, close - i - 1), u" \t\n\r\v\f");
    if (index == u"0")
      result += value0;
    else if (index == u"1")
      result += value1;
    else if (index == u"2")
      result += value2;
    else
      throw std::runtime_error(
          "Only simple positional format specifiers are handled by the 'formatSimple' helper method.");
    // Scanning resumes in the format, not in the inserted value, so a value with braces of its
    // own, such as a GUID, is not expanded again.
    i = close + 1;
  }
  return result;
}

ImageLayerProcessor::ImageLayerProcessor(const std::shared_ptr<PrintTrapConfiguration>& configuration,
                                         const std::shared_ptr<SourceImageProcessor>& source,
                                         std::shared_ptr<IPrintTrapAlgorithm> algorithm_)
    : algorithm(std::move(algorithm_)) {
  algorithm->SetPixelViewer(source);
  // The listener holds a bare `this` and is registered before the derived constructor has created
  // `output`. The walk must therefore start only after construction is complete and must not run
  // once the layer is gone.
  source->AddPixelListener([this](Gdiplus::Color color, int row, int column) { OnPixel(color, row, column); });
  grayscaleVariance = configuration->GetGrayscaleVariance();
  whiteThreshold = configuration->GetWhiteThreshold();
}

ImageLayerProcessor::~ImageLayerProcessor() { ReleaseOutput(); }

// May be called repeatedly; the destructor calls it again after SavePng has already ended the
// output.
void ImageLayerProcessor::ReleaseOutput() {
  if (finished) return;
  output.reset();
  finished = true;
}

std::vector<BYTE> ImageLayerProcessor::GetPngBytes() {
  if (!output) return {};
  try {
    return BitmapPngBytes([this](IStream* stream) {
      stream->AddRef();  // the lock releases the reference it is given
      output->SavePngToStream(stream);
    });
  } catch (const std::runtime_error&) {
    // A failed encoding ends the layer's output, so later calls return empty bytes. A successful
    // one keeps the output and can be repeated.
    ReleaseOutput();
    throw;
  }
}

void ImageLayerProcessor::SavePng(const std::u16string& directory) {
  if (!output) return;
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return;
  OLECHAR text[64] = {};
  if (StringFromGUID2(guid, text, 64) == 0) return;
  // The directory is put directly before the GUID, so it must bring its own trailing separator.
  // The GUID text carries its braces into the file name.
  const std::u16string name =
      formatSimple(u"{0}{1}_{2}.png", directory, std::u16string(text), kind == kColorLayer ? u"Color" : u"Monochrome");
  try {
    output->SavePngToFile(name);
  } catch (const std::runtime_error&) {
    ReleaseOutput();
    throw;
  }
  ReleaseOutput();
}

std::vector<BYTE> ImageLayerProcessor::GetRotatedPngBytes(Gdiplus::RotateFlipType type) {
  if (!output) return {};
  // Rotation ends the output's lock, so no pixel may be written to this layer afterwards.
  return output->RotateFlipToPng(type);
}

ColorImage::ColorImage(const std::shared_ptr<PrintTrapConfiguration>& configuration,
                       const std::shared_ptr<SourceImageProcessor>& source,
                       std::shared_ptr<ColorPrintTrapAlgorithm> algorithm_,
                       const std::shared_ptr<ImageLockFactory>& factory)
    : ImageLayerProcessor(configuration, source, std::move(algorithm_)) {
  // A gradient needs both a gradient kind and a positive spread, as it fades over the distance
  // within that spread.
  gradient = configuration->GetSpreadGradient() != kGradientNone && configuration->GetColorPixelSpread() > 0;
  leaveGray = configuration->GetLeaveGrayOnColorLayer();
  output = factory->CreateLayerLock(kColorLayer);
  kind = kColorLayer;
  // The base constructor has already read the variance. Choosing the predicate once spares OnPixel
  // this test on each pixel.
  candidate = grayscaleVariance == 0 ? ExactCandidate : VarianceCandidate;
  if (gradient) {
    // The rows are copied into the layer. Without a table they stay empty, and the range check in
    // OnPixel then leaves colours unfaded.
    if (const SpreadGradientTable* table = configuration->GetColorGradientTable()) gradientRows = table->rows;
  }
}

// Pixels that are no candidates are copied unchanged. A candidate with colour in reach stays, so
// that colour and black overlap; one without turns white unless grays are to be left.
void ColorImage::OnPixel(Gdiplus::Color color, int row, int column) {
  if (candidate(color, grayscaleVariance, whiteThreshold)) {
    const TrapResult trap = algorithm->FindTrap(row, column);
    if (trap.found) {
      if (gradient && trap.distance >= 1 && static_cast<std::size_t>(trap.distance) <= gradientRows.size()) {
        // Row 0 belongs to distance 1. Each channel is looked up separately, so a gray pixel stays
        // gray.
        const std::vector<std::uint8_t>& map = gradientRows[trap.distance - 1];
        color = Gdiplus::Color(255, map[color.GetR()], map[color.GetG()], map[color.GetB()]);
      }
    } else if (!leaveGray) {
      color = Gdiplus::Color(0xFFFFFFFF);
    }
  }
  output->SetPixel(color, row, column);
}

MonochromeImage::MonochromeImage(const std::shared_ptr<PrintTrapConfiguration>& configuration,
                                 const std::shared_ptr<SourceImageProcessor>& source,
                                 std::shared_ptr<MonoPrintTrapAlgorithm> algorithm_,
                                 const std::shared_ptr<ImageLockFactory>& factory)
    : ImageLayerProcessor(configuration, source, std::move(algorithm_)) {
  output = factory->CreateLayerLock(kMonochromeLayer);
  kind = kMonochromeLayer;
  colorToGray = ColorToGrayFor(configuration->GetColorToGrayAlgorithm());
}

void MonochromeImage::OnPixel(Gdiplus::Color color, int row, int column) {
  // White is the result when no branch below applies. Equal channels come first and need no trap
  // search. The variance branch requires a value above 0, since (100, 101, 100) has a half range
  // of 0 and would otherwise count as gray even at variance 0. Other colours turn gray only when
  // the algorithm finds a trap: red beside black becomes 76 with Luma BT601.
  std::uint8_t gray = 255;
  if (color.GetR() == color.GetG() && color.GetG() == color.GetB())
    gray = color.GetR();
  else if (grayscaleVariance > 0 && HalfRange(color) <= grayscaleVariance)
    gray = colorToGray(color);
  else if (algorithm->FindTrap(row, column).found)
    gray = colorToGray(color);
  output->SetByte(gray, row, column);
}
