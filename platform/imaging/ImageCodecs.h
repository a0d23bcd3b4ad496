// Image files as bytes: the decoders and the PNG encoder behind the codec objects of wincodec.h,
// callable on their own (the fuzz targets call them). Every function checks sizes against
// kMaxImagePixels before it allocates pixels and reports every failure as an HRESULT:
// WINCODEC_ERR_UNKNOWNIMAGEFORMAT (not this format), WINCODEC_ERR_IMAGESIZEOUTOFRANGE (too large
// or empty), WINCODEC_ERR_STREAMREAD (the data ends early), WINCODEC_ERR_BADHEADER and
// WINCODEC_ERR_BADIMAGE (damaged data), WINCODEC_ERR_FRAMEMISSING (no such frame).
#pragma once

#include <cstddef>
#include <vector>

#include "imaging/PixelImage.h"

namespace imaging {

HRESULT DecodePngImage(const BYTE* data, std::size_t size, PixelImage& image);
// Writes BlackWhite, 1bppIndexed, 8bppIndexed (palette and transparency), 8bppGray, 24bppRGB,
// 24bppBGR and 32bppBGRA images, with pHYs and, when the image has a profile, iCCP.
HRESULT EncodePngImage(const PixelImage& image, std::vector<BYTE>& png);
// The same with the rows taken from `pixels` (`size` bytes, the image's stride apart) in place of
// the image's own.
HRESULT EncodePngImage(const PixelImage& image, const BYTE* pixels, std::size_t size, std::vector<BYTE>& png);

HRESULT DecodeJpegImage(const BYTE* data, std::size_t size, PixelImage& image);

// TIFF files hold one frame per image file directory.
HRESULT CountTiffFrames(const BYTE* data, std::size_t size, UINT& frames);
HRESULT DecodeTiffImage(const BYTE* data, std::size_t size, UINT frame, PixelImage& image);

HRESULT DecodeBmpImage(const BYTE* data, std::size_t size, PixelImage& image);

// The container format the data's signature names (GUID_NULL when none): PNG, JPEG, TIFF, BMP,
// JPEG XR (WMP).
GUID SniffContainerFormat(const BYTE* data, std::size_t size);

}  // namespace imaging
