// Pixel merges of panel images held as PNG files in byte strings: a black-panel mask into a 1-bit
// or an 8-bit black panel, and another 1-bit panel's black pixels into the 1-bit black panel; and
// the three helpers they are built from. In 1-bit images a set bit is white as long as the
// image's palette says so (index 1 white in the fixed black-and-white palette); a palette in the
// other order ([white, black]) is read the other way round.
#pragma once

#include <string>

#include "com/ComPtr.h"
#include "imaging/wincodec.h"

// A stream over a copy of the bytes (the stream owns its memory). Throws the HRESULT of a failed
// allocation (the thread's last Win32 error), creation or write, after an error trace.
CComPtr<IStream> CreatePngStream(const std::string& bytes);

// Decodes the first frame of the PNG into a new bitmap (pixels cached on load) stored in the slot,
// replacing what it held; returns the bitmap's pixel format. Throws the HRESULT of a failed call.
GUID DecodePngBitmap(IWICImagingFactory* factory, const std::string& png, CComPtr<IWICBitmap>& bitmap);

// Encodes the source as a PNG into `out` and returns its byte count. With 8 bits per pixel the
// frame gets the source's palette (the fixed 256-level gray palette for an 8-bit gray source);
// with any other count the fixed black-and-white palette. Throws the HRESULT of a failed call.
size_t EncodePngBytes(IWICImagingFactory* factory, IWICBitmapSource* source, std::string& out, int bitsPerPixel);

// Each merge makes its own imaging factory, never throws, and returns an empty string (with an
// error trace) when an input is refused (format, size) or a call fails.
class PngPixelMerge {
 public:
  virtual ~PngPixelMerge() = default;
  // The panel where the mask is black, white where the mask is white; a 1-bit PNG with the fixed
  // black-and-white palette at the panel's resolution. Both images are 1-bit.
  virtual std::string MergeMaskInto1BitPanel(std::string mask, std::string panel);
  // The 8-bit panel (gray or indexed) with every pixel where the 1-bit mask is white set to white
  // (255, or the panel palette's white entry); keeps the panel's format, palette and resolution.
  virtual std::string MergeMaskInto8BitPanel(std::string mask, std::string panel);
  // The 1-bit black panel, black also wherever the other 1-bit indexed panel is black.
  std::string MergeKAndColor(std::string other, std::string black);
};
