// Text, transfers and pages on device contexts: what a printer context records of its pages.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/FontFiles.h"
#include "imaging/GdiObjects.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

// The em size in pixels of a logical font: a negative height is the em height, a positive one
// the cell height (ascent and descent); 0 asks for the default cell of 16 units.
double EmPixelsOf(const LOGFONTW& font, const imaging::FontMetrics& metrics) {
  // A negative height is the em size itself: -40 gives 40 pixels, whatever the font's metrics.
  if (font.lfHeight < 0) return -static_cast<double>(font.lfHeight);
  const double cell = font.lfHeight ? font.lfHeight : 16;
  const double units = metrics.ascent + metrics.descent;
  // The cell covers ascent plus descent, which is usually more than the em: a cell of 16 with 2288
  // units and an em of 2048 gives 16 * 2048 / 2288, about 14.3 pixels. Without usable metrics the
  // cell height serves as the em.
  return units > 0 ? cell * metrics.unitsPerEm / units : cell;
}

std::u16string FaceOf(const LOGFONTW& font) {
  // The length is bounded by the array, so a name that fills it without a terminator is not read
  // past its end.
  return std::u16string(font.lfFaceName, wcsnlen(font.lfFaceName, LF_FACESIZE));
}

}  // namespace

namespace imaging {

bool MeasureFace(std::u16string_view face, bool bold, bool italic, double emPixels, FaceMetrics& metrics) {
  FontChoice choice;
  FontMetrics design;
  // On failure the caller's metrics are left untouched.
  if (!FindFontFile(face, bold, italic, choice) || !ReadFontMetrics(choice.file, design)) return false;
  // Design units become pixels by em size over units per em: an ascent of 1854 in a 2048 em at 100
  // pixels is about 90.5.
  const double scale = emPixels / design.unitsPerEm;
  metrics.ascent = design.ascent * scale;
  metrics.descent = design.descent * scale;
  metrics.lineSpacing = (design.ascent + design.descent + design.lineGap) * scale;
  return true;
}

double MeasureAdvance(std::u16string_view face, bool bold, bool italic, double emPixels, std::u16string_view text) {
  FontChoice choice;
  // A face without a file measures 0, the same as empty text. The width comes from the file's own
  // advances, so a simulated bold adds nothing to it.
  if (!FindFontFile(face, bold, italic, choice)) return 0;
  return TextAdvance(choice.file, emPixels, text);
}

bool RecordText(HDC dc, double x, double top, std::u16string_view face, double emPixels, bool bold, bool italic,
                COLORREF color, std::u16string_view text) {
  if (!dc || !dc->printer) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  PrinterContext& printer = *dc->printer;
  if (!printer.inPage) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  FontChoice choice;
  FontMetrics metrics;
  // The font lookup takes the font lock while GdiLock is held. Code running under the font lock
  // must therefore not wait for GdiLock, or the two could deadlock.
  if (!FindFontFile(face, bold, italic, choice) || !ReadFontMetrics(choice.file, metrics)) {
    printer.failed = true;  // the page would miss its text
    return imaging::FailGdi(ERROR_FILE_NOT_FOUND);
  }
  PrintedText run;
  run.x = x;
  // Callers give the top of the text, while the page stores its baseline: top 100, ascent 1854 of
  // 2048 and an em of 50 give 100 + 45.3 = 145.3.
  run.baseline = top + metrics.ascent * emPixels / metrics.unitsPerEm;
  run.emPixels = emPixels;
  run.fontFile = choice.file;
  run.simulateBold = choice.simulateBold;
  run.simulateItalic = choice.simulateItalic;
  // Keeps the three colour bytes and drops the top byte of the COLORREF.
  run.color = color & 0xFFFFFF;
  run.text = std::u16string(text);
  // StartPage adds the page before it sets inPage, so the last page exists here and is the open
  // one.
  printer.pages.back().items.emplace_back(std::move(run));
  return true;
}

}  // namespace imaging

int GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  if (!dc) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  if (!dc->printer) {
    // The screen and memory contexts: a 96 DPI display the size of the selected bitmap.
    switch (index) {
      case LOGPIXELSX:
      case LOGPIXELSY: return 96;
      // A context without a bitmap, such as one from GetDC, reports 0 for its width and height.
      case HORZRES: return dc->selected ? dc->selected->width : 0;
      case VERTRES: return dc->selected ? dc->selected->height : 0;
      default: return 0;
    }
  }
  const imaging::PrinterContext& p = *dc->printer;
  switch (index) {
    case HORZRES:
    // The physical and the printable size are the same, so the context reports no margins.
    case PHYSICALWIDTH: return p.width;
    case VERTRES:
    case PHYSICALHEIGHT: return p.height;
    case LOGPIXELSX: return p.dpiX;
    case LOGPIXELSY: return p.dpiY;
    default: return 0;
  }
}

int StartPage(HDC hdc) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  if (!dc || !dc->printer) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  imaging::PrinterContext& p = *dc->printer;
  // Pages do not nest: a document must be running and the page before must have been ended.
  if (!p.inDocument || p.inPage) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  p.pages.emplace_back();
  p.inPage = true;
  return 1;
}

int EndPage(HDC hdc) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  if (!dc || !dc->printer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  imaging::PrinterContext& p = *dc->printer;
  if (!p.inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Closes the page for recording but keeps it in the list. Until the next StartPage, text and
  // images are refused.
  p.inPage = false;
  return 1;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    // Failure has its own value because 0 is a valid colour, black.
    return CLR_INVALID;
  }
  const COLORREF previous = dc->textColor;
  // Each recorded run stores its own colour, so a change affects later text and not what is
  // already on the page.
  dc->textColor = color;
  return previous;
}

