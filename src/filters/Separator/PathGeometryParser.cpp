/*
 * Pulls comma-separated number pairs out of path data and decides whether exactly four of them
 * outline a thin bar. The constructor hands the pairs to IsThinBar and stores the corners only
 * after that test, so each early return leaves them zero and isBar false. FormatBarRectangle then
 * works on those corners and therefore needs a recognised bar.
 */
#include "PathGeometryParser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <vector>

#include "win32/Format.h"
#include "win32/WideText.h"

namespace {

// One coordinate of a pair: leading spaces skipped, trailing spaces ignored; nothing for a value
// beyond the float range.
bool ToFloat(const std::string& text, float& value) {
  // strtof does not clear errno, so an ERANGE left from earlier would reject a good number.
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (end == text.c_str() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

PathGeometryParser::PathGeometryParser(std::u16string_view data, float t) : thickness(t) {
  std::string text = win32::Utf16ToUtf8(std::u16string(data));
  const std::size_t fillRule = text.find("F0");
  if (fillRule != std::string::npos) text.erase(0, fillRule + 2);
  const std::regex pair("[-+]?[0-9]*\\.?[0-9]+[ ]*,[ ]*[-+]?[0-9]*\\.?[0-9]+", std::regex::ECMAScript);
  std::vector<BarPoint> points;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it) {
    if (points.size() == 4) return;  // a fifth pair: no bar
    const std::string match = it->str();
    const std::size_t comma = match.find(',');
    BarPoint p;
    if (!ToFloat(match.substr(0, comma), p.x) || !ToFloat(match.substr(comma + 1), p.y)) return;
    points.push_back(p);
  }
  if (points.size() != 4) return;
  if (!IsThinBar(points[0], points[1], points[2], points[3])) return;
  isBar = true;
  x1 = points[0].x;
  y1 = points[0].y;
  x2 = points[1].x;
  y2 = points[2].y;
}

bool IsThinBar(const BarPoint& p1, const BarPoint& p2, const BarPoint& p3, const BarPoint& p4) {
  if (!(p1.y == p2.y && p2.x == p3.x && p4.x == p1.x && p4.y == p3.y)) return false;
  if (p2.y == p3.y && p1.x == p2.x) return false;
  const float height = std::fabs(p1.y - p3.y);
  const float width = std::fabs(p1.x - p2.x);
  const float larger = std::fmax(height, width), smaller = std::fmin(height, width);
  // A shorter side of zero counts as a bar and is tested first to avoid dividing by it. 100 by 10
  // is no bar, as the ratio must exceed 10.
  return smaller == 0 || larger / smaller > 10;
}

std::u16string FormatBarRectangle(PathGeometryParser& bar) {
  const bool wide = std::fabs(bar.x2 - bar.x1) > std::fabs(bar.y2 - bar.y1);
  const float d = wide ? bar.y2 - bar.y1 : bar.x2 - bar.x1;
  // The sign of d makes the bar grow outwards whichever edge comes first: y1 = 22, y2 = 20 and
  // thickness 0.5 give e = -0.25, hence 22.25 and 19.75.
  const float e = bar.thickness * 0.5f * (d >= 0 ? 1.0f : -1.0f);
  if (wide) {
    bar.y1 -= e;
    bar.y2 += e;
  } else {
    bar.x1 -= e;
    bar.x2 += e;
  }
  return win32::FormatWide(u"M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f z", bar.x1, bar.y1, bar.x2, bar.y1, bar.x2,
                           bar.y2, bar.x1, bar.y2);
}
