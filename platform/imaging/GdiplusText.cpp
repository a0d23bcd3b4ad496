// GDI+ text on printer contexts: fonts by face and size, solid brushes, strings drawn from a point
// and measured, the graphics state's text rendering hint and page unit.
#include <algorithm>

#include "imaging/FontFiles.h"
#include "imaging/GdiObjects.h"
#include "imaging/GdiplusPixels.h"
#include "win32/WideString.h"

namespace Gdiplus {
namespace {

// A negative length means the string ends at its zero character. The view points into the caller's
// string, which has to outlive it and the lines cut from it.
std::u16string_view TextOf(const WCHAR* string, INT length) {
  if (!string) return {};
  return length < 0 ? std::u16string_view(string, wcslen(string)) : std::u16string_view(string, length);
}

// The lines of a string ("\r\n" and "\n" end a line).
std::vector<std::u16string_view> LinesOf(std::u16string_view text) {
  // There is one line more than there are "\n" characters: an empty text gives one empty line, and
  // "a\r\nb\n" gives "a", "b" and an empty line.
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(u'\n', start);
    std::u16string_view line = text.substr(start, end == std::u16string_view::npos ? text.size() - start : end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::u16string_view::npos) return lines;
    start = end + 1;
  }
}

bool Bold(INT style) { return (style & FontStyleBold) != 0; }
bool Italic(INT style) { return (style & FontStyleItalic) != 0; }

}  // namespace

FontFamily::FontFamily(const WCHAR* name) {
  if (!Running()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  if (!name || !*name) {
    status_ = InvalidParameter;
    return;
  }
  name_ = name;
  // Only the outcome of the search counts here; the choice itself is dropped, and FontOnDevice
  // later works from the face name.
  imaging::FontChoice choice;
  if (!imaging::FindFontFile(name_, false, false, choice)) status_ = FontFamilyNotFound;
}

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit) : size_(emSize), style_(style), unit_(unit) {
  if (!Running()) {
    status_ = GdiplusNotInitialized;
  } else if (!family || family->GetLastStatus() != Ok) {
    // A family that failed passes its own status on, so the font tells why the name was refused.
    status_ = family ? family->GetLastStatus() : InvalidParameter;
  } else if (!(emSize > 0) || (unit != UnitPoint && unit != UnitPixel)) {
    // Written as a negation so that a NaN size is refused along with zero and negative ones.
    status_ = InvalidParameter;
  } else {
    face_ = family->Name();
  }
}

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit) : size_(emSize), style_(style), unit_(unit) {
  // The temporary family brings the name checks along: a null or empty name reaches this font's
  // status as InvalidParameter, an unknown one as FontFamilyNotFound.
  const FontFamily family(familyName);
  *this = Font(&family, emSize, style, unit);
}

Status SolidBrush::GetColor(Color* color) const {
  if (!color) return InvalidParameter;
  *color = color_;
  return Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint newMode) {
  if (status_ != Ok) return status_;
  if (newMode < TextRenderingHintSystemDefault || newMode > TextRenderingHintClearTypeGridFit) return InvalidParameter;
  state_.hint = newMode;
  return Ok;
}

Status Graphics::SetPageUnit(Unit unit) {
  if (status_ != Ok) return status_;
  // World units are an invalid argument for a page, while the other units besides pixels are valid
  // but not supported, hence the two statuses.
  if (unit == UnitWorld) return InvalidParameter;
  if (unit != UnitPixel) return NotImplemented;
  state_.unit = unit;
  return Ok;
}

GraphicsState Graphics::Save() {
  saved_.push_back(state_);
  // The handle is the depth of the stack after the push, so it starts at 1 and 0 can never name a
  // saved state.
  return static_cast<GraphicsState>(saved_.size());
}

Status Graphics::Restore(GraphicsState state) {
  if (state == 0 || state > saved_.size()) return InvalidParameter;
  state_ = saved_[state - 1];
  // Drops the restored state and those saved after it. With three saved, Restore(2) brings back
  // the second and leaves one, so the handles 2 and 3 no longer work.
  saved_.resize(state - 1);
  return Ok;
}

