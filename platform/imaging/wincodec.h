// The Windows Imaging Component as far as the driver uses it: the imaging factory, bitmaps with
// locks, palettes, colour contexts, decoders (PNG, JPEG, TIFF, BMP), the PNG encoder, the format
// converter, the scaler and the flip-rotator.
//
// Behaviour of this stand-in where the platform leaves room:
// - Pixel formats: BlackWhite, 1bppIndexed, 8bppIndexed, 8bppGray, 24bppRGB, 24bppBGR, 32bppBGR,
//   32bppBGRA and 32bppPBGRA. Bitmaps made from a source, decoded frames and new bitmaps have
//   tight rows: (width * bits per pixel + 7) / 8 bytes. A bitmap made from memory keeps the
//   stride it was given.
// - Every decoder checks the image size of the header against imaging::kMaxImagePixels before it
//   allocates pixels (WINCODEC_ERR_IMAGESIZEOUTOFRANGE).
// - PNG: 1-bit gray decodes as BlackWhite, other gray depths as 8bppGray (16 bits are cut to 8),
//   palette images of 1 bit as 1bppIndexed and of 2 to 8 bits as 8bppIndexed, colour as
//   24bppRGB, anything with alpha or a transparent colour as 32bppBGRA; interlaced images decode
//   whole. The resolution lives in pHYs: DPI = round(pixels per metre * 0.0254) on reading,
//   pixels per metre = round(DPI / 0.0254) on writing, so whole DPI values come back exactly;
//   without pHYs a frame reports 96 DPI. An ICC profile lives in iCCP (colour contexts).
// - JPEG decodes as 8bppGray or 24bppRGB; TIFF palette images as 8bppIndexed, bilevel images as
//   BlackWhite, 8-bit gray as 8bppGray and everything else as 32bppBGRA; BMP files (1, 4, 8, 24
//   and 32 bits, uncompressed) as 1bppIndexed or 8bppIndexed with their colour table, 24bppBGR
//   or 32bppBGR. JPEG XR and unknown data have no decoder (WINCODEC_ERR_COMPONENTNOTFOUND).
// - Conversions go through 8-bit straight BGRA. Gray from colour is ITU-R BT.601 in integers:
//   (299 R + 587 G + 114 B + 500) / 1000. To a two-level format without dithering a pixel takes
//   the nearer palette entry by that gray (black below 128, white from 128 with the fixed
//   black-and-white palette); with WICBitmapDitherTypeErrorDiffusion the quantisation error is
//   spread by Floyd-Steinberg (7/16 right, 3/16 below left, 5/16 below, 1/16 below right), rows
//   left to right. To 8bppGray every gray level is exact, so no error is left to diffuse.
//   Premultiplied sources are made straight first; alpha is otherwise ignored by gray targets.
// - The scaler takes, for target pixel (x, y), source pixel (x * sw / tw, y * sh / th).
// - The flip-rotator turns clockwise; turned by 90 or 270 degrees it reports its source's
//   resolution swapped (dpiY, dpiX), as the picture's axes are swapped.
// - Sources, converters, scalers and rotators compute their pixels once, when initialised.
#pragma once

#include "com/ClassRegistry.h"
#include "com/Stream.h"
#include "com/Unknwn.h"
#include "imaging/ImageLimits.h"

using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;
using WICColor = UINT;  // 0xAARRGGBB
using WICInProcPointer = BYTE*;

struct WICRect {
  INT X;
  INT Y;
  INT Width;
  INT Height;
};

enum WICBitmapCreateCacheOption : DWORD {
  WICBitmapNoCache = 0,
  WICBitmapCacheOnDemand = 1,
  WICBitmapCacheOnLoad = 2,
};

enum WICDecodeOptions : DWORD {
  WICDecodeMetadataCacheOnDemand = 0,
  WICDecodeMetadataCacheOnLoad = 1,
};

enum WICBitmapEncoderCacheOption : DWORD {
  WICBitmapEncoderCacheInMemory = 0,
  WICBitmapEncoderCacheTempFile = 1,
  WICBitmapEncoderNoCache = 2,
};

enum WICBitmapLockFlags : DWORD {
  WICBitmapLockRead = 1,
  WICBitmapLockWrite = 2,
};

enum WICBitmapPaletteType : DWORD {
  WICBitmapPaletteTypeCustom = 0,
  WICBitmapPaletteTypeMedianCut = 1,
  WICBitmapPaletteTypeFixedBW = 2,
  WICBitmapPaletteTypeFixedHalftone8 = 3,
  WICBitmapPaletteTypeFixedGray4 = 0xA,
  WICBitmapPaletteTypeFixedGray16 = 0xB,
  WICBitmapPaletteTypeFixedGray256 = 0xC,
};

