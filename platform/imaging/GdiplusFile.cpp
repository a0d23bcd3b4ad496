// GDI+ bitmaps and files: loading from a stream, saving as PNG, property items, palettes,
// locking pixels, rotating and flipping.
#include <algorithm>
#include <cstring>

#include "imaging/GdiplusPixels.h"
#include "imaging/ImageCodecs.h"
#include "imaging/gdiplus.h"

namespace Gdiplus {

namespace {

// The bytes of a stream from its position to its end.
bool ReadRest(IStream* stream, std::vector<BYTE>& bytes) {
  BYTE chunk[64 * 1024];
  for (;;) {
    ULONG read = 0;
    // A short read is not taken for the end, as a stream may deliver less than asked. Only a read
    // of zero bytes ends the loop.
    if (FAILED(stream->Read(chunk, sizeof chunk, &read))) return false;
    if (read == 0) return true;
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
}

}  // namespace

// The bitmap is allocated here and belongs to the caller. A failed load still returns an object,
// so its status must be checked.
Image* Image::FromStream(IStream* stream, BOOL useEmbeddedColorManagement) {
  return Bitmap::FromStream(stream, useEmbeddedColorManagement);
}

// The colour management flag is accepted, but the constructor does not use it, so an embedded
// profile is kept as a property and not applied to the pixels.
Bitmap* Bitmap::FromStream(IStream* stream, BOOL useEmbeddedColorManagement) {
  return new Bitmap(stream, useEmbeddedColorManagement);
}

// The image stays invalid until the whole file has been decoded, so each early return leaves an
// object that other calls refuse.
Bitmap::Bitmap(IStream* stream, BOOL) {
  valid_ = false;
  if (!Running()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  std::vector<BYTE> bytes;
  if (!stream || !ReadRest(stream, bytes)) {
    status_ = InvalidParameter;
    return;
  }
  status_ = LoadFile(bytes.data(), bytes.size());
  valid_ = status_ == Ok;
}

// Decodes a PNG and brings it into one of three stored formats: 24-bit, indexed, or 32-bit with
// alpha for everything else, gray included. Pixels, palette, resolution and profile then replace
// the image's own.
Status Image::LoadFile(const BYTE* bytes, std::size_t size) {
  imaging::PixelImage image;
  HRESULT hr = imaging::DecodePngImage(bytes, size, image);
  if (hr == E_OUTOFMEMORY) return OutOfMemory;
  if (FAILED(hr)) return hr == WINCODEC_ERR_UNKNOWNIMAGEFORMAT ? UnknownImageFormat : InvalidParameter;
  PixelFormat format = PixelFormat32bppARGB;
  // Both byte orders end up as the same format, which keeps blue first in memory; the copy loop
  // below swaps the one that differs.
  if (image.format == GUID_WICPixelFormat24bppRGB || image.format == GUID_WICPixelFormat24bppBGR) {
    format = PixelFormat24bppRGB;
  } else if (image.format == GUID_WICPixelFormat8bppIndexed) {
    format = PixelFormat8bppIndexed;
  } else if (image.format != GUID_WICPixelFormat32bppBGRA) {
    imaging::PixelImage converted;
    hr = imaging::ConvertImage(image, GUID_WICPixelFormat32bppBGRA, {}, false, converted);
    if (FAILED(hr)) return OutOfMemory;
    // Resolution and profile are read from image further down, so the converted image has to carry
    // them as well.
    image = std::move(converted);
  }
  // Sets the size, stride and a zeroed buffer, and enforces the pixel limit before anything is
  // copied.
  const Status status = Allocate(static_cast<INT>(image.width), static_cast<INT>(image.height), format);
  if (status != Ok) return status;
  // Only the pixels of a row are copied, without padding, because the decoder's stride may differ
  // from stride_.
  const size_t rowBytes = static_cast<size_t>(image.width) * BytesPerPixel(format);
  for (UINT y = 0; y < image.height; ++y) {
    const BYTE* src = image.pixels.data() + static_cast<size_t>(y) * image.stride;
    BYTE* dst = pixels_.data() + static_cast<size_t>(y) * stride_;
    // Exchanges the first and third byte of each pixel to get from red first to blue first.
    if (image.format == GUID_WICPixelFormat24bppRGB) {
      for (UINT x = 0; x < image.width; ++x)
        dst[x * 3] = src[x * 3 + 2], dst[x * 3 + 1] = src[x * 3 + 1], dst[x * 3 + 2] = src[x * 3];
    } else {
      std::memcpy(dst, src, rowBytes);
    }
  }
  // Has to follow Allocate, which fills indexed images with the gray ramp.
  if (format == PixelFormat8bppIndexed) palette_.assign(image.palette.begin(), image.palette.end());
  dpiX_ = static_cast<REAL>(image.dpiX);
  dpiY_ = static_cast<REAL>(image.dpiY);
  // Items from before the load are dropped, so the list describes this file alone.
  properties_.clear();
  if (!image.iccProfile.empty()) {
    properties_[PropertyTagICCProfile] = {PropertyTagTypeUndefined, image.iccProfile};
    std::vector<BYTE> name(image.iccName.begin(), image.iccName.end());
    // The name is stored as a zero-terminated string, the form an ASCII property has; Save cuts
    // the zero off again.
    name.push_back(0);
    properties_[PropertyTagICCProfileDescriptor] = {PropertyTagTypeASCII, name};
  }
  return Ok;
}

// Encodes a copy of the image as PNG and writes it at the stream's current position. Other
// encoders are refused, and the encoder parameters are ignored.
Status Image::Save(IStream* stream, const CLSID* clsidEncoder, const EncoderParameters*) {
  if (!valid_) return status_;
  if (!stream || !clsidEncoder) return status_ = InvalidParameter;
  if (*clsidEncoder != CLSID_GdiplusPngEncoder) return status_ = FileNotFound;
  imaging::PixelImage image;
  image.width = static_cast<UINT>(width_);
  image.height = static_cast<UINT>(height_);
  image.stride = static_cast<UINT>(stride_);
  image.pixels = pixels_;
  image.dpiX = dpiX_;
  image.dpiY = dpiY_;
  // This format's name says RGB, but its bytes are stored blue first, which the codec calls BGR.
  if (format_ == PixelFormat24bppRGB) {
    image.format = GUID_WICPixelFormat24bppBGR;
  } else if (format_ == PixelFormat8bppIndexed) {
    image.format = GUID_WICPixelFormat8bppIndexed;
    image.palette.assign(palette_.begin(), palette_.end());
    image.hasPalette = true;
  } else if (format_ == PixelFormat32bppARGB) {
    image.format = GUID_WICPixelFormat32bppBGRA;
  } else {
    // A 32-bit image without alpha is reduced to 24 bits, so its filler byte does not go into the
    // file.
    image.format = GUID_WICPixelFormat32bppBGR;
    imaging::PixelImage converted;
    if (FAILED(imaging::ConvertImage(image, GUID_WICPixelFormat24bppBGR, {}, false, converted)))
      return status_ = OutOfMemory;
    image = std::move(converted);
  }
  // The profile's name is written only along with a profile; a name item alone is left out.
  auto profile = properties_.find(PropertyTagICCProfile);
  if (profile != properties_.end()) {
    image.iccProfile = profile->second.second;
    auto name = properties_.find(PropertyTagICCProfileDescriptor);
    if (name != properties_.end())
      image.iccName.assign(name->second.second.begin(),
                           std::find(name->second.second.begin(), name->second.second.end(), 0));
  }
  std::vector<BYTE> png;
  if (FAILED(imaging::EncodePngImage(image, png))) return status_ = Win32Error;
  ULONG written = 0;
  // A stream can report success and still take fewer bytes, so the count is compared too.
  if (FAILED(stream->Write(png.data(), static_cast<ULONG>(png.size()), &written)) || written != png.size())
    return status_ = Win32Error;
  return status_ = Ok;
}

// Builds the turned image in a new buffer and then replaces the old one. Pixels are copied as raw
// bytes, so indexed images keep their indices and palette.
Status Image::RotateFlip(RotateFlipType type) {
  if (!valid_) return status_;
  if (type < RotateNoneFlipNone || type > Rotate270FlipX) return status_ = InvalidParameter;
  // A lock may have handed out a pointer into pixels_, which would dangle once the buffer is
  // replaced.
  if (locked_) return status_ = WrongState;
  // The low two bits count clockwise quarter turns, and the values from RotateNoneFlipX on add the
  // horizontal flip.
  const int turn = type & 3;
  const bool flipX = type >= RotateNoneFlipX;
  const bool swap = turn == 1 || turn == 3;
  // An odd number of quarter turns exchanges width and height, and the stride then has to be
  // computed for the new width.
  const INT w = swap ? height_ : width_, h = swap ? width_ : height_;
  const INT bpp = BytesPerPixel(format_), stride = StrideOf(w, format_);
  std::vector<BYTE> out(static_cast<size_t>(stride) * h, 0);
  for (INT y = 0; y < h; ++y)
    for (INT x = 0; x < w; ++x) {
      // Turn clockwise first, then flip horizontally.
      const INT tx = flipX ? w - 1 - x : x;
      // Works backwards from each output pixel to its source, so no output pixel is missed. For a
      // 3 by 2 image turned once, output (0, 0) reads source (0, 1), the lower left corner.
      INT sx = tx, sy = y;
      if (turn == 1) sx = y, sy = height_ - 1 - tx;
      if (turn == 2) sx = width_ - 1 - tx, sy = height_ - 1 - y;
      if (turn == 3) sx = width_ - 1 - y, sy = tx;
      std::memcpy(&out[static_cast<size_t>(y) * stride + x * bpp],
                  &pixels_[static_cast<size_t>(sy) * stride_ + sx * bpp], bpp);
    }
  pixels_ = std::move(out);
  width_ = w;
  height_ = h;
  stride_ = stride;
  // The resolutions belong to the axes and turn with them, so the printed size turns as well.
  if (swap) std::swap(dpiX_, dpiY_);
  return status_ = Ok;
}

Status Image::GetPropertyIdList(UINT numOfProperty, PROPID* list) {
  // The count must match exactly, so it should come from GetPropertyCount with no item added or
  // removed since.
  if (!list || numOfProperty != properties_.size()) return status_ = InvalidParameter;
  for (const auto& [id, value] : properties_) *list++ = id;
  return status_ = Ok;
}

// The size includes the structure itself, so a stored item with an empty value still reports more
// than the 0 that means a missing one.
UINT Image::GetPropertyItemSize(PROPID propId) {
  auto it = properties_.find(propId);
  if (it == properties_.end()) {
    status_ = GenericError;
    return 0;
  }
  status_ = Ok;
  return static_cast<UINT>(sizeof(PropertyItem) + it->second.second.size());
}

// Needs a buffer of at least the size GetPropertyItemSize reports, as the value is placed right
// behind the structure.
Status Image::GetPropertyItem(PROPID propId, UINT propSize, PropertyItem* buffer) {
  auto it = properties_.find(propId);
  if (it == properties_.end()) return status_ = GenericError;
  if (!buffer || propSize < sizeof(PropertyItem) + it->second.second.size()) return status_ = InvalidParameter;
  buffer->id = propId;
  buffer->type = it->second.first;
  buffer->length = static_cast<ULONG>(it->second.second.size());
  // Points into the caller's buffer, so it becomes invalid when that buffer is moved or freed.
  buffer->value = reinterpret_cast<BYTE*>(buffer) + sizeof(PropertyItem);
  std::memcpy(buffer->value, it->second.second.data(), it->second.second.size());
  return status_ = Ok;
}

// Copies the value, so the caller keeps its own memory. An item with the same id is replaced, and
// a null value is accepted only with length 0.
Status Image::SetPropertyItem(const PropertyItem* item) {
  if (!valid_) return status_;
  if (!item || (item->length && !item->value)) return status_ = InvalidParameter;
  const auto* value = static_cast<const BYTE*>(item->value);
  properties_[item->id] = {item->type, std::vector<BYTE>(value, value + item->length)};
  return status_ = Ok;
}

Status Image::RemovePropertyItem(PROPID propId) { return status_ = properties_.erase(propId) ? Ok : GenericError; }

// The structure already has room for one entry, so n entries add n - 1, and an empty palette still
// needs the whole structure.
INT Image::GetPaletteSize() {
  return static_cast<INT>(sizeof(ColorPalette) + sizeof(ARGB) * (palette_.empty() ? 0 : palette_.size() - 1));
}

Status Image::GetPalette(ColorPalette* palette, INT size) {
  if (!palette || size < GetPaletteSize()) return status_ = InvalidParameter;
  palette->Flags = 0;
  palette->Count = static_cast<UINT>(palette_.size());
  std::copy(palette_.begin(), palette_.end(), palette->Entries);
  return status_ = Ok;
}

Status Image::SetPalette(const ColorPalette* palette) {
  if (!valid_) return status_;
  if (!palette || palette->Count == 0 || palette->Count > 256) return status_ = InvalidParameter;
  if (format_ != PixelFormat8bppIndexed) return status_ = Ok;  // only indexed images use one
  // The pixels keep their indices, so they change colour with the palette; indices past a shorter
  // palette read as opaque black.
  palette_.assign(palette->Entries, palette->Entries + palette->Count);
  return status_ = Ok;
}

// Gives access to a rectangle in one of two ways: a pointer straight into the image when the
// format matches, or a converted copy that UnlockBits writes back. No rectangle means the whole
// image.
Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  if (!valid_) return status_;
  if (!data || !KnownFormat(format) || !(flags & (ImageLockModeRead | ImageLockModeWrite)) ||
      (flags & ImageLockModeUserInputBuf))
    return status_ = InvalidParameter;
  if (locked_) return status_ = WrongState;
  const Rect r = rect ? *rect : Rect(0, 0, width_, height_);
  // Comparing with the space that is left avoids the overflow that adding position and size could
  // cause.
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.Width > width_ - r.X || r.Height > height_ - r.Y)
    return status_ = InvalidParameter;
  // The conversion below writes colours and not palette indices, so only an indexed image can be
  // locked as indexed.
  if (format == PixelFormat8bppIndexed && format_ != PixelFormat8bppIndexed) return status_ = InvalidParameter;
  data->Width = static_cast<UINT>(r.Width);
  data->Height = static_cast<UINT>(r.Height);
  data->PixelFormat = format;
  data->Reserved = flags;
  if (format == format_) {
    // Rows of a partial rectangle still lie a full image row apart, so the caller must step by
    // this stride. Writes take effect at once.
    data->Stride = stride_;
    data->Scan0 =
        pixels_.data() + static_cast<size_t>(r.Y) * stride_ + static_cast<size_t>(r.X) * BytesPerPixel(format_);
    // An empty buffer tells UnlockBits that there is nothing to copy back.
    lockBuffer_.clear();
  } else {
    // The buffer covers only the rectangle. It is filled even for a write-only lock, so pixels the
    // caller leaves alone go back with their old colour.
    const INT stride = StrideOf(r.Width, format);
    lockBuffer_.assign(static_cast<size_t>(stride) * r.Height, 0);
    for (INT y = 0; y < r.Height; ++y)
      for (INT x = 0; x < r.Width; ++x) {
        const Color c(PixelAt(r.X + x, r.Y + y));
        BYTE* p = &lockBuffer_[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * BytesPerPixel(format)];
        p[0] = c.GetB(), p[1] = c.GetG(), p[2] = c.GetR();
        if (format != PixelFormat24bppRGB) p[3] = format == PixelFormat32bppARGB ? c.GetA() : 0xFF;
      }
    data->Stride = stride;
    data->Scan0 = lockBuffer_.data();
  }
  // Kept because BitmapData records the size of the rectangle but not its position, which the
  // write-back needs.
  lockRect_ = r;
  locked_ = true;
  return status_ = Ok;
}

// Expects the same structure that LockBits filled, unchanged, since the flags and format of the
// lock are read from it.
Status Bitmap::UnlockBits(BitmapData* data) {
  if (!locked_ || !data) return status_ = WrongState;
  // Changes to a converted copy are dropped unless the lock asked for writing.
  if (!lockBuffer_.empty() && (data->Reserved & ImageLockModeWrite)) {
    const PixelFormat format = data->PixelFormat;
    const INT stride = StrideOf(lockRect_.Width, format);
    for (INT y = 0; y < lockRect_.Height; ++y)
      for (INT x = 0; x < lockRect_.Width; ++x) {
        const BYTE* p = &lockBuffer_[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * BytesPerPixel(format)];
        const BYTE a = format == PixelFormat32bppARGB ? p[3] : 0xFF;
        // StorePixel converts back to the image's format, so an indexed image receives the nearest
        // palette entry, not the exact colour.
        StorePixel(lockRect_.X + x, lockRect_.Y + y, Color(a, p[2], p[1], p[0]).GetValue());
      }
  }
  // Comes after the copy, and from here on a Scan0 that pointed into the buffer must no longer be
  // used.
  lockBuffer_.clear();
  locked_ = false;
  return status_ = Ok;
}

}  // namespace Gdiplus