// The checks and measurements that DrawString and MeasureString share. It takes the GDI lock
// itself, and a std::mutex cannot be locked twice by one thread, so callers must not hold that
// lock yet.
Status Graphics::FontOnDevice(const Font* font, double& emPixels, double& lineSpacing) const {
  if (status_ != Ok) return status_;
  if (!font) return InvalidParameter;
  if (font->GetLastStatus() != Ok) return font->GetLastStatus();
  {
    std::lock_guard<std::mutex> guard(imaging::GdiLock());
    HDC dc = imaging::LiveContext(hdc_);
    if (!dc || !dc->printer) return NotImplemented;
    // A point is 1/72 inch: 12 points on a 600 dpi printer are 12 * 600 / 72 = 100 pixels. Sizes
    // in pixels pass unchanged.
    emPixels = font->unit_ == UnitPixel ? font->size_ : font->size_ * dc->printer->dpiY / 72.0;
  }
  imaging::FaceMetrics metrics;
  if (!imaging::MeasureFace(font->face_, Bold(font->style_), Italic(font->style_), emPixels, metrics))
    return FontFamilyNotFound;
  lineSpacing = metrics.lineSpacing;
  return Ok;
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                            const Brush* brush) {
  return DrawString(string, length, font, origin, nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                            const StringFormat*, const Brush* brush) {
  // A null brush and a brush of another class both come out of the cast as null.
  const auto* solid = dynamic_cast<const SolidBrush*>(brush);
  if (!string || !solid) return InvalidParameter;
  double em = 0, lineSpacing = 0;
  if (Status s = FontOnDevice(font, em, lineSpacing); s != Ok) return s;
  const Color color = solid->color_;
  // A COLORREF has no alpha, so only the brush's red, green and blue reach the recorded text.
  const COLORREF ref = RGB(color.GetR(), color.GetG(), color.GetB());
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  // The context is looked up again because the lock was free since FontOnDevice returned, and the
  // context may have been deleted meanwhile.
  HDC dc = imaging::LiveContext(hdc_);
  if (!dc || !dc->printer) return InvalidParameter;
  double top = origin.Y;
  for (std::u16string_view line : LinesOf(TextOf(string, length))) {
    // An empty line records nothing but still moves the next one down. When a line fails, the ones
    // before it have already been recorded.
    if (!line.empty() &&
        !imaging::RecordText(dc, origin.X, top, font->face_, em, Bold(font->style_), Italic(font->style_), ref, line))
      return Win32Error;
    top += lineSpacing;
  }
  return Ok;
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                               RectF* boundingBox) const {
  if (!string || !boundingBox) return InvalidParameter;
  double em = 0, lineSpacing = 0;
  if (Status s = FontOnDevice(font, em, lineSpacing); s != Ok) return s;
  // The box is as wide as the widest line and as high as all lines together. Of layoutRect only
  // the corner is used: its width wraps nothing and its height cuts nothing off.
  double width = 0;
  const std::vector<std::u16string_view> lines = LinesOf(TextOf(string, length));
  for (std::u16string_view line : lines)
    width = std::max(width, imaging::MeasureAdvance(font->face_, Bold(font->style_), Italic(font->style_), em, line));
  *boundingBox = RectF(layoutRect.X, layoutRect.Y, static_cast<REAL>(width),
                       static_cast<REAL>(lineSpacing * static_cast<double>(lines.size())));
  return Ok;
}

Status Graphics::GetVisibleClipBounds(RectF* rect) const {
  if (status_ != Ok) return status_;
  if (!rect) return InvalidParameter;
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc_);
  // The first surface found decides: the printer page, then the bitmap selected into the context,
  // then the image drawn on.
  if (dc && dc->printer) {
    *rect = RectF(0, 0, static_cast<REAL>(dc->printer->width), static_cast<REAL>(dc->printer->height));
  } else if (dc && dc->selected) {
    *rect = RectF(0, 0, static_cast<REAL>(dc->selected->width), static_cast<REAL>(dc->selected->height));
  } else if (image_) {
    *rect = RectF(0, 0, static_cast<REAL>(image_->GetWidth()), static_cast<REAL>(image_->GetHeight()));
  } else {
    return InvalidParameter;
  }
  return Ok;
}

}  // namespace Gdiplus