enum WICBitmapDitherType : DWORD {
  WICBitmapDitherTypeNone = 0,
  WICBitmapDitherTypeSolid = 0,
  WICBitmapDitherTypeOrdered4x4 = 1,
  WICBitmapDitherTypeErrorDiffusion = 8,
};

enum WICBitmapInterpolationMode : DWORD {
  WICBitmapInterpolationModeNearestNeighbor = 0,
  WICBitmapInterpolationModeLinear = 1,
  WICBitmapInterpolationModeCubic = 2,
  WICBitmapInterpolationModeFant = 3,
};

enum WICBitmapTransformOptions : DWORD {
  WICBitmapTransformRotate0 = 0,
  WICBitmapTransformRotate90 = 1,
  WICBitmapTransformRotate180 = 2,
  WICBitmapTransformRotate270 = 3,
  WICBitmapTransformFlipHorizontal = 8,
  WICBitmapTransformFlipVertical = 0x10,
};

enum WICColorContextType : DWORD {
  WICColorContextUninitialized = 0,
  WICColorContextProfile = 1,
  WICColorContextExifColorSpace = 2,
};

// Error codes (facility WINCODEC).
constexpr HRESULT WINCODEC_ERR_WRONGSTATE = MakeHresult(0x88982F04);
constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = MakeHresult(0x88982F05);
constexpr HRESULT WINCODEC_ERR_UNKNOWNIMAGEFORMAT = MakeHresult(0x88982F07);
constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = MakeHresult(0x88982F0C);
constexpr HRESULT WINCODEC_ERR_ALREADYLOCKED = MakeHresult(0x88982F0D);
constexpr HRESULT WINCODEC_ERR_PALETTEUNAVAILABLE = MakeHresult(0x88982F45);
constexpr HRESULT WINCODEC_ERR_CODECTOOMANYSCANLINES = MakeHresult(0x88982F46);
constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = MakeHresult(0x88982F50);
constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = MakeHresult(0x88982F51);
constexpr HRESULT WINCODEC_ERR_BADIMAGE = MakeHresult(0x88982F60);
constexpr HRESULT WINCODEC_ERR_BADHEADER = MakeHresult(0x88982F61);
constexpr HRESULT WINCODEC_ERR_FRAMEMISSING = MakeHresult(0x88982F62);
constexpr HRESULT WINCODEC_ERR_STREAMWRITE = MakeHresult(0x88982F71);
constexpr HRESULT WINCODEC_ERR_STREAMREAD = MakeHresult(0x88982F72);
constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = MakeHresult(0x88982F80);
constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDOPERATION = MakeHresult(0x88982F81);
constexpr HRESULT WINCODEC_ERR_INSUFFICIENTBUFFER = MakeHresult(0x88982F8C);

