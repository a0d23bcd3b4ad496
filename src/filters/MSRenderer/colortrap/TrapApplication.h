// The colour-trap engine's application object for one colour page: GDI+ running, the validated
// settings, the decoded source bitmap, and Run, which builds the engine (locks, source
// processor, configurations, algorithms, the colour and monochrome layers), walks the source row
// block by row block on the platform's parallel-for and hands out both layers as PNG bytes.
#pragma once

#include <memory>
#include <vector>

#include "com/Stream.h"
#include "filters/MSRenderer/colortrap/ColorTrapSettings.h"
#include "filters/MSRenderer/colortrap/GDIPlus.h"
#include "filters/MSRenderer/colortrap/TrapApplicationSettings.h"
#include "imaging/gdiplus.h"

class TrapApplication {
 public:
  // Decodes the PNG in the stream (from its position); holds the stream only for the
  // construction. A source that is neither 24- nor 32-bit is converted to 32-bit ARGB.
  TrapApplication(IStream* stream, ColorTrapSettings settings);
  TrapApplication(const TrapApplication&) = delete;
  TrapApplication& operator=(const TrapApplication&) = delete;

  // Whether the source decoded into an image with pixels.
  bool HasSource() const;
  // The trapped colour layer and the monochrome layer as PNG bytes. When the source has no
  // pixels, or a layer does not encode, the buffers are left as they were and the result is
  // false; otherwise both are replaced and the result is true. Engine errors are thrown as
  // std::runtime_error.
  bool Run(std::vector<BYTE>& colorPng, std::vector<BYTE>& monochromePng);

  const TrapApplicationSettings& Settings() const { return settings; }

 private:
  GDIPlus gdiplus;
  TrapApplicationSettings settings;
  std::shared_ptr<Gdiplus::Bitmap> source;
};
