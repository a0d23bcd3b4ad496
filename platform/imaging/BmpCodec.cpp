// Uncompressed Windows bitmap files (BITMAPFILEHEADER and BITMAPINFOHEADER or a later header).
#include <cstring>

#include "imaging/ImageCodecs.h"

namespace imaging {

namespace {

UINT U16(const BYTE* p) { return p[0] | (p[1] << 8); }
// The top byte is widened to UINT before the shift, because shifting a byte of 0x80 or more by 24
// would reach the sign bit of an int.
UINT U32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (UINT(p[3]) << 24); }

}  // namespace

// The header is checked in full before pixels are allocated. The result is built in a local image
// and moved out at the end, so a failure leaves the caller's image untouched.
HRESULT DecodeBmpImage(const BYTE* data, std::size_t size, PixelImage& image) {
  if (!data || size < 2 || data[0] != 'B' || data[1] != 'M') return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  if (size < 14 + 40) return WINCODEC_ERR_STREAMREAD;
  const BYTE* h = data + 14;
  const UINT headerSize = U32(h);
  const INT width = static_cast<INT>(U32(h + 4));
  const INT rawHeight = static_cast<INT>(U32(h + 8));
  const UINT planes = U16(h + 12), bits = U16(h + 14), compression = U32(h + 16);
  const UINT offset = U32(data + 10);
  // The subtraction cannot wrap, since at least 54 bytes are known to be present.
  if (headerSize < 40 || headerSize > size - 14 || planes != 1) return WINCODEC_ERR_BADHEADER;
  // BI_RGB, or BI_BITFIELDS with the standard 32-bit masks.
  if (compression != 0 && !(compression == 3 && bits == 32)) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return WINCODEC_ERR_BADHEADER;
  // INT32_MIN is refused because its negation does not fit in an INT.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return WINCODEC_ERR_BADHEADER;
  const bool topDown = rawHeight < 0;
  const UINT height = static_cast<UINT>(topDown ? -rawHeight : rawHeight);
  if (static_cast<long long>(width) * height > kMaxImagePixels) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  // Stored rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, which gives 12 bytes.
  const size_t fileStride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  if (offset > size || fileStride * height > size - offset) return WINCODEC_ERR_STREAMREAD;
  const GUID format = bits == 1    ? GUID_WICPixelFormat1bppIndexed
                      : bits <= 8  ? GUID_WICPixelFormat8bppIndexed
                      : bits == 24 ? GUID_WICPixelFormat24bppBGR
                                   : GUID_WICPixelFormat32bppBGR;
  PixelImage out;
  HRESULT hr = AllocateImage(out, static_cast<UINT>(width), height, format);
  if (FAILED(hr)) return hr;
  if (bits <= 8) {
    UINT colors = U32(h + 32);
    // Zero stands for a full table, and a larger count is cut to what the depth can index.
    if (colors == 0 || colors > (1u << bits)) colors = 1u << bits;
    const size_t table = 14 + static_cast<size_t>(headerSize);
    // The table must end before the pixels. As offset is within the data, the reads below are too.
    if (table + colors * 4 > offset) return WINCODEC_ERR_BADHEADER;
    for (UINT i = 0; i < colors; ++i) {
      const BYTE* q = data + table + i * 4;
      out.palette.push_back(0xFF000000u | (WICColor(q[2]) << 16) | (WICColor(q[1]) << 8) | q[0]);
    }
    out.hasPalette = true;
  }
  for (UINT y = 0; y < height; ++y) {
    // Output rows run top to bottom, so in a bottom-up file of height 2, row 0 comes from stored
    // row 1.
    const BYTE* src = data + offset + fileStride * (topDown ? y : height - 1 - y);
    BYTE* dst = out.pixels.data() + static_cast<size_t>(y) * out.stride;
    if (bits == 4) {
      // The left pixel is in the high half of the byte: 0x12 becomes 1, then 2.
      for (INT x = 0; x < width; ++x) dst[x] = (x % 2) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4);
    } else {
      std::memcpy(dst, src, out.stride);
    }
  }
  const LONG ppmX = static_cast<LONG>(U32(h + 24)), ppmY = static_cast<LONG>(U32(h + 28));
  if (ppmX > 0 && ppmY > 0) {
    // Pixels per metre are rounded to whole dots per inch: 11811 * 0.0254 + 0.5 is about 300.5,
    // cut to 300.
    out.dpiX = static_cast<double>(static_cast<long>(ppmX * 0.0254 + 0.5));
    out.dpiY = static_cast<double>(static_cast<long>(ppmY * 0.0254 + 0.5));
  }
  image = std::move(out);
  return S_OK;
}

}  // namespace imaging
