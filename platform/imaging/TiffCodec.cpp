// TIFF files read with libtiff from memory.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "imaging/ImageCodecs.h"

namespace imaging {

namespace {

struct Memory {
  const BYTE* data;
  toff_t size;
  toff_t offset;
};

tsize_t OnRead(thandle_t h, tdata_t buffer, tsize_t length) {
  auto* m = static_cast<Memory*>(h);
  const toff_t n = std::min<toff_t>(static_cast<toff_t>(length), m->size - std::min(m->size, m->offset));
  std::memcpy(buffer, m->data + m->offset, n);
  m->offset += n;
  return static_cast<tsize_t>(n);
}
tsize_t OnWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t OnSeek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<Memory*>(h);
  const toff_t base = whence == SEEK_CUR ? m->offset : whence == SEEK_END ? m->size : 0;
  m->offset = base + offset;
  return m->offset;
}
int OnClose(thandle_t) { return 0; }
toff_t OnSize(thandle_t h) { return static_cast<Memory*>(h)->size; }
int OnMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void OnUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff reports through process-wide handlers; they are silenced once.
void Silence() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct Tiff {
  Memory memory;
  TIFF* tiff = nullptr;
  Tiff(const BYTE* data, std::size_t size) : memory{data, size, 0} {
    Silence();
    tiff = TIFFClientOpen("memory", "rm", &memory, &OnRead, &OnWrite, &OnSeek, &OnClose, &OnSize, &OnMap, &OnUnmap);
  }
  ~Tiff() {
    if (tiff) TIFFClose(tiff);
  }
};

bool IsTiff(const BYTE* data, std::size_t size) { return SniffContainerFormat(data, size) == GUID_ContainerFormatTiff; }

// The bytes of one value of a directory entry's type; 0 for a type the format does not define.
std::uint64_t TiffTypeBytes(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8: return 2;  // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13: return 4;  // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12: return 8;  // RATIONAL, SRATIONAL, DOUBLE
    default: return 1;  // a type of no known size: each value still takes a byte at least
  }
}