int SetBkMode(HDC hdc, int mode) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  if (!dc) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  // Both accepted modes are nonzero, so a return of 0 can mean nothing but failure.
  if (mode != TRANSPARENT && mode != OPAQUE) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  const int previous = dc->backgroundMode;
  dc->backgroundMode = mode;
  return previous;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  // Text is recorded and not rasterised, so screen and memory contexts are refused.
  if (!dc || !dc->printer) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  if (c < 0 || (c > 0 && !lpString)) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  HFONT font = imaging::LiveFont(dc->font);
  if (!font) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  const LOGFONTW& logFont = font->logFont;
  const std::u16string face = FaceOf(logFont);
  // Weights are reduced to two: 700 counts as bold, 500 as regular.
  const bool bold = logFont.lfWeight >= 600;
  const bool italic = logFont.lfItalic != 0;
  imaging::FontChoice choice;
  imaging::FontMetrics metrics;
  // The metrics are needed before recording, because a positive font height turns into an em size
  // by way of them. RecordText then looks up the same face again for the baseline.
  if (!imaging::FindFontFile(face, bold, italic, choice) || !imaging::ReadFontMetrics(choice.file, metrics)) {
    // Outside a page no text is lost, so the document stays good and the call alone fails.
    if (dc->printer->inPage) dc->printer->failed = true;
    return imaging::FailGdi(ERROR_FILE_NOT_FOUND);
  }
  return imaging::RecordText(dc, x, y, face, EmPixelsOf(logFont, metrics), bold, italic, dc->textColor,
                             std::u16string_view(lpString ? lpString : u"", static_cast<std::size_t>(c)));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  // Cleared first, so that a failure below leaves the caller with null instead of an old pointer.
  if (ppvBits) *ppvBits = nullptr;
  if (hdc && !imaging::LiveContext(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!pbmi || usage != DIB_RGB_COLORS || hSection) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  // Just top-down 32-bit bitmaps are taken, because that is how a bitmap is stored here and the
  // caller gets its memory directly. The lowest LONG is refused since its negation would overflow.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      h.biHeight >= 0 || h.biHeight == std::numeric_limits<LONG>::min()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP b = imaging::NewBitmap(h.biWidth, -h.biHeight);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The pointer leads into the bitmap's own vector: it is valid until the bitmap is deleted, and
  // the vector must not be resized meanwhile.
  if (ppvBits) *ppvBits = b->pixels.data();
  return b;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  HDC src = imaging::LiveContext(hdcSrc);
  // The source must be a memory context, as others hold no pixels to read.
  if (!dc || !src || !src->memory || !src->selected) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  if (rop != SRCCOPY || cx < 0 || cy < 0) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
  const HBITMAP__& from = *src->selected;
  // The source rectangle, clipped to the source bitmap.
  const LONG left = std::max(0, x1), top = std::max(0, y1);
  const LONG right = std::min<LONG>(from.width, static_cast<LONG>(x1) + cx);
  const LONG bottom = std::min<LONG>(from.height, static_cast<LONG>(y1) + cy);
  // Nothing of the source is left after clipping. This counts as success, even on a printer
  // context with no open page.
  if (right <= left || bottom <= top) return TRUE;
  const LONG w = right - left, h = bottom - top;
  // The target moves by what was clipped off the left and top: x 20, x1 -3 and cx 10 leave 7
  // columns that start at 23.
  const LONG dx = x + (left - x1), dy = y + (top - y1);
  if (dc->printer) {
    imaging::PrinterContext& p = *dc->printer;
    if (!p.inPage) return imaging::FailGdi(ERROR_INVALID_PARAMETER);
    imaging::PrintedImage image;
    image.x = dx;
    image.y = dy;
    image.width = w;
    image.height = h;
    // The page gets its own copy of the clipped rectangle, packed without gaps, so the source may
    // change or be deleted before the document is written.
    image.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (LONG row = 0; row < h; ++row)
      std::memcpy(&image.pixels[static_cast<std::size_t>(row) * w * 4],
                  &from.pixels[(static_cast<std::size_t>(top + row) * from.width + left) * 4],
                  static_cast<std::size_t>(w) * 4);
    p.pages.back().items.emplace_back(std::move(image));
    return TRUE;
  }
  // The stock bitmap is shared between contexts and is not drawn on; a target needs a bitmap of
  // its own.
  if (!dc->memory || !dc->selected || dc->selected->stock) return imaging::FailGdi(ERROR_INVALID_HANDLE);
  HBITMAP__& to = *dc->selected;
  const std::vector<BYTE> copy = from.pixels;  // a copy within one bitmap reads it as it was
  for (LONG row = 0; row < h; ++row) {
    const LONG ty = dy + row;
    // The source was clipped above, the target is clipped here: rows and columns outside it are
    // skipped, so the index below stays within its pixels.
    if (ty < 0 || ty >= to.height) continue;
    for (LONG col = 0; col < w; ++col) {
      const LONG tx = dx + col;
      if (tx < 0 || tx >= to.width) continue;
      std::memcpy(&to.pixels[(static_cast<std::size_t>(ty) * to.width + tx) * 4],
                  &copy[(static_cast<std::size_t>(top + row) * from.width + left + col) * 4], 4);
    }
  }
  return TRUE;
}
