/*
 * Decodes the page into a shared bitmap at construction and splits it into two PNG layers in Run.
 * Both layers hang on one source processor, so a single walk over the rows feeds them together.
 * They are therefore built before the walk starts, and their bytes are taken only after the last
 * block is done.
 */
#include "filters/MSRenderer/colortrap/TrapApplication.h"

#include "filters/MSRenderer/colortrap/ImageLayerProcessor.h"
#include "filters/MSRenderer/colortrap/ImageLockFactory.h"
#include "filters/MSRenderer/colortrap/PrintTrapAlgorithm.h"
#include "filters/MSRenderer/colortrap/PrintTrapConfiguration.h"
#include "filters/MSRenderer/colortrap/SourceImageProcessor.h"
#include "imaging/ParallelFor.h"

TrapApplication::TrapApplication(IStream* stream, ColorTrapSettings trapSettings) {
  if (stream) stream->AddRef();
  settings.Apply(trapSettings);
  source.reset(Gdiplus::Bitmap::FromStream(stream));
  if (source && source->GetLastStatus() == Gdiplus::Ok) {
    const Gdiplus::PixelFormat format = source->GetPixelFormat();
    if (format != PixelFormat24bppRGB && format != PixelFormat32bppARGB) {
      std::unique_ptr<Gdiplus::Bitmap> converted(source->Clone(
          Gdiplus::Rect(0, 0, static_cast<INT>(source->GetWidth()), static_cast<INT>(source->GetHeight())),
          PixelFormat32bppARGB));
      // Clone gives null on failure, and the decoded bitmap then stays in its own format.
      if (converted) source.reset(converted.release());
    }
  }
  if (stream) stream->Release();
}

bool TrapApplication::HasSource() const {
  // FromStream can return an object that carries an error status, so a non-null pointer alone does
  // not mean the image decoded.
  return source && source->GetLastStatus() == Gdiplus::Ok && source->GetWidth() > 0 && source->GetHeight() > 0;
}

bool TrapApplication::Run(std::vector<BYTE>& colorPng, std::vector<BYTE>& monochromePng) {
  if (!HasSource()) return false;
  auto factory = std::make_shared<ImageLockFactory>(source);
  auto processor = std::make_shared<SourceImageProcessor>(factory, settings.GetParallelRowBlockSize());
  // Called once per layer, so each layer has its own configuration object built from the same
  // settings.
  const auto makeConfiguration = [this] {
    return std::make_shared<PrintTrapConfiguration>(
        settings.GetColorPixelSpread(), settings.GetColorTrapDirection(), settings.GetMonoPixelSpread(),
        settings.GetMonoTrapDirection(), settings.GetGrayscaleVariance(), settings.GetWhiteThreshold(),
        settings.GetSpreadGradient(), settings.GetColorToGrayAlgorithm(), settings.GetLeaveGrayOnColorLayer());
  };
  auto colorConfiguration = makeConfiguration();
  auto colorAlgorithm = std::make_shared<ColorPrintTrapAlgorithm>(
      colorConfiguration->GetColorTrapDirections(), colorConfiguration->GetColorPixelSpread(),
      colorConfiguration->GetGrayscaleVariance(), colorConfiguration->GetWhiteThreshold());
  // The colour layer registers first and so is called first for every pixel.
  auto colorLayer = std::make_shared<ColorImage>(colorConfiguration, processor, colorAlgorithm, factory);
  auto monoConfiguration = makeConfiguration();
  auto monoAlgorithm = std::make_shared<MonoPrintTrapAlgorithm>(
      monoConfiguration->GetMonoTrapDirections(), monoConfiguration->GetMonoPixelSpread(),
      monoConfiguration->GetGrayscaleVariance(), monoConfiguration->GetWhiteThreshold());
  auto monoLayer = std::make_shared<MonochromeImage>(monoConfiguration, processor, monoAlgorithm, factory);

  processor->Lock();
  const int blocks = processor->GetRowBlockCount();
  // 1200 rows in blocks of 500 make 3 blocks and go to ParallelFor; 400 rows make one block, which
  // runs directly on this thread.
  if (blocks > 1)
    imaging::ParallelFor(0, blocks, [&processor](int index) { processor->ProcessRowBlock(index); });
  else if (blocks == 1)
    processor->ProcessRowBlock(0);

  // Both layers are encoded into locals first, so that a failure of the second cannot leave the
  // caller with only the first replaced.
  std::vector<BYTE> color = colorLayer->GetPngBytes();
  std::vector<BYTE> mono = monoLayer->GetPngBytes();
  if (color.empty() || mono.empty()) return false;
  colorPng = std::move(color);
  monochromePng = std::move(mono);
  return true;
}