// Classes.
constexpr CLSID CLSID_WICImagingFactory = {
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr CLSID CLSID_WICImagingFactory2 = {
    0x317d06e8, 0x5f24, 0x433d, {0xbd, 0xf7, 0x79, 0xce, 0x68, 0xd8, 0xab, 0xc2}};
constexpr CLSID CLSID_WICPngDecoder = {0x389ea17b, 0x5078, 0x4cde, {0xb6, 0xef, 0x25, 0xc1, 0x51, 0x75, 0xc7, 0x51}};
constexpr CLSID CLSID_WICPngDecoder2 = {0xe018945b, 0xaa86, 0x4008, {0x9b, 0xd4, 0x67, 0x77, 0xa1, 0xe4, 0x0c, 0x11}};
constexpr CLSID CLSID_WICPngEncoder = {0x27949969, 0x876a, 0x41d7, {0x94, 0x47, 0x56, 0x8f, 0x6a, 0x35, 0xa4, 0xdc}};

// Container formats.
constexpr GUID GUID_ContainerFormatPng = {0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
constexpr GUID GUID_ContainerFormatJpeg = {
    0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};
constexpr GUID GUID_ContainerFormatTiff = {
    0x163bcc30, 0xe2e9, 0x4f0b, {0x96, 0x1d, 0xa3, 0xe9, 0xfd, 0xb7, 0x88, 0xa3}};
constexpr GUID GUID_ContainerFormatBmp = {0x0af1d87e, 0xfcfe, 0x4188, {0xbd, 0xeb, 0xa7, 0x90, 0x64, 0x71, 0xcb, 0xe3}};
constexpr GUID GUID_ContainerFormatWmp = {0x57a37caa, 0x367a, 0x4540, {0x91, 0x6b, 0xf1, 0x83, 0xc5, 0x09, 0x3a, 0x4b}};

// Pixel formats.
#define VLQ07_WIC_FORMAT(last)                                                     \
  {                                                                                \
    0x6fddc324, 0x4e03, 0x4bfe, { 0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, last } \
  }
constexpr GUID GUID_WICPixelFormatDontCare = VLQ07_WIC_FORMAT(0x00);
constexpr GUID GUID_WICPixelFormat1bppIndexed = VLQ07_WIC_FORMAT(0x01);
constexpr GUID GUID_WICPixelFormat8bppIndexed = VLQ07_WIC_FORMAT(0x04);
constexpr GUID GUID_WICPixelFormatBlackWhite = VLQ07_WIC_FORMAT(0x05);
constexpr GUID GUID_WICPixelFormat8bppGray = VLQ07_WIC_FORMAT(0x08);
constexpr GUID GUID_WICPixelFormat24bppBGR = VLQ07_WIC_FORMAT(0x0c);
constexpr GUID GUID_WICPixelFormat24bppRGB = VLQ07_WIC_FORMAT(0x0d);
constexpr GUID GUID_WICPixelFormat32bppBGR = VLQ07_WIC_FORMAT(0x0e);
constexpr GUID GUID_WICPixelFormat32bppBGRA = VLQ07_WIC_FORMAT(0x0f);
constexpr GUID GUID_WICPixelFormat32bppPBGRA = VLQ07_WIC_FORMAT(0x10);
#undef VLQ07_WIC_FORMAT

VLQ07_DECLARE_IID(IWICPalette, 0x00000040, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
VLQ07_DECLARE_IID(IWICBitmapSource, 0x00000120, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
VLQ07_DECLARE_IID(IWICBitmap, 0x00000121, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
VLQ07_DECLARE_IID(IWICBitmapLock, 0x00000123, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
VLQ07_DECLARE_IID(IWICColorContext, 0x3c613a02, 0x34b2, 0x44ea, 0x9a, 0x7c, 0x45, 0xae, 0xa9, 0xc6, 0xfd, 0x6d);
VLQ07_DECLARE_IID(IWICBitmapFrameDecode, 0x3b16811b, 0x6a43, 0x4ec9, 0xa8, 0x13, 0x3d, 0x93, 0x0c, 0x13, 0xb9, 0x40);
VLQ07_DECLARE_IID(IWICBitmapDecoder, 0x9edde9e7, 0x8dee, 0x47ea, 0x99, 0xdf, 0xe6, 0xfa, 0xf2, 0xed, 0x44, 0xbf);
VLQ07_DECLARE_IID(IWICBitmapEncoder, 0x00000103, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
VLQ07_DECLARE_IID(IWICBitmapFrameEncode, 0x00000105, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
VLQ07_DECLARE_IID(IWICFormatConverter, 0x00000301, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
VLQ07_DECLARE_IID(IWICBitmapScaler, 0x00000302, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
VLQ07_DECLARE_IID(IWICBitmapFlipRotator, 0x5009834f, 0x2d6a, 0x41ce, 0x9e, 0x1b, 0x17, 0xc5, 0xaf, 0xf7, 0xa7, 0x82);
VLQ07_DECLARE_IID(IWICImagingFactory, 0xec5ec8a9, 0xc395, 0x4314, 0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70);

// Encoder options are not used: CreateNewFrame hands out none.
struct IPropertyBag2;

struct IWICPalette : IUnknown {
  STDMETHOD(InitializePredefined)(WICBitmapPaletteType ePaletteType, BOOL fAddTransparentColor) PURE;
  STDMETHOD(InitializeCustom)(const WICColor* pColors, UINT cCount) PURE;
  STDMETHOD(InitializeFromPalette)(IWICPalette* pIPalette) PURE;
  STDMETHOD(GetType)(WICBitmapPaletteType* pePaletteType) PURE;
  STDMETHOD(GetColorCount)(UINT* pcCount) PURE;
  // Copies up to cCount colours; *pcActualColors tells how many the palette has (at most cCount).
  STDMETHOD(GetColors)(UINT cCount, WICColor* pColors, UINT* pcActualColors) PURE;
  STDMETHOD(IsBlackWhite)(BOOL* pfIsBlackWhite) PURE;
  STDMETHOD(IsGrayscale)(BOOL* pfIsGrayscale) PURE;
  STDMETHOD(HasAlpha)(BOOL* pfHasAlpha) PURE;

 protected:
  ~IWICPalette() = default;
};

struct IWICBitmapSource : IUnknown {
  STDMETHOD(GetSize)(UINT* puiWidth, UINT* puiHeight) PURE;
  STDMETHOD(GetPixelFormat)(WICPixelFormatGUID* pPixelFormat) PURE;
  STDMETHOD(GetResolution)(double* pDpiX, double* pDpiY) PURE;
  // WINCODEC_ERR_PALETTEUNAVAILABLE when the source has no palette (every non-indexed format).
  STDMETHOD(CopyPalette)(IWICPalette* pIPalette) PURE;
  // Copies the rectangle (null: all) into rows of cbStride bytes; E_INVALIDARG for a rectangle
  // outside the source, WINCODEC_ERR_INSUFFICIENTBUFFER for a stride or buffer too small.
  STDMETHOD(CopyPixels)(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) PURE;

 protected:
  ~IWICBitmapSource() = default;
};

struct IWICBitmapLock : IUnknown {
  STDMETHOD(GetSize)(UINT* puiWidth, UINT* puiHeight) PURE;
  STDMETHOD(GetStride)(UINT* pcbStride) PURE;
  // The locked rectangle's first byte and the bytes from there to the end of its last row.
  STDMETHOD(GetDataPointer)(UINT* pcbBufferSize, WICInProcPointer* ppbData) PURE;
  STDMETHOD(GetPixelFormat)(WICPixelFormatGUID* pPixelFormat) PURE;

 protected:
  ~IWICBitmapLock() = default;
};

struct IWICBitmap : IWICBitmapSource {
  // Read locks may overlap each other; a write lock excludes every other lock
  // (WINCODEC_ERR_ALREADYLOCKED). The lock ends with its last release.
  STDMETHOD(Lock)(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) PURE;
  STDMETHOD(SetPalette)(IWICPalette* pIPalette) PURE;
  STDMETHOD(SetResolution)(double dpiX, double dpiY) PURE;

 protected:
  ~IWICBitmap() = default;
};

struct IWICColorContext : IUnknown {
  STDMETHOD(InitializeFromMemory)(const BYTE* pbBuffer, UINT cbBufferSize) PURE;
  STDMETHOD(GetType)(WICColorContextType* pType) PURE;
  STDMETHOD(GetProfileBytes)(UINT cbBuffer, BYTE* pbBuffer, UINT* pcbActual) PURE;

 protected:
  ~IWICColorContext() = default;
};

struct IWICBitmapFrameDecode : IWICBitmapSource {
  // Initialises the first cCount contexts given; *pcActualCount is the number the frame has.
  STDMETHOD(GetColorContexts)(UINT cCount, IWICColorContext** ppIColorContexts, UINT* pcActualCount) PURE;

 protected:
  ~IWICBitmapFrameDecode() = default;
};

struct IWICBitmapDecoder : IUnknown {
  // Reads the whole stream from its start and checks the image; the failures of decoding.
  STDMETHOD(Initialize)(IStream* pIStream, WICDecodeOptions cacheOptions) PURE;
  STDMETHOD(GetContainerFormat)(GUID* pguidContainerFormat) PURE;
  // No container here has a palette of its own: WINCODEC_ERR_PALETTEUNAVAILABLE.
  STDMETHOD(CopyPalette)(IWICPalette* pIPalette) PURE;
  STDMETHOD(GetFrameCount)(UINT* pCount) PURE;
  STDMETHOD(GetFrame)(UINT index, IWICBitmapFrameDecode** ppIBitmapFrame) PURE;

 protected:
  ~IWICBitmapDecoder() = default;
};

struct IWICBitmapFrameEncode : IUnknown {
  STDMETHOD(Initialize)(IPropertyBag2* pIEncoderOptions) PURE;
  STDMETHOD(SetSize)(UINT uiWidth, UINT uiHeight) PURE;
  STDMETHOD(SetResolution)(double dpiX, double dpiY) PURE;
  // Keeps a format the encoder writes, else changes *pPixelFormat to the nearest one it does.
  STDMETHOD(SetPixelFormat)(WICPixelFormatGUID* pPixelFormat) PURE;
  STDMETHOD(SetColorContexts)(UINT cCount, IWICColorContext** ppIColorContext) PURE;
  STDMETHOD(SetPalette)(IWICPalette* pIPalette) PURE;
  STDMETHOD(WritePixels)(UINT lineCount, UINT cbStride, UINT cbBufferSize, BYTE* pbPixels) PURE;
  // Writes the source's rectangle (null: all), converted to the frame's format.
  STDMETHOD(WriteSource)(IWICBitmapSource* pIBitmapSource, WICRect* prc) PURE;
  STDMETHOD(Commit)() PURE;

 protected:
  ~IWICBitmapFrameEncode() = default;
};

struct IWICBitmapEncoder : IUnknown {
  STDMETHOD(Initialize)(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) PURE;
  STDMETHOD(GetContainerFormat)(GUID* pguidContainerFormat) PURE;
  // One frame per PNG file; ppIEncoderOptions (when given) receives null.
  STDMETHOD(CreateNewFrame)(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) PURE;
  // Writes the committed frame to the stream (WINCODEC_ERR_WRONGSTATE without one).
  STDMETHOD(Commit)() PURE;

 protected:
  ~IWICBitmapEncoder() = default;
};

struct IWICFormatConverter : IWICBitmapSource {
  STDMETHOD(Initialize)
  (IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat, WICBitmapDitherType dither, IWICPalette* pIPalette,
   double alphaThresholdPercent, WICBitmapPaletteType paletteTranslate) PURE;
  STDMETHOD(CanConvert)
  (REFWICPixelFormatGUID srcPixelFormat, REFWICPixelFormatGUID dstPixelFormat, BOOL* pfCanConvert) PURE;

 protected:
  ~IWICFormatConverter() = default;
};

struct IWICBitmapScaler : IWICBitmapSource {
  STDMETHOD(Initialize)(IWICBitmapSource* pISource, UINT uiWidth, UINT uiHeight, WICBitmapInterpolationMode mode) PURE;

 protected:
  ~IWICBitmapScaler() = default;
};

struct IWICBitmapFlipRotator : IWICBitmapSource {
  STDMETHOD(Initialize)(IWICBitmapSource* pISource, WICBitmapTransformOptions options) PURE;

 protected:
  ~IWICBitmapFlipRotator() = default;
};

struct IWICImagingFactory : IUnknown {
  STDMETHOD(CreateDecoderFromFilename)
  (LPCWSTR wzFilename, const GUID* pguidVendor, DWORD dwDesiredAccess, WICDecodeOptions metadataOptions,
   IWICBitmapDecoder** ppIDecoder) PURE;
  STDMETHOD(CreateDecoderFromStream)
  (IStream* pIStream, const GUID* pguidVendor, WICDecodeOptions metadataOptions, IWICBitmapDecoder** ppIDecoder) PURE;
  STDMETHOD(CreateDecoder)(REFGUID guidContainerFormat, const GUID* pguidVendor, IWICBitmapDecoder** ppIDecoder) PURE;
  STDMETHOD(CreateEncoder)(REFGUID guidContainerFormat, const GUID* pguidVendor, IWICBitmapEncoder** ppIEncoder) PURE;
  STDMETHOD(CreatePalette)(IWICPalette** ppIPalette) PURE;
  STDMETHOD(CreateFormatConverter)(IWICFormatConverter** ppIFormatConverter) PURE;
  STDMETHOD(CreateBitmapScaler)(IWICBitmapScaler** ppIBitmapScaler) PURE;
  STDMETHOD(CreateBitmapFlipRotator)(IWICBitmapFlipRotator** ppIBitmapFlipRotator) PURE;
  STDMETHOD(CreateColorContext)(IWICColorContext** ppIWICColorContext) PURE;
  STDMETHOD(CreateBitmap)
  (UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat, WICBitmapCreateCacheOption option,
   IWICBitmap** ppIBitmap) PURE;
  // A bitmap holding the source's pixels, palette and resolution.
  STDMETHOD(CreateBitmapFromSource)
  (IWICBitmapSource* pIBitmapSource, WICBitmapCreateCacheOption option, IWICBitmap** ppIBitmap) PURE;
  // A bitmap holding a copy of the buffer's rows (stride cbStride).
  STDMETHOD(CreateBitmapFromMemory)
  (UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer,
   IWICBitmap** ppIBitmap) PURE;

 protected:
  ~IWICImagingFactory() = default;
};

namespace imaging {

// Registers the factory (both class identifiers) and the PNG decoder classes as built-in classes.
bool RegisterWicClasses();
inline const bool kWicClassesRegistered = RegisterWicClasses();

}  // namespace imaging
