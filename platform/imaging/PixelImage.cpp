/*
 * Holds images as rows of packed pixels and converts, turns, scales and copies them. A conversion
 * goes through straight BGRA: RowReader unpacks a source row, then ConvertImage packs it in the
 * target's layout or hands it to TwoLevelQuantiser. The operations that make an image build it in
 * a local one and move it into the result last, so a failure leaves the result as it was. Pixel
 * memory comes from a shared pool behind a mutex, which image destructors refill; a buffer can
 * therefore hold an earlier image's bytes, and whoever allocates without zeroing must write every
 * row whole.
 */
#include "imaging/PixelImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "com/ComPtr.h"

namespace imaging {

namespace {

struct FormatInfo {
  const GUID* guid;
  UINT bits;
  bool indexed;
};

// The formats this layer accepts. A new one also needs a case in LayoutOf, which otherwise takes
// it for 32-bit BGRA, and one in each switch over Layout.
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

// The leftmost pixel is the highest bit: x = 10 lies in byte 1, five bits up from the lowest.
BYTE BitAt(const BYTE* row, UINT x) { return (row[x / 8] >> (7 - x % 8)) & 1; }
// Writes zeros as well as ones, so the row need not be cleared first.
void SetBit(BYTE* row, UINT x, BYTE bit) {
  const BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
  row[x / 8] = bit ? (row[x / 8] | mask) : (row[x / 8] & ~mask);
}

Bgra PaletteColor(const PixelImage& image, UINT index) {
  // An index past the end of a short palette reads as opaque black instead of running off the
  // vector.
  if (index >= image.palette.size()) return {0, 0, 0, 0xFF};
  const WICColor c = image.palette[index];
  // A WICColor is 0xAARRGGBB, so blue is the lowest byte.
  return {BYTE(c), BYTE(c >> 8), BYTE(c >> 16), BYTE(c >> 24)};
}

// How the pixels of a known format lie in a row.
enum class Layout { BlackWhite, Indexed1, Indexed8, Gray8, Rgb24, Bgr24, Bgr32, Bgra32, Pbgra32 };

// Has no answer for an unknown format: it falls through to Bgra32. Callers check BitsPerPixel
// beforehand.
Layout LayoutOf(REFGUID f) {
  if (f == GUID_WICPixelFormatBlackWhite) return Layout::BlackWhite;
  if (f == GUID_WICPixelFormat1bppIndexed) return Layout::Indexed1;
  if (f == GUID_WICPixelFormat8bppIndexed) return Layout::Indexed8;
  if (f == GUID_WICPixelFormat8bppGray) return Layout::Gray8;
  if (f == GUID_WICPixelFormat24bppRGB) return Layout::Rgb24;
  if (f == GUID_WICPixelFormat24bppBGR) return Layout::Bgr24;
  if (f == GUID_WICPixelFormat32bppBGR) return Layout::Bgr32;
  if (f == GUID_WICPixelFormat32bppPBGRA) return Layout::Pbgra32;
  return Layout::Bgra32;
}

// Reads the rows of an image as straight BGRA, one row at a time, with the format's rule chosen
// once for the image rather than for every pixel.
class RowReader {
 public:
  // Keeps a reference to the image, which has to outlive the reader.
  explicit RowReader(const PixelImage& image) : image_(image), layout_(LayoutOf(image.format)) {
    // All 256 entries are filled even for a short palette, so that any byte found in a row can
    // index the table unchecked.
    if (layout_ == Layout::Indexed1 || layout_ == Layout::Indexed8)
      for (UINT i = 0; i < 256; ++i) colors_[i] = PaletteColor(image, i);
  }
  // Writes image_.width pixels to o, which must have room for them.
  void Read(UINT y, Bgra* o) const {
    const BYTE* row = image_.pixels.data() + static_cast<size_t>(y) * image_.stride;
    const UINT w = image_.width;
    switch (layout_) {
      case Layout::BlackWhite:
        for (UINT x = 0; x < w; ++x) {
          const BYTE v = BitAt(row, x) ? 0xFF : 0;
          o[x] = {v, v, v, 0xFF};
        }
        break;
      case Layout::Indexed1:
        for (UINT x = 0; x < w; ++x) o[x] = colors_[BitAt(row, x)];
        break;
      case Layout::Indexed8:
        for (UINT x = 0; x < w; ++x) o[x] = colors_[row[x]];
        break;
      case Layout::Gray8:
        for (UINT x = 0; x < w; ++x) o[x] = {row[x], row[x], row[x], 0xFF};
        break;
      case Layout::Rgb24:
        for (UINT x = 0; x < w; ++x, row += 3) o[x] = {row[2], row[1], row[0], 0xFF};
        break;
      case Layout::Bgr24:
        for (UINT x = 0; x < w; ++x, row += 3) o[x] = {row[0], row[1], row[2], 0xFF};
        break;
      case Layout::Bgr32:
        // The fourth byte of this format carries no alpha, so it is ignored and the pixel counts
        // as opaque.
        for (UINT x = 0; x < w; ++x, row += 4) o[x] = {row[0], row[1], row[2], 0xFF};
        break;
      case Layout::Bgra32:
        for (UINT x = 0; x < w; ++x, row += 4) o[x] = {row[0], row[1], row[2], row[3]};
        break;
      case Layout::Pbgra32:
        for (UINT x = 0; x < w; ++x, row += 4) {
          const BYTE a = row[3];
          if (a == 0xFF) {
            // (c * 255 + 127) / 255 is c itself.
            o[x] = {row[0], row[1], row[2], a};
          } else {
            // Undoes the premultiplication with rounding: 64 at alpha 128 gives (64 * 255 + 64) /
            // 128 = 128. The limit of 255 catches colours larger than their alpha, and alpha 0
            // gives black, as the colour is lost.
            auto straight = [a](BYTE c) {
              return a ? static_cast<BYTE>(std::min(255, (c * 255 + a / 2) / a)) : BYTE(0);
            };
            o[x] = {straight(row[0]), straight(row[1]), straight(row[2]), a};
          }
        }
        break;
    }
  }

