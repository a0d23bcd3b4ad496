// A custom topcoat or erase bitmap: one of the bitmap files the driver's user interface places in
// "c:/CardPrinter/" (one per side, orientation and use), turned into a black-and-white PNG image
// part of a layer page, and the page markup that shows it over the whole card.
#pragma once

#include <string>
#include <vector>

#include "com/ComBSTR.h"
#include "imaging/wincodec.h"
#include "xps/filterpipeline.h"

// The folder of the bitmap files and the file of a side, orientation and use (a back side has no
// erase bitmap: the use does not count there).
inline constexpr char16_t kCustomBitmapFolder[] = u"c:/CardPrinter/";
std::u16string CustomBitmapFileName(bool front, bool portrait, bool erase);

// The result of AddImagePart when the image part took fewer bytes than it was given: the page
// must not refer to it, and the bitmap counts as not loaded.
inline constexpr HRESULT kImagePartShortWrite = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);

// The image extent the page markup gives a bitmap: 638 x 1013 pixels upright, at 300 dots per
// inch the card page of 204.16 x 324.16.
inline constexpr int kCustomBitmapShortEdge = 638;
inline constexpr int kCustomBitmapLongEdge = 1013;

class CustomTopcoatBitmap {
 public:
  CustomTopcoatBitmap() = default;
  virtual ~CustomTopcoatBitmap() = default;

  // Finds the file in the folder without regard to the case of its name, decodes its first frame
  // and converts it to one bit per pixel with the fixed black-and-white palette, without
  // dithering (a pixel is black when its gray value is below 128), then encodes it as PNG. On
  // failure the image bytes are left as they were: the decoder's failure for a file that is
  // missing, unreadable, no image or too large, E_FAIL for a pixel format that does not convert,
  // the encoder's failure.
  virtual HRESULT LoadCustomBitmap(bool front, bool portrait, bool erase);
  // Stores the image bytes as a new image part "/customTopcoatBitamp_<nnnn>.png" (a counter of
  // the process, first 0001) of type "image/png" and attaches it to the page. The failure of
  // the part, of its writing or of attaching it; kImagePartShortWrite, nothing attached, when the
  // part's stream takes fewer bytes than given.
  virtual HRESULT AddImagePart(IFixedPage* page, IXpsDocumentConsumer* consumer);
  // The page showing the image part: a FixedPage of the two size texts holding one Path over the
  // page, filled with the image at its own size (viewbox and viewport 0,0,638,1013 upright,
  // 0,0,1013,638 otherwise). Always S_OK.
  virtual HRESULT BuildBitmapPageMarkup(bool portrait, const std::u16string& width, const std::u16string& height,
                                        std::u16string* markup);

  const std::vector<BYTE>& ImageBytes() const { return _imageBytes; }
  const std::u16string& PartName() const { return _partName; }

 private:
  std::vector<BYTE> _imageBytes;
  std::u16string _partName;
};

// Encodes the source as a one-frame PNG with its size, pixel format and resolution and the fixed
// black-and-white palette; the number of bytes, which `bytes` then holds. A failing call throws
// its HRESULT as a CXDException.
size_t EncodePng(IWICImagingFactory* factory, IWICBitmapSource* source, std::vector<BYTE>* bytes);
