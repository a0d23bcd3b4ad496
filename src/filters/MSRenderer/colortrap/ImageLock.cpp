/*
 * Gives the trap engine direct access to the pixels of a GDI+ bitmap and turns bitmaps into PNG
 * bytes or files. The constructor picks the pixel functions by format, LockBits obtains the memory
 * and computes the offsets, and after that rows can be walked and pixels set. A lock can be held
 * just once: after Unlock, or a rotation, the object serves for encoding alone. PNG output to
 * memory passes through BitmapPngBytes.
 */
#include "filters/MSRenderer/colortrap/ImageLock.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "com/Stream.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/WideText.h"

namespace {

constexpr std::size_t kMaxListeners = 3;

// GDI+ stores the channels in memory as blue, green, red, alpha, while Color takes alpha, red,
// green, blue.
Gdiplus::Color Read32(const BYTE* p) { return Gdiplus::Color(p[3], p[2], p[1], p[0]); }
Gdiplus::Color Read24(const BYTE* p) { return Gdiplus::Color(255, p[2], p[1], p[0]); }
void Write32(BYTE* p, Gdiplus::Color c) { p[0] = c.GetB(), p[1] = c.GetG(), p[2] = c.GetR(), p[3] = c.GetA(); }
void Write24(BYTE* p, Gdiplus::Color c) { p[0] = c.GetB(), p[1] = c.GetG(), p[2] = c.GetR(); }

// A GDI+ pixel format holds its bits per pixel in bits 8 to 15: 0x21808, 24-bit RGB, gives 0x18 =
// 24.
UINT BitsPerPixel(Gdiplus::PixelFormat format) { return (static_cast<UINT>(format) >> 8) & 0xFF; }

}  // namespace

ImageLock::ImageLock(std::shared_ptr<Gdiplus::Bitmap> bitmap_, Gdiplus::ImageLockMode mode_, bool lockNow)
    : bitmap(std::move(bitmap_)), mode(mode_) {
  width = bitmap->GetWidth();
  height = bitmap->GetHeight();
  format = bitmap->GetPixelFormat();
  // An 8-bit format gives 1 here, so the column offsets advance by single bytes, as SetByte needs.
  // Its reader and writer are still the 24-bit ones, which touch three bytes.
  bytesPerPixel = BitsPerPixel(format) / 8;
  rowBytes = width * bytesPerPixel;
  if (bytesPerPixel == 4) {
    reader = Read32;
    writer = Write32;
  } else {
    reader = Read24;
    writer = Write24;
  }
  if (lockNow) LockBits();
}

ImageLock::~ImageLock() { Unlock(); }

void ImageLock::LockBits() {
  // An ended lock is not taken again, even if it never held any bits.
  if (locked || ended) return;
  if (width == 0 || height == 0) return;
  const Gdiplus::Rect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  if (bitmap->LockBits(&whole, mode, format, &data) != Gdiplus::Ok)
    throw std::runtime_error("The image bits cannot be locked.");
  scan0 = static_cast<BYTE*>(data.Scan0);
  locked = true;
  rowOffsets.resize(height);
  // The offsets are signed because GDI+ reports a negative stride for bitmaps stored bottom-up;
  // `scan0` then points to the top row at the highest address.
  for (UINT row = 0; row < height; ++row) rowOffsets[row] = static_cast<INT>(row) * data.Stride;
  columnOffsets.resize(width);
  for (UINT column = 0; column < width; ++column) columnOffsets[column] = static_cast<INT>(column * bytesPerPixel);
}

void ImageLock::Unlock() {
  if (ended) return;
  // `scan0` and the offsets keep their old values, so no pixel access may follow.
  ended = true;
  if (locked) {
    bitmap->UnlockBits(&data);
    locked = false;
  }
}

void ImageLock::AddRowListener(const PixelListener& listener) {
  if (listeners.size() >= kMaxListeners) throw std::runtime_error("Listener count over capacity.");
  listeners.push_back(listener);
}

void ImageLock::ProcessRow(int row) {
  const BYTE* line = scan0 + rowOffsets[row];
  int column = 0;
  // `rowBytes` leaves out the padding at the end of a scan line, so listeners see just real
  // pixels. The bits must be locked, and `row` is not checked.
  for (UINT offset = 0; offset < rowBytes; offset += bytesPerPixel, ++column) {
    const Gdiplus::Color color = reader(line + offset);
    for (const PixelListener& listener : listeners) listener(color, row, column);
  }
}

void ImageLock::SavePngToStream(IStream* stream) {
  bitmap->Save(stream, &Gdiplus::CLSID_GdiplusPngEncoder, nullptr);
  if (stream) stream->Release();
}

void ImageLock::SavePngToFile(const std::u16string& path) {
  // Encoding comes before the file is opened, so a failed encoding neither creates a file nor
  // empties an existing one.
  std::vector<BYTE> png =
      BitmapPngBytes([this](IStream* stream) { bitmap->Save(stream, &Gdiplus::CLSID_GdiplusPngEncoder, nullptr); });
  if (png.empty()) throw std::runtime_error("The image cannot be encoded as PNG.");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("The PNG file cannot be created: " + win32::Utf16ToUtf8(path));
  DWORD written = 0;
  const BOOL ok = WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
  CloseHandle(file);
  // A write that succeeds but stores fewer bytes than asked counts as a failure too.
  if (!ok || written != png.size())
    throw std::runtime_error("The PNG file cannot be written: " + win32::Utf16ToUtf8(path));
}

std::vector<BYTE> ImageLock::RotateFlipToPng(Gdiplus::RotateFlipType type) {
  // The bitmap turns under the lock's offsets: the lock ends first.
  Unlock();
  bitmap->RotateFlip(type);
  return BitmapPngBytes([this](IStream* stream) { bitmap->Save(stream, &Gdiplus::CLSID_GdiplusPngEncoder, nullptr); });
}

std::vector<BYTE> BitmapPngBytes(const std::function<void(IStream*)>& save) {
  IStream* stream = nullptr;
  // TRUE ties the memory to the stream, so the final Release frees it.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return {};
  save(stream);
  std::vector<BYTE> bytes;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  // A move by zero reports the current position, which after encoding stands for the number of
  // bytes written. `save` must therefore leave the position at the end of its output.
  if (SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) {
    ULONGLONG count = position.QuadPart;
    // Read takes its count as a ULONG, so a larger size is capped instead of wrapping.
    if (count > std::numeric_limits<ULONG>::max()) count = std::numeric_limits<ULONG>::max();
    if (count > 0 && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) {
      bytes.resize(static_cast<std::size_t>(count));
      ULONG read = 0;
      if (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(count), &read))) read = 0;
      // Cuts the buffer to what was actually read; a failed read leaves it empty.
      bytes.resize(read);
    }
  }
  stream->Release();
  return bytes;
}