 private:
  const PixelImage& image_;
  Layout layout_;
  Bgra colors_[256] = {};
};

// Index of the palette entry whose gray is nearest to the level (the first of equals).
UINT NearestByGray(const std::vector<BYTE>& paletteGrays, int level) {
  // Stays 0 for an empty list, so a caller that then reads the entry needs a palette with at least
  // one colour.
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

// The squared distance leaves alpha out, so a transparent entry can be chosen for an opaque pixel.
// The first of equal entries wins, and an empty palette gives 0.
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

// Two-level output (BlackWhite or 1bppIndexed), a row at a time: gray levels quantised to the
// two entries (the nearest entry of every level found once), with Floyd-Steinberg error diffusion
// when asked.
class TwoLevelQuantiser {
 public:
  TwoLevelQuantiser(const std::vector<WICColor>& palette, UINT width, bool diffuse)
      : diffuse_(diffuse), current_(width + 2, 0), next_(width + 2, 0) {
    for (WICColor c : palette) grays_.push_back(GrayOf(BYTE(c >> 16), BYTE(c >> 8), BYTE(c)));
    // Makes the choice for a pixel a single lookup, however many pixels follow.
    for (int level = 0; level < 256; ++level) nearest_[level] = NearestByGray(grays_, level);
  }
  // One row of straight BGRA pixels into a zero-filled 1-bit row.
  void Row(const Bgra* in, BYTE* row, UINT width) {
    if (diffuse_) std::fill(next_.begin(), next_.end(), 0);  // errors in 1/16 units, shifted by one
    for (UINT x = 0; x < width; ++x) {
      const Bgra& p = in[x];
      int level = GrayOf(p.r, p.g, p.b);
      // Takes in the error passed to this pixel, rounded to the nearest whole level. In black and
      // white, a first pixel of 100 turns black and passes on 100 * 7 = 700; (700 + 8) / 16 = 44
      // lifts a second pixel of 100 to 144, which turns white.
      if (diffuse_) level = std::clamp(level + (current_[x + 1] + (current_[x + 1] >= 0 ? 8 : -8)) / 16, -255, 510);
      const UINT index = nearest_[std::clamp(level, 0, 255)];
      if (static_cast<BYTE>(index)) row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
      if (diffuse_) {
        // Measured from the level before it is cut to 0..255 for the lookup, so brightness beyond
        // that range is also passed on.
        const int error = level - grays_[index];
        // Slot x + 1 belongs to pixel x. The spare slot at each end takes what the first and last
        // pixels pass outwards, so the edges need no test.
        current_[x + 2] += error * 7;
        next_[x] += error * 3;
        next_[x + 1] += error * 5;
        next_[x + 2] += error * 1;
      }
    }
    // The errors gathered for the row below become the current ones. Rows therefore have to come
    // from top to bottom, with one quantiser for each image.
    if (diffuse_) std::swap(current_, next_);
  }

 private:
  bool diffuse_;
  std::vector<BYTE> grays_;
  UINT nearest_[256];
  std::vector<int> current_, next_;
};

// The buffers images give back for reuse: a few, together of a bounded size, the oldest dropped
// first. Left alive at exit, so images destroyed late still find it.
constexpr std::size_t kPooledBufferMin = 256 * 1024;
// Both limits hold together: at most eight buffers, and at most 64 MiB between them.
constexpr std::size_t kPoolBuffers = 8;
constexpr std::size_t kPoolBytes = 64u << 20;

// bytes is the sum of the buffers' capacities, not their sizes. It and the list change together,
// under the mutex.
struct BufferPool {
  std::mutex mutex;
  std::vector<std::vector<BYTE>> buffers;  // oldest first
  std::size_t bytes = 0;
};

BufferPool& Pool() {
  static BufferPool* pool = new BufferPool;
  return *pool;
}

}  // namespace

// 0 stands for an unknown format, and the functions below use that as their test for support.
UINT BitsPerPixel(REFGUID format) {
  const FormatInfo* f = Find(format);
  return f ? f->bits : 0;
}

bool IsIndexedFormat(REFGUID format) {
  const FormatInfo* f = Find(format);
  return f && f->indexed;
}

// Bytes for one row without padding: 10 pixels of 1 bit take 2 bytes, 3 pixels of 24 bits take 9.
// The product is formed in 64 bits so that a large width does not wrap.
UINT TightStride(UINT width, UINT bits) {
  return static_cast<UINT>((static_cast<unsigned long long>(width) * bits + 7) / 8);
}

PixelImage::~PixelImage() {
  // Goes by capacity because that is the memory worth keeping. An image whose pixels were moved
  // away has none left to give.
  if (pixels.capacity() >= kPooledBufferMin) GivePixelBuffer(pixels);
}

std::vector<BYTE> TakePixelBuffer(std::size_t size) {
  std::vector<BYTE> buffer;
  if (size >= kPooledBufferMin) {
    BufferPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    // The smallest that holds the size, and not one far larger than it.
    std::size_t best = pool.buffers.size();
    for (std::size_t i = 0; i < pool.buffers.size(); ++i) {
      // For 1 MiB a 2 MiB buffer will do, but an 8 MiB one is left alone, as a small image would
      // tie up its memory.
      const std::size_t capacity = pool.buffers[i].capacity();
      if (capacity >= size && capacity / 4 <= size &&
          (best == pool.buffers.size() || capacity < pool.buffers[best].capacity()))
        best = i;
    }
    if (best < pool.buffers.size()) {
      buffer = std::move(pool.buffers[best]);
      pool.buffers.erase(pool.buffers.begin() + static_cast<std::ptrdiff_t>(best));
      // A moved vector brings its capacity along, so this takes off exactly what was added when
      // the buffer was given back.
      pool.bytes -= buffer.capacity();
    }
  }
  // A buffer taken back keeps its old bytes; only a part beyond its old size is zeroed.
  buffer.resize(size);
  return buffer;
}

// Takes the memory from the caller in every case, whether the pool keeps it or it is freed.
void GivePixelBuffer(std::vector<BYTE>& buffer) {
  std::vector<BYTE> taken = std::move(buffer);
  // A moved-from vector has no promised content, so it is made empty explicitly.
  buffer = std::vector<BYTE>();
  const std::size_t capacity = taken.capacity();
  if (capacity < kPooledBufferMin || capacity > kPoolBytes) return;
  // Declared before the lock is taken, so the dropped buffers are freed only after the mutex is
  // released and other threads do not wait for it.
  std::vector<std::vector<BYTE>> dropped;
  try {
    BufferPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    // Makes room from the oldest end until both limits hold. With 60 MiB held and 10 MiB coming
    // in, it drops buffers until no more than 54 MiB are left. It always ends, since a buffer
    // above the whole limit was turned away earlier.
    while (!pool.buffers.empty() && (pool.buffers.size() >= kPoolBuffers || pool.bytes + capacity > kPoolBytes)) {
      pool.bytes -= pool.buffers.front().capacity();
      dropped.push_back(std::move(pool.buffers.front()));
      pool.buffers.erase(pool.buffers.begin());
    }
    pool.buffers.push_back(std::move(taken));
    // Counted after the push, so a push that throws leaves the total right.
    pool.bytes += capacity;
  } catch (const std::bad_alloc&) {
    // Not kept: freed with `taken`.
  }
}

namespace {

// Sets size, format, stride and pixels only; palette, resolution and profile stay as they are and
// are the caller's to fill in.
HRESULT Allocate(PixelImage& image, UINT width, UINT height, REFGUID format, bool zeroed) {
  const UINT bits = BitsPerPixel(format);
  if (!bits) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  // Checked before any memory is asked for. It also keeps a zero width or height out of the loops
  // and divisions of the callers.
  if (width == 0 || height == 0 || static_cast<long long>(width) * height > kMaxImagePixels)
    return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  image.width = width;
  image.height = height;
  image.format = format;
  image.stride = TightStride(width, bits);
  try {
    const size_t size = static_cast<size_t>(image.stride) * height;
    // The old buffer goes back first, so it can be handed out again at once if its size suits.
    GivePixelBuffer(image.pixels);
    image.pixels = TakePixelBuffer(size);
    // The resize in TakePixelBuffer zeroes only newly added bytes, so a reused buffer has to be
    // cleared here.
    if (zeroed) std::memset(image.pixels.data(), 0, size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

HRESULT AllocateImage(PixelImage& image, UINT width, UINT height, REFGUID format) {
  return Allocate(image, width, height, format, true);
}

// The pixels may show an earlier image until they are written, so each row has to be filled
// completely.
HRESULT AllocateImageForOverwrite(PixelImage& image, UINT width, UINT height, REFGUID format) {
  return Allocate(image, width, height, format, false);
}

// Black is entry 0 and white entry 1, which matches how the bits of a BlackWhite image are read.
std::vector<WICColor> FixedBlackWhitePalette() { return {0xFF000000u, 0xFFFFFFFFu}; }

std::vector<WICColor> FixedGray256Palette() {
  std::vector<WICColor> colors(256);
  // Entry i is the opaque gray of level i, 0xFF808080 for 128.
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
  // CopyPixels fills every row whole.
  hr = AllocateImageForOverwrite(result, width, height, format);
  if (FAILED(hr)) return hr;
  hr = source->GetResolution(&result.dpiX, &result.dpiY);
  if (FAILED(hr)) return hr;
  // A palette that cannot be had is not an error: the pixels are still read, and hasPalette is not
  // set.
  if (IsIndexedFormat(format)) {
    CComPtr<IWICPalette> palette;
    if (SUCCEEDED(CreatePaletteObject(&palette)) && SUCCEEDED(source->CopyPalette(palette))) {
      UINT count = 0;
      palette->GetColorCount(&count);
      result.palette.resize(count);
      palette->GetColors(count, result.palette.data(), &count);
      // GetColors reports how many colours it really delivered, so the list is cut to that number.
      result.palette.resize(count);
      result.hasPalette = true;
    }
  }
  hr = source->CopyPixels(nullptr, result.stride, static_cast<UINT>(result.pixels.size()), result.pixels.data());
  if (FAILED(hr)) return hr;
  image = std::move(result);
  return S_OK;
}

// Takes one of three ways: a plain copy when the formats match, the quantiser for 1-bit targets,
// and a row-by-row repacking for the rest. The palette matters for indexed formats, and
// errorDiffusion only for 1-bit targets.
HRESULT ConvertImage(const PixelImage& source, REFGUID target, const std::vector<WICColor>& palette,
                     bool errorDiffusion, PixelImage& result) {
  if (!BitsPerPixel(source.format) || !BitsPerPixel(target)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  const bool twoLevel = target == GUID_WICPixelFormatBlackWhite || target == GUID_WICPixelFormat1bppIndexed;
  PixelImage out;
  // Rows of whole bytes are written whole below; 1-bit rows are set bit by bit over zeros.
  HRESULT hr = source.format == target || !twoLevel
                   ? AllocateImageForOverwrite(out, source.width, source.height, target)
                   : AllocateImage(out, source.width, source.height, target);
  if (FAILED(hr)) return hr;
  out.dpiX = source.dpiX;
  out.dpiY = source.dpiY;
  out.iccProfile = source.iccProfile;
  out.iccName = source.iccName;
  if (source.format == target) {
    // Copied row by row because the source's stride may be wider than the tight stride of the
    // copy.
    for (UINT y = 0; y < source.height; ++y)
      std::memcpy(out.pixels.data() + static_cast<size_t>(y) * out.stride,
                  source.pixels.data() + static_cast<size_t>(y) * source.stride, out.stride);
    out.hasPalette = IsIndexedFormat(target) && (source.hasPalette || !palette.empty());
    // The source's own palette goes before the one passed in, since the copied indices refer to
    // it.
    out.palette = source.hasPalette ? source.palette : palette;
    result = std::move(out);
    return S_OK;
  }
  const RowReader reader(source);
  std::vector<Bgra> line;
  try {
    line.resize(source.width);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (twoLevel) {
    // BlackWhite always uses the fixed pair, whatever palette is passed. An indexed target falls
    // back to it when the palette is empty, so the quantiser always has an entry to choose.
    const bool bw = target == GUID_WICPixelFormatBlackWhite || palette.empty();
    const std::vector<WICColor> levels = bw ? FixedBlackWhitePalette() : palette;
    TwoLevelQuantiser quantiser(levels, out.width, errorDiffusion);
    for (UINT y = 0; y < out.height; ++y) {
      reader.Read(y, line.data());
      quantiser.Row(line.data(), out.pixels.data() + static_cast<size_t>(y) * out.stride, out.width);
    }
    if (target == GUID_WICPixelFormat1bppIndexed) {
      out.hasPalette = true;
      out.palette = levels;
    }
    result = std::move(out);
    return S_OK;
  }
  // Set before the rows are written, because NearestColor searches out.palette.
  if (target == GUID_WICPixelFormat8bppIndexed) {
    out.hasPalette = true;
    out.palette = palette.empty() ? FixedGray256Palette() : palette;
  }
  const Layout layout = LayoutOf(target);
  for (UINT y = 0; y < out.height; ++y) {
    BYTE* row = out.pixels.data() + static_cast<size_t>(y) * out.stride;
    reader.Read(y, line.data());
    const Bgra* in = line.data();
    const UINT w = out.width;
    switch (layout) {
      case Layout::Gray8:
        // Alpha is dropped here, not blended with a background; the 24-bit targets do the same.
        for (UINT x = 0; x < w; ++x) row[x] = GrayOf(in[x].r, in[x].g, in[x].b);
        break;
      case Layout::Indexed8:
        for (UINT x = 0; x < w; ++x) row[x] = static_cast<BYTE>(NearestColor(out.palette, in[x]));
        break;
      case Layout::Rgb24:
        for (UINT x = 0; x < w; ++x, row += 3) row[0] = in[x].r, row[1] = in[x].g, row[2] = in[x].b;
        break;
      case Layout::Bgr24:
        for (UINT x = 0; x < w; ++x, row += 3) row[0] = in[x].b, row[1] = in[x].g, row[2] = in[x].r;
        break;
      case Layout::Pbgra32:
        for (UINT x = 0; x < w; ++x, row += 4) {
          const Bgra& p = in[x];
          if (p.a == 0xFF) {
            row[0] = p.b, row[1] = p.g, row[2] = p.r, row[3] = p.a;
          } else {
            // Rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            auto pre = [&p](BYTE c) { return static_cast<BYTE>((c * p.a + 127) / 255); };
            row[0] = pre(p.b), row[1] = pre(p.g), row[2] = pre(p.r), row[3] = p.a;
          }
        }
        break;
      case Layout::Bgr32:
        for (UINT x = 0; x < w; ++x, row += 4) row[0] = in[x].b, row[1] = in[x].g, row[2] = in[x].r, row[3] = 0xFF;
        break;
      // Only Bgra32 gets here, since the 1-bit targets returned earlier.
      default:
        for (UINT x = 0; x < w; ++x, row += 4) row[0] = in[x].b, row[1] = in[x].g, row[2] = in[x].r, row[3] = in[x].a;
        break;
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
    // A single bit cannot be copied with memcpy, so it is read and set on its own.
    SetBit(drow, dx, BitAt(srow, sx));
  } else {
    const UINT bytes = bits / 8;
    std::memcpy(drow + static_cast<size_t>(dx) * bytes, srow + static_cast<size_t>(sx) * bytes, bytes);
  }
}

// An image of the source's format and properties; the pixels are zero for 1-bit formats and of no
// defined value for the others, whose rows the callers write whole.
HRESULT SameFormatCopy(const PixelImage& source, UINT width, UINT height, PixelImage& out) {
  HRESULT hr = BitsPerPixel(source.format) % 8 == 0 ? AllocateImageForOverwrite(out, width, height, source.format)
                                                    : AllocateImage(out, width, height, source.format);
  if (FAILED(hr)) return hr;
  out.hasPalette = source.hasPalette;
  out.palette = source.palette;
  out.dpiX = source.dpiX;
  out.dpiY = source.dpiY;
  out.iccProfile = source.iccProfile;
  out.iccName = source.iccName;
  return S_OK;
}

// The turn and flips of TransformImage for pixels of Bytes bytes.
template <UINT Bytes>
void TransformWholeBytes(const PixelImage& source, DWORD turn, bool flipH, bool flipV, PixelImage& out) {
  const UINT w = out.width, h = out.height, sw = source.width, sh = source.height;
  const BYTE* s = source.pixels.data();
  const size_t ss = source.stride;
  for (UINT y = 0; y < h; ++y) {
    BYTE* d = out.pixels.data() + static_cast<size_t>(y) * out.stride;
    // The loops run over the output and look up where each pixel comes from. The flips are undone
    // first and the turn second, which makes the flips act on the already turned picture.
    const UINT ty = flipV ? h - 1 - y : y;
    for (UINT x = 0; x < w; ++x, d += Bytes) {
      const UINT tx = flipH ? w - 1 - x : x;
      UINT sx = 0, sy = 0;
      switch (turn) {
        case 0: sx = tx, sy = ty; break;
        // For a source 3 wide and 2 high the output is 2 wide and 3 high. Its pixel (0, 0) comes
        // from (0, 1), the bottom left, and (1, 0) from (0, 0): a clockwise quarter turn.
        case 1: sx = ty, sy = sh - 1 - tx; break;
        case 2: sx = sw - 1 - tx, sy = sh - 1 - ty; break;
        default: sx = sw - 1 - ty, sy = tx; break;
      }
      std::memcpy(d, s + sy * ss + static_cast<size_t>(sx) * Bytes, Bytes);
    }
  }
}

}  // namespace

HRESULT TransformImage(const PixelImage& source, DWORD options, PixelImage& result) {
  const UINT bits = BitsPerPixel(source.format);
  if (!bits) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  // The two lowest bits count clockwise quarter turns, from 0 to 3.
  const DWORD turn = options & 3;
  const bool flipH = options & WICBitmapTransformFlipHorizontal;
  const bool flipV = options & WICBitmapTransformFlipVertical;
  // An option this function does not know is refused rather than ignored.
  if (options & ~DWORD(3 | WICBitmapTransformFlipHorizontal | WICBitmapTransformFlipVertical)) return E_INVALIDARG;
  const bool swap = turn == 1 || turn == 3;
  const UINT w = swap ? source.height : source.width;
  const UINT h = swap ? source.width : source.height;
  PixelImage out;
  HRESULT hr = SameFormatCopy(source, w, h, out);
  if (FAILED(hr)) return hr;
  // A quarter turn lays the horizontal resolution along the vertical axis, so the two change
  // places.
  if (swap) std::swap(out.dpiX, out.dpiY);
  // With nothing to turn or flip, whole rows are copied. 1-bit images go through the loop at the
  // end even then.
  if (turn == 0 && !flipH && !flipV && bits % 8 == 0) {
    for (UINT y = 0; y < h; ++y)
      std::memcpy(out.pixels.data() + static_cast<size_t>(y) * out.stride,
                  source.pixels.data() + static_cast<size_t>(y) * source.stride, out.stride);
    result = std::move(out);
    return S_OK;
  }
  switch (bits) {
    case 8: TransformWholeBytes<1>(source, turn, flipH, flipV, out); break;
    case 24: TransformWholeBytes<3>(source, turn, flipH, flipV, out); break;
    case 32: TransformWholeBytes<4>(source, turn, flipH, flipV, out); break;
    // Only 1-bit images come here; they are handled pixel by pixel below.
    default: break;
  }
  if (bits != 1) {
    result = std::move(out);
    return S_OK;
  }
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
    // Takes the nearest source row at or before the exact position, without blending: 2 rows
    // stretched to 3 use rows 0, 0 and 1. The result stays below source.height, and a height of 0
    // was already refused by the allocation.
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
  // A null rectangle stands for the whole image.
  const WICRect r = rect ? *rect : all;
  if (!buffer) return E_INVALIDARG;
  // The negative values are tested first, because the casts to unsigned that follow would turn
  // them into huge numbers.
  if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || static_cast<UINT>(r.X) + r.Width > image.width ||
      static_cast<UINT>(r.Y) + r.Height > image.height)
    return E_INVALIDARG;
  if (r.Width == 0 || r.Height == 0) return S_OK;
  const UINT bits = BitsPerPixel(image.format);
  const UINT rowBytes = TightStride(static_cast<UINT>(r.Width), bits);
  // The last row needs only its own bytes, not a full stride: two rows of 9 bytes at stride 12 fit
  // in 12 + 9 = 21.
  if (stride < rowBytes || static_cast<unsigned long long>(stride) * (r.Height - 1) + rowBytes > bufferSize)
    return WINCODEC_ERR_INSUFFICIENTBUFFER;
  for (INT y = 0; y < r.Height; ++y) {
    const BYTE* src = image.pixels.data() + static_cast<size_t>(r.Y + y) * image.stride;
    BYTE* dst = buffer + static_cast<size_t>(y) * stride;
    // When a 1-bit rectangle starts inside a byte, its pixels have to be shifted to begin at the
    // highest bit. The row is cleared first so that the unused bits at its end are zero.
    if (bits == 1 && r.X % 8 != 0) {
      std::memset(dst, 0, rowBytes);
      for (INT x = 0; x < r.Width; ++x) SetBit(dst, x, BitAt(src, r.X + x));
    } else {
      // The start falls on a whole byte here: X = 16 at 1 bit is byte 2, X = 2 at 24 bits is byte
      // 6.
      std::memcpy(dst, src + static_cast<size_t>(r.X) * bits / 8, rowBytes);
    }
  }
  return S_OK;
}

}  // namespace imaging