// Whether every directory of a classic TIFF, and every value its entries point at, lies inside
// the file. libtiff passes over an entry whose values lie past the end (a colour map of billions
// of entries, say), but other readers of the same file allocate what the entry claims before they
// read it; such a file is damaged and is refused as a whole. Other files (BigTIFF) are left to
// libtiff.
bool DirectoriesInsideFile(const BYTE* data, std::size_t size) {
  if (size < 8 || !((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                    (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)))
    return true;
  const bool little = data[0] == 'I';
  const auto u16 = [&](std::uint64_t at) {
    return static_cast<std::uint16_t>(little ? data[at] | (data[at + 1] << 8) : (data[at] << 8) | data[at + 1]);
  };
  const auto u32 = [&](std::uint64_t at) {
    return little ? std::uint32_t(data[at]) | (std::uint32_t(data[at + 1]) << 8) | (std::uint32_t(data[at + 2]) << 16) |
                        (std::uint32_t(data[at + 3]) << 24)
                  : (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
                        (std::uint32_t(data[at + 2]) << 8) | std::uint32_t(data[at + 3]);
  };
  std::set<std::uint32_t> seen;
  for (std::uint32_t directory = u32(4); directory != 0;) {
    if (!seen.insert(directory).second) return true;  // a loop: libtiff stops there too
    if (directory + 2ull > size) return false;
    const std::uint16_t entries = u16(directory);
    const std::uint64_t end = directory + 2ull + 12ull * entries;
    if (end + 4 > size) return false;
    for (std::uint16_t e = 0; e < entries; ++e) {
      const std::uint64_t at = directory + 2ull + 12ull * e;
      const std::uint64_t bytes = TiffTypeBytes(u16(at + 2)) * u32(at + 4);
      if (bytes > 4 && u32(at + 8) + bytes > size) return false;
    }
    directory = u32(end);
  }
  return true;
}

HRESULT ReadScanlines(TIFF* tiff, PixelImage& out, UINT bits) {
  std::vector<BYTE> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
  const size_t need = TightStride(out.width, bits);
  if (line.size() < need) return WINCODEC_ERR_BADIMAGE;
  for (UINT y = 0; y < out.height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return WINCODEC_ERR_BADIMAGE;
    BYTE* dst = out.pixels.data() + static_cast<size_t>(y) * out.stride;
    if (bits == 8 || bits == 1) {
      std::memcpy(dst, line.data(), need);
    } else {  // 2 or 4 bits per sample: one byte per pixel
      const UINT perByte = 8 / bits, mask = (1u << bits) - 1;
      for (UINT x = 0; x < out.width; ++x)
        dst[x] = static_cast<BYTE>((line[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & mask);
    }
  }
  return S_OK;
}

}  // namespace

HRESULT CountTiffFrames(const BYTE* data, std::size_t size, UINT& frames) {
  if (!data || !IsTiff(data, size)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  if (!DirectoriesInsideFile(data, size)) return WINCODEC_ERR_BADIMAGE;
  Tiff t(data, size);
  if (!t.tiff) return WINCODEC_ERR_BADHEADER;
  frames = static_cast<UINT>(TIFFNumberOfDirectories(t.tiff));
  return frames ? S_OK : WINCODEC_ERR_BADHEADER;
}

HRESULT DecodeTiffImage(const BYTE* data, std::size_t size, UINT frame, PixelImage& image) {
  if (!data || !IsTiff(data, size)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  Tiff t(data, size);
  if (!t.tiff) return WINCODEC_ERR_BADHEADER;
  if (!TIFFSetDirectory(t.tiff, static_cast<tdir_t>(frame))) return WINCODEC_ERR_FRAMEMISSING;
  uint32_t width = 0, height = 0;
  uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(t.tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t.tiff, TIFFTAG_IMAGELENGTH, &height))
    return WINCODEC_ERR_BADHEADER;
  if (width == 0 || height == 0 || static_cast<long long>(width) * height > kMaxImagePixels)
    return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  TIFFGetFieldDefaulted(t.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t.tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  // The file's own samples, which libtiff reads a strip at a time (a whole image, when the file
  // says so) before converting: no more than the largest image of the cap at 64 bits a pixel, so
  // that a few bytes naming hundreds of samples a pixel cannot make it allocate gigabytes.
  if (static_cast<unsigned long long>(width) * height * samples * bits >
      static_cast<unsigned long long>(kMaxImagePixels) * 64)
    return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  if (!DirectoriesInsideFile(data, size)) return WINCODEC_ERR_BADIMAGE;
  PixelImage out;
  HRESULT hr = S_OK;
  const bool simple = samples == 1 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t.tiff);
  if (simple && photometric == PHOTOMETRIC_PALETTE && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(t.tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return WINCODEC_ERR_BADHEADER;
    hr = AllocateImage(out, width, height, GUID_WICPixelFormat8bppIndexed);
    if (FAILED(hr)) return hr;
    for (UINT i = 0; i < (1u << bits); ++i)
      out.palette.push_back(0xFF000000u | (WICColor(red[i] >> 8) << 16) | (WICColor(green[i] >> 8) << 8) |
                            (blue[i] >> 8));
    out.hasPalette = true;
    hr = ReadScanlines(t.tiff, out, bits);
    if (bits == 1 && SUCCEEDED(hr)) {
      // Expand the packed bits of each row in place, from the right.
      for (UINT y = 0; y < height; ++y) {
        BYTE* row = out.pixels.data() + static_cast<size_t>(y) * out.stride;
        for (UINT x = width; x-- > 0;) row[x] = (row[x / 8] >> (7 - x % 8)) & 1;
      }
    }
  } else if (simple && bits == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
    hr = AllocateImage(out, width, height, GUID_WICPixelFormatBlackWhite);
    if (SUCCEEDED(hr)) hr = ReadScanlines(t.tiff, out, 1);
    if (SUCCEEDED(hr) && photometric == PHOTOMETRIC_MINISWHITE)
      for (BYTE& b : out.pixels) b = static_cast<BYTE>(~b);
  } else if (simple && bits == 8 && photometric == PHOTOMETRIC_MINISBLACK) {
    hr = AllocateImage(out, width, height, GUID_WICPixelFormat8bppGray);
    if (SUCCEEDED(hr)) hr = ReadScanlines(t.tiff, out, 8);
  } else {
    hr = AllocateImage(out, width, height, GUID_WICPixelFormat32bppBGRA);
    if (FAILED(hr)) return hr;
    std::vector<uint32_t> rgba(static_cast<size_t>(width) * height);
    if (!TIFFReadRGBAImageOriented(t.tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0))
      return WINCODEC_ERR_BADIMAGE;
    for (size_t i = 0; i < rgba.size(); ++i) {
      const uint32_t p = rgba[i];  // ABGR, red in the low byte
      BYTE* o = out.pixels.data() + i * 4;
      const BYTE a = static_cast<BYTE>(TIFFGetA(p));
      auto straight = [a](uint32_t c) {
        return a ? static_cast<BYTE>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : BYTE(0);
      };
      o[0] = straight(TIFFGetB(p)), o[1] = straight(TIFFGetG(p)), o[2] = straight(TIFFGetR(p)), o[3] = a;
    }
  }
  if (FAILED(hr)) return hr;
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t.tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(t.tiff, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t.tiff, TIFFTAG_YRESOLUTION, &yres) &&
      xres > 0 && yres > 0 && unit != RESUNIT_NONE) {
    const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    out.dpiX = xres * factor;
    out.dpiY = yres * factor;
  }
  image = std::move(out);
  return S_OK;
}

}  // namespace imaging
