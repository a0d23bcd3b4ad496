#include "imaging/PixelImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "com/ComPtr.h"

namespace imaging {

namespace {

struct FormatInfo {
  const GUID* guid;
  UINT bits;
  bool indexed;
};

const FormatInfo kFormats[] = {
    {&GUID_WICPixelFormatBlackWhite, 1, false},  {&GUID_WICPixelFormat1bppIndexed, 1, true},
    {&GUID_WICPixelFormat8bppIndexed, 8, true},  {&GUID_WICPixelFormat8bppGray, 8, false},
    {&GUID_WICPixelFormat24bppRGB, 24, false},   {&GUID_WICPixelFormat24bppBGR, 24, false},
    {&GUID_WICPixelFormat32bppBGR, 32, false},   {&GUID_WICPixelFormat32bppBGRA, 32, false},
    {&GUID_WICPixelFormat32bppPBGRA, 32, false},
};

const FormatInfo* Find(REFGUID format) {
  for (const auto& f : kFormats)
    if (*f.guid == format) return &f;
  return nullptr;
}

// One pixel as straight blue, green, red, alpha.
struct Bgra {
  BYTE b, g, r, a;
};

BYTE BitAt(const BYTE* row, UINT x) { return (row[x / 8] >> (7 - x % 8)) & 1; }
void SetBit(BYTE* row, UINT x, BYTE bit) {
  const BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
  row[x / 8] = bit ? (row[x / 8] | mask) : (row[x / 8] & ~mask);
}

Bgra PaletteColor(const PixelImage& image, UINT index) {
  if (index >= image.palette.size()) return {0, 0, 0, 0xFF};
  const WICColor c = image.palette[index];
  return {BYTE(c), BYTE(c >> 8), BYTE(c >> 16), BYTE(c >> 24)};
}

// The image as straight BGRA, row after row.
std::vector<Bgra> ToBgra(const PixelImage& image) {
  std::vector<Bgra> out(static_cast<size_t>(image.width) * image.height);
  for (UINT y = 0; y < image.height; ++y) {
    const BYTE* row = image.pixels.data() + static_cast<size_t>(y) * image.stride;
    Bgra* o = out.data() + static_cast<size_t>(y) * image.width;
    for (UINT x = 0; x < image.width; ++x) {
      const GUID& f = image.format;
      if (f == GUID_WICPixelFormatBlackWhite) {
        const BYTE v = BitAt(row, x) ? 0xFF : 0;
        o[x] = {v, v, v, 0xFF};
      } else if (f == GUID_WICPixelFormat1bppIndexed) {
        o[x] = PaletteColor(image, BitAt(row, x));
      } else if (f == GUID_WICPixelFormat8bppIndexed) {
        o[x] = PaletteColor(image, row[x]);
      } else if (f == GUID_WICPixelFormat8bppGray) {
        o[x] = {row[x], row[x], row[x], 0xFF};
      } else if (f == GUID_WICPixelFormat24bppRGB) {
        const BYTE* p = row + x * 3;
        o[x] = {p[2], p[1], p[0], 0xFF};
      } else if (f == GUID_WICPixelFormat24bppBGR) {
        const BYTE* p = row + x * 3;
        o[x] = {p[0], p[1], p[2], 0xFF};
      } else {
        const BYTE* p = row + x * 4;
        if (f == GUID_WICPixelFormat32bppBGR) {
          o[x] = {p[0], p[1], p[2], 0xFF};
        } else if (f == GUID_WICPixelFormat32bppPBGRA) {
          const BYTE a = p[3];
          auto straight = [a](BYTE c) { return a ? static_cast<BYTE>(std::min(255, (c * 255 + a / 2) / a)) : BYTE(0); };
          o[x] = {straight(p[0]), straight(p[1]), straight(p[2]), a};
        } else {
          o[x] = {p[0], p[1], p[2], p[3]};
        }
      }
    }
  }
  return out;
}

// Index of the palette entry whose gray is nearest to the level (the first of equals).
UINT NearestByGray(const std::vector<BYTE>& paletteGrays, int level) {
  UINT best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (UINT i = 0; i < paletteGrays.size(); ++i) {
    const int d = std::abs(int(paletteGrays[i]) - level);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

UINT NearestColor(const std::vector<WICColor>& palette, const Bgra& c) {
  UINT best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (UINT i = 0; i < palette.size(); ++i) {
    const long db = long(BYTE(palette[i])) - c.b, dg = long(BYTE(palette[i] >> 8)) - c.g,
               dr = long(BYTE(palette[i] >> 16)) - c.r;
    const long d = db * db + dg * dg + dr * dr;
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// Two-level output (BlackWhite or 1bppIndexed): gray levels quantised to the two entries, with
// Floyd-Steinberg error diffusion when asked.
void QuantiseTwoLevel(const std::vector<Bgra>& bgra, PixelImage& out, const std::vector<WICColor>& palette,
                      bool diffuse) {
  std::vector<BYTE> grays;
  for (WICColor c : palette) grays.push_back(GrayOf(BYTE(c >> 16), BYTE(c >> 8), BYTE(c)));
  const UINT w = out.width;
  std::vector<int> current(w + 2, 0), next(w + 2, 0);  // errors in 1/16 units, shifted by one
  for (UINT y = 0; y < out.height; ++y) {
    BYTE* row = out.pixels.data() + static_cast<size_t>(y) * out.stride;
    std::fill(next.begin(), next.end(), 0);
    for (UINT x = 0; x < w; ++x) {
      const Bgra& p = bgra[static_cast<size_t>(y) * w + x];
      int level = GrayOf(p.r, p.g, p.b);
      if (diffuse) level = std::clamp(level + (current[x + 1] + (current[x + 1] >= 0 ? 8 : -8)) / 16, -255, 510);
      const UINT index = NearestByGray(grays, std::clamp(level, 0, 255));
      SetBit(row, x, static_cast<BYTE>(index));
      if (diffuse) {
        const int error = level - grays[index];
        current[x + 2] += error * 7;
        next[x] += error * 3;
        next[x + 1] += error * 5;
        next[x + 2] += error * 1;
      }
    }
    std::swap(current, next);
  }
}

}  // namespace

UINT BitsPerPixel(REFGUID format) {
  const FormatInfo* f = Find(format);
  return f ? f->bits : 0;
}

bool IsIndexedFormat(REFGUID format) {
  const FormatInfo* f = Find(format);
  return f && f->indexed;
}

UINT TightStride(UINT width, UINT bits) {
  return static_cast<UINT>((static_cast<unsigned long long>(width) * bits + 7) / 8);
}

HRESULT AllocateImage(PixelImage& image, UINT width, UINT height, REFGUID format) {
  const UINT bits = BitsPerPixel(format);
  if (!bits) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (width == 0 || height == 0 || static_cast<long long>(width) * height > kMaxImagePixels)
    return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  image.width = width;
  image.height = height;
  image.format = format;
  image.stride = TightStride(width, bits);
  try {
    image.pixels.assign(static_cast<size_t>(image.stride) * height, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

std::vector<WICColor> FixedBlackWhitePalette() { return {0xFF000000u, 0xFFFFFFFFu}; }

std::vector<WICColor> FixedGray256Palette() {
  std::vector<WICColor> colors(256);
  for (UINT i = 0; i < 256; ++i) colors[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
  return colors;
}

HRESULT ReadSource(IWICBitmapSource* source, PixelImage& image) {
  if (!source) return E_INVALIDARG;
  UINT width = 0, height = 0;
  GUID format{};
  HRESULT hr = source->GetSize(&width, &height);
  if (SUCCEEDED(hr)) hr = source->GetPixelFormat(&format);
  if (FAILED(hr)) return hr;
  PixelImage result;
  hr = AllocateImage(result, width, height, format);
  if (FAILED(hr)) return hr;
  hr = source->GetResolution(&result.dpiX, &result.dpiY);
  if (FAILED(hr)) return hr;
  if (IsIndexedFormat(format)) {
    CComPtr<IWICPalette> palette;
    if (SUCCEEDED(CreatePaletteObject(&palette)) && SUCCEEDED(source->CopyPalette(palette))) {
      UINT count = 0;
      palette->GetColorCount(&count);
      result.palette.resize(count);
      palette->GetColors(count, result.palette.data(), &count);
      result.palette.resize(count);
      result.hasPalette = true;
    }
  }
  hr = source->CopyPixels(nullptr, result.stride, static_cast<UINT>(result.pixels.size()), result.pixels.data());
  if (FAILED(hr)) return hr;
  image = std::move(result);
  return S_OK;
}

HRESULT ConvertImage(const PixelImage& source, REFGUID target, const std::vector<WICColor>& palette,
                     bool errorDiffusion, PixelImage& result) {
  if (!BitsPerPixel(source.format) || !BitsPerPixel(target)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  PixelImage out;
  HRESULT hr = AllocateImage(out, source.width, source.height, target);
  if (FAILED(hr)) return hr;
  out.dpiX = source.dpiX;
  out.dpiY = source.dpiY;
  out.iccProfile = source.iccProfile;
  out.iccName = source.iccName;
  if (source.format == target) {
    for (UINT y = 0; y < source.height; ++y)
      std::memcpy(out.pixels.data() + static_cast<size_t>(y) * out.stride,
                  source.pixels.data() + static_cast<size_t>(y) * source.stride, out.stride);
    out.hasPalette = IsIndexedFormat(target) && (source.hasPalette || !palette.empty());
    out.palette = source.hasPalette ? source.palette : palette;
    result = std::move(out);
    return S_OK;
  }
  std::vector<Bgra> bgra;
  try {
    bgra = ToBgra(source);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (target == GUID_WICPixelFormatBlackWhite || target == GUID_WICPixelFormat1bppIndexed) {
    const bool bw = target == GUID_WICPixelFormatBlackWhite || palette.empty();
    const std::vector<WICColor> levels = bw ? FixedBlackWhitePalette() : palette;
    QuantiseTwoLevel(bgra, out, levels, errorDiffusion);
    if (target == GUID_WICPixelFormat1bppIndexed) {
      out.hasPalette = true;
      out.palette = levels;
    }
    result = std::move(out);
    return S_OK;
  }
  if (target == GUID_WICPixelFormat8bppIndexed) {
    out.hasPalette = true;
    out.palette = palette.empty() ? FixedGray256Palette() : palette;
  }
  for (UINT y = 0; y < out.height; ++y) {
    BYTE* row = out.pixels.data() + static_cast<size_t>(y) * out.stride;
    const Bgra* in = bgra.data() + static_cast<size_t>(y) * out.width;
    for (UINT x = 0; x < out.width; ++x) {
      const Bgra& p = in[x];
      if (target == GUID_WICPixelFormat8bppGray) {
        row[x] = GrayOf(p.r, p.g, p.b);
      } else if (target == GUID_WICPixelFormat8bppIndexed) {
        row[x] = static_cast<BYTE>(NearestColor(out.palette, p));
      } else if (target == GUID_WICPixelFormat24bppRGB) {
        row[x * 3] = p.r, row[x * 3 + 1] = p.g, row[x * 3 + 2] = p.b;
      } else if (target == GUID_WICPixelFormat24bppBGR) {
        row[x * 3] = p.b, row[x * 3 + 1] = p.g, row[x * 3 + 2] = p.r;
      } else {
        BYTE* o = row + x * 4;
        if (target == GUID_WICPixelFormat32bppPBGRA) {
          auto pre = [&p](BYTE c) { return static_cast<BYTE>((c * p.a + 127) / 255); };
          o[0] = pre(p.b), o[1] = pre(p.g), o[2] = pre(p.r), o[3] = p.a;
        } else {
          o[0] = p.b, o[1] = p.g, o[2] = p.r;
          o[3] = target == GUID_WICPixelFormat32bppBGR ? 0xFF : p.a;
        }
      }
    }
  }
  result = std::move(out);
  return S_OK;
}

namespace {

// Copies one pixel between images of the same format.
void CopyPixel(const PixelImage& s, UINT sx, UINT sy, PixelImage& d, UINT dx, UINT dy, UINT bits) {
  const BYTE* srow = s.pixels.data() + static_cast<size_t>(sy) * s.stride;
  BYTE* drow = d.pixels.data() + static_cast<size_t>(dy) * d.stride;
  if (bits == 1) {
    SetBit(drow, dx, BitAt(srow, sx));
  } else {
    const UINT bytes = bits / 8;
    std::memcpy(drow + static_cast<size_t>(dx) * bytes, srow + static_cast<size_t>(sx) * bytes, bytes);
  }
}

HRESULT SameFormatCopy(const PixelImage& source, UINT width, UINT height, PixelImage& out) {
  HRESULT hr = AllocateImage(out, width, height, source.format);
  if (FAILED(hr)) return hr;
  out.hasPalette = source.hasPalette;
  out.palette = source.palette;
  out.dpiX = source.dpiX;
  out.dpiY = source.dpiY;
  out.iccProfile = source.iccProfile;
  out.iccName = source.iccName;
  return S_OK;
}

}  // namespace

HRESULT TransformImage(const PixelImage& source, DWORD options, PixelImage& result) {
  const UINT bits = BitsPerPixel(source.format);
  if (!bits) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  const DWORD turn = options & 3;
  const bool flipH = options & WICBitmapTransformFlipHorizontal;
  const bool flipV = options & WICBitmapTransformFlipVertical;
  if (options & ~DWORD(3 | WICBitmapTransformFlipHorizontal | WICBitmapTransformFlipVertical)) return E_INVALIDARG;
  const bool swap = turn == 1 || turn == 3;
  const UINT w = swap ? source.height : source.width;
  const UINT h = swap ? source.width : source.height;
  PixelImage out;
  HRESULT hr = SameFormatCopy(source, w, h, out);
  if (FAILED(hr)) return hr;
  if (swap) std::swap(out.dpiX, out.dpiY);
  const UINT sw = source.width, sh = source.height;
  for (UINT y = 0; y < h; ++y) {
    for (UINT x = 0; x < w; ++x) {
      // Position in the turned picture before the flips.
      const UINT tx = flipH ? w - 1 - x : x;
      const UINT ty = flipV ? h - 1 - y : y;
      UINT sx = 0, sy = 0;
      switch (turn) {
        case 0: sx = tx, sy = ty; break;
        case 1: sx = ty, sy = sh - 1 - tx; break;  // clockwise: the left column becomes the top row
        case 2: sx = sw - 1 - tx, sy = sh - 1 - ty; break;
        default: sx = sw - 1 - ty, sy = tx; break;
      }
      CopyPixel(source, sx, sy, out, x, y, bits);
    }
  }
  result = std::move(out);
  return S_OK;
}

HRESULT ScaleImage(const PixelImage& source, UINT width, UINT height, PixelImage& result) {
  const UINT bits = BitsPerPixel(source.format);
  if (!bits) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  PixelImage out;
  HRESULT hr = SameFormatCopy(source, width, height, out);
  if (FAILED(hr)) return hr;
  for (UINT y = 0; y < height; ++y) {
    const UINT sy = static_cast<UINT>(static_cast<unsigned long long>(y) * source.height / height);
    for (UINT x = 0; x < width; ++x)
      CopyPixel(source, static_cast<UINT>(static_cast<unsigned long long>(x) * source.width / width), sy, out, x, y,
                bits);
  }
  result = std::move(out);
  return S_OK;
}

HRESULT CopyImagePixels(const PixelImage& image, const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
  const WICRect all{0, 0, static_cast<INT>(image.width), static_cast<INT>(image.height)};
  const WICRect r = rect ? *rect : all;
  if (!buffer) return E_INVALIDARG;
  if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || static_cast<UINT>(r.X) + r.Width > image.width ||
      static_cast<UINT>(r.Y) + r.Height > image.height)
    return E_INVALIDARG;
  if (r.Width == 0 || r.Height == 0) return S_OK;
  const UINT bits = BitsPerPixel(image.format);
  const UINT rowBytes = TightStride(static_cast<UINT>(r.Width), bits);
  if (stride < rowBytes || static_cast<unsigned long long>(stride) * (r.Height - 1) + rowBytes > bufferSize)
    return WINCODEC_ERR_INSUFFICIENTBUFFER;
  for (INT y = 0; y < r.Height; ++y) {
    const BYTE* src = image.pixels.data() + static_cast<size_t>(r.Y + y) * image.stride;
    BYTE* dst = buffer + static_cast<size_t>(y) * stride;
    if (bits == 1 && r.X % 8 != 0) {
      std::memset(dst, 0, rowBytes);
      for (INT x = 0; x < r.Width; ++x) SetBit(dst, x, BitAt(src, r.X + x));
    } else {
      std::memcpy(dst, src + static_cast<size_t>(r.X) * bits / 8, rowBytes);
    }
  }
  return S_OK;
}

}  // namespace imaging
