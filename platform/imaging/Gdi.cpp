/*
 * Keeps the table of live GDI objects and carries out the calls that create, select, delete and
 * copy them. A handle is the address of its object, and it is looked up in the table before
 * anything behind it is read. The exported calls take GdiLock once and then use the imaging
 * helpers, which expect it to be held already. Bitmaps and contexts point at each other while
 * selected, and those links decide what may be deleted. Pixels enter and leave through the DIB
 * transfers, and through a reader that the window layer calls.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "imaging/FontFiles.h"
#include "imaging/GdiObjects.h"
#include "imaging/ImageLimits.h"
#include "trace/Trace.h"
#include "ui/Window.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// Handles are untyped pointers, so the kind stored beside the address decides which cast is valid.
enum class Kind { Bitmap, Context, Font };

// Larger bitmaps are refused.
constexpr long long kMaxPixels = imaging::kMaxImagePixels;

// Looking up an address does not dereference it, so a handle of a deleted object can be tested.
// The map has no lock of its own: GdiLock must be held around each use.
std::map<const void*, Kind>& Registry() {
  static auto* registry = new std::map<const void*, Kind>();
  return *registry;
}

// The one-pixel bitmap a new memory context starts with; never deleted.
HBITMAP StockBitmap() {
  // Made and registered on first use, so the first call needs the lock as well. Contexts share
  // this bitmap, which is why its selectedInto is never set.
  static HBITMAP stock = [] {
    auto* b = new HBITMAP__();
    b->width = b->height = 1;
    b->pixels.assign(4, 0);
    b->stock = true;
    Registry()[b] = Kind::Bitmap;
    return b;
  }();
  return stock;
}

// The stock fixed-pitch font; never deleted.
HFONT StockFixedFont() {
  static HFONT stock = [] {
    auto* f = new HFONT__();
    f->logFont.lfHeight = 16;
    f->logFont.lfWeight = FW_NORMAL;
    const std::u16string face = u"Courier New";
    // The copy brings no terminator; the name ends properly because logFont starts out zeroed.
    std::copy(face.begin(), face.end(), f->logFont.lfFaceName);
    f->stock = true;
    Registry()[f] = Kind::Font;
    return f;
  }();
  return stock;
}

void DestroyContext(HDC dc) {
  if (dc->printer && dc->printer->inDocument) {
    TRACE_ERROR("DeleteDC: the document \"%s\" was never ended; it is dropped",
                win32::Utf16ToUtf8(dc->printer->documentName).c_str());
  }
  // The bitmap outlives the context. Without clearing the link, DeleteObject would go on refusing
  // it and the link would point at freed memory.
  if (dc->selected && !dc->selected->stock) dc->selected->selectedInto = nullptr;
  Registry().erase(dc);
  delete dc;
}

// Checks a transfer header and gives the bytes per pixel and per scan line of the buffer.
bool TransferLayout(const BITMAPINFOHEADER& h, const HBITMAP__& bitmap, int& bytesPerPixel, size_t& stride) {
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB) return false;
  if (h.biBitCount != 24 && h.biBitCount != 32) return false;
  // The buffer must be as wide as the bitmap, as nothing is scaled. Of the height, just the sign
  // matters here, for the row order.
  if (h.biWidth != bitmap.width || h.biHeight == 0) return false;
  bytesPerPixel = h.biBitCount / 8;
  // Scan lines are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes and take 16,
  // at 32 bits they take 20.
  stride = (static_cast<size_t>(h.biWidth) * bytesPerPixel + 3) & ~size_t{3};
  return true;
}

// The bitmap row that a buffer scan line stands for.
LONG RowOf(const BITMAPINFOHEADER& h, const HBITMAP__& bitmap, UINT line) {
  return h.biHeight > 0 ? bitmap.height - 1 - static_cast<LONG>(line) : static_cast<LONG>(line);
}

UINT LinesToCopy(const HBITMAP__& bitmap, UINT start, UINT lines) {
  // This test keeps the subtraction below from wrapping around. For 10 rows, start 8 and 5 lines
  // asked, 2 are copied.
  if (start >= static_cast<UINT>(bitmap.height)) return 0;
  return std::min<UINT>(lines, static_cast<UINT>(bitmap.height) - start);
}

// The window layer's picture controls keep the pixels of the bitmaps they are given: the bitmaps
// of this module's table are read here, while the module is loaded.
bool ReadBitmapPixels(HANDLE image, UINT type, int& width, int& height, std::vector<BYTE>& pixels);

// The destructor takes the reader back, so that the window layer does not keep a pointer to a
// function of an unloaded module.
struct BitmapReaderRegistration {
  BitmapReaderRegistration() { ui::AddImagePixelReader(ReadBitmapPixels); }
  ~BitmapReaderRegistration() { ui::RemoveImagePixelReader(ReadBitmapPixels); }
} g_bitmapReader;

}  // namespace

namespace imaging {

// Not recursive: code that holds it must not call the exported GDI functions or
// LiveGdiObjectCount, which lock it themselves.
std::mutex& GdiLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

HBITMAP LiveBitmap(HGDIOBJ handle) {
  auto it = Registry().find(handle);
  return it != Registry().end() && it->second == Kind::Bitmap ? static_cast<HBITMAP>(handle) : nullptr;
}

HDC LiveContext(HDC handle) {
  auto it = Registry().find(handle);
  return it != Registry().end() && it->second == Kind::Context ? handle : nullptr;
}

// A memory context has a bitmap from the start, so SelectObject has one to return; other contexts
// start with none. The font is never null.
HDC NewContext(bool memory) {
  auto* dc = new HDC__();
  dc->memory = memory;
  if (memory) {
    dc->selected = StockBitmap();
  }
  dc->font = StockFixedFont();
  Registry()[dc] = Kind::Context;
  return dc;
}

HFONT LiveFont(HGDIOBJ handle) {
  // Puts the stock font into the table before the search, if nothing has yet asked for it.
  StockFixedFont();
  auto it = Registry().find(handle);
  return it != Registry().end() && it->second == Kind::Font ? static_cast<HFONT>(handle) : nullptr;
}

HBITMAP NewBitmap(LONG width, LONG height) {
  // The product is formed in 64 bits, since two valid LONG sizes can overflow 32.
  if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxPixels) return nullptr;
  auto* b = new HBITMAP__();
  b->width = width;
  b->height = height;
  b->pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  Registry()[b] = Kind::Bitmap;
  return b;
}

int LiveGdiObjectCount() {
  std::lock_guard<std::mutex> guard(GdiLock());
  // Creating both stock objects first makes the 2 taken off below correct even when nothing has
  // used them yet.
  StockBitmap();
  StockFixedFont();
  return static_cast<int>(Registry().size()) - 2;
}

}  // namespace imaging

// Gives a context for the screen as a whole; a window handle is refused. It is given back with
// ReleaseDC, as DeleteDC turns it down.
HDC GetDC(HWND hWnd) {
  if (hWnd) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  return imaging::NewContext(false);
}

int ReleaseDC(HWND, HDC hDC) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hDC);
  // Memory contexts belong to DeleteDC and get 0 here, with no last error set.
  if (!dc || dc->memory) return 0;
  DestroyContext(dc);
  return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  // The given context is merely checked; the new one does not depend on it, and null is accepted.
  if (hdc && !imaging::LiveContext(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return imaging::NewContext(true);
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  if (!dc || (!dc->memory && !dc->printer)) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  DestroyContext(dc);
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  // Null is no live context, so a context is required here, although the bitmap is 32-bit whatever
  // the context is.
  if (!imaging::LiveContext(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HBITMAP b = imaging::NewBitmap(cx, cy);
  if (!b) SetLastError(ERROR_INVALID_PARAMETER);
  return b;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  // Fonts go into any live context, with no link back from the font. Bitmaps, below, go into
  // memory contexts alone.
  if (HFONT font = imaging::LiveFont(h); dc && font) {
    HFONT previous = dc->font;
    dc->font = font;
    return previous;
  }
  HBITMAP b = imaging::LiveBitmap(h);
  if (!dc || !dc->memory || !b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (b == dc->selected) return b;
  // A bitmap can be in one context at a time; the stock bitmap is exempt because contexts share
  // it.
  if (!b->stock && b->selectedInto) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP previous = dc->selected;
  // The old bitmap is released before the new link is set, so it can be deleted or selected
  // elsewhere at once.
  if (previous && !previous->stock) previous->selectedInto = nullptr;
  dc->selected = b;
  if (!b->stock) b->selectedInto = dc;
  return previous;
}

BOOL DeleteObject(HGDIOBJ ho) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  if (HFONT font = imaging::LiveFont(ho)) {
    // Deleting a stock object reports success and leaves it in place.
    if (font->stock) return TRUE;
    // A font still selected into a context is not deleted, as a selected bitmap is not.
    for (const auto& [object, kind] : Registry())
      if (kind == Kind::Context && static_cast<const HDC__*>(object)->font == font) return FALSE;
    Registry().erase(font);
    delete font;
    return TRUE;
  }
  HBITMAP b = imaging::LiveBitmap(ho);
  if (!b) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  if (b->stock) return TRUE;
  // Refused without a last error; the caller must first select another bitmap into that context.
  if (b->selectedInto) return FALSE;
  Registry().erase(b);
  delete b;
  return TRUE;
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HBITMAP b = imaging::LiveBitmap(h);
  if (!b) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  // Without a buffer the call returns the size that one needs.
  if (!pv) return sizeof(BITMAP);
  if (c < static_cast<int>(sizeof(BITMAP))) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  BITMAP bm{0, b->width, b->height, b->width * 4, 1, 32, nullptr};
  std::memcpy(pv, &bm, sizeof bm);
  return sizeof(BITMAP);
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HBITMAP b = imaging::LiveBitmap(hbm);
  if (!imaging::LiveContext(hdc) || !b || !lpbmi) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  if (usage != DIB_RGB_COLORS) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  if (!lpvBits) {
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
    // A bit count of 0 asks for the header to be filled in. The height given is positive, so
    // reusing the header for a transfer yields bottom-up rows.
    if (h.biBitCount == 0) {
      h.biWidth = b->width;
      h.biHeight = b->height;
      h.biPlanes = 1;
      h.biBitCount = 32;
      h.biCompression = BI_RGB;
      h.biSizeImage = static_cast<DWORD>(b->width) * b->height * 4;
    }
    return 1;
  }
  int bpp = 0;
  size_t stride = 0;
  if (!TransferLayout(h, *b, bpp, stride)) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  const UINT lines = LinesToCopy(*b, start, cLines);
  auto* out = static_cast<BYTE*>(lpvBits);
  for (UINT line = 0; line < lines; ++line) {
    // The line number counts from `start` in the bitmap but from 0 in the buffer, so the buffer
    // holds just the lines asked for.
    const BYTE* src = &b->pixels[static_cast<size_t>(RowOf(h, *b, start + line)) * b->width * 4];
    BYTE* dst = out + line * stride;
    for (LONG x = 0; x < b->width; ++x) std::memcpy(dst + x * bpp, src + x * 4, bpp);
    // The padding is cleared so that no stale bytes stay in the caller's buffer: 1 byte per line
    // for 5 pixels at 24 bits.
    std::memset(dst + static_cast<size_t>(b->width) * bpp, 0, stride - static_cast<size_t>(b->width) * bpp);
  }
  return static_cast<int>(lines);
}

int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HBITMAP b = imaging::LiveBitmap(hbm);
  // The stock bitmap is not writable, since a change would show in the contexts that share it.
  if (!imaging::LiveContext(hdc) || !b || b->stock || !lpbmi || !lpBits) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  if (ColorUse != DIB_RGB_COLORS) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  const BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  int bpp = 0;
  size_t stride = 0;
  if (!TransferLayout(h, *b, bpp, stride)) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  const UINT lines = LinesToCopy(*b, start, cLines);
  const auto* in = static_cast<const BYTE*>(lpBits);
  for (UINT line = 0; line < lines; ++line) {
    BYTE* dst = &b->pixels[static_cast<size_t>(RowOf(h, *b, start + line)) * b->width * 4];
    const BYTE* src = in + line * stride;
    for (LONG x = 0; x < b->width; ++x) {
      std::memcpy(dst + x * 4, src + x * bpp, 3);
      // A 24-bit source has no fourth byte, so 0 is stored; from a 32-bit source the byte is kept
      // and GetDIBits can return it.
      dst[x * 4 + 3] = bpp == 4 ? src[x * bpp + 3] : 0;
    }
  }
  return static_cast<int>(lines);
}

namespace {

bool ReadBitmapPixels(HANDLE image, UINT type, int& width, int& height, std::vector<BYTE>& pixels) {
  if (type != IMAGE_BITMAP) return false;
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HBITMAP bitmap = imaging::LiveBitmap(image);
  if (!bitmap) return false;
  width = bitmap->width;
  height = bitmap->height;
  // The caller gets its own copy, taken under the lock, so the bitmap may change or be deleted
  // afterwards.
  pixels = bitmap->pixels;
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;  // the unused byte: opaque
  return true;
}

}  // namespace

HGDIOBJ GetStockObject(int i) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  if (i == SYSTEM_FIXED_FONT) return StockFixedFont();
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
  if (!lplf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  auto* font = new HFONT__();
  // The face is not looked up here; one without a font file comes to light when text is drawn with
  // it.
  font->logFont = *lplf;
  font->logFont.lfFaceName[LF_FACESIZE - 1] = 0;  // a face name that fills the array ends there
  Registry()[font] = Kind::Font;
  return font;
}
