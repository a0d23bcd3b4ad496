// Recognises a long, thin, axis-aligned bar in the text of a path's "Data" attribute, and writes
// a bar back as path data widened by its stroke. Only coordinate pairs written with a comma are
// read; path commands are not interpreted.
#pragma once

#include <string>
#include <string_view>

struct PathGeometryParser {
  // Reads `data` as a bar with the given stroke thickness.
  PathGeometryParser(std::u16string_view data, float thickness);

  float x1 = 0, y1 = 0;  // the first corner (the first point of the data)
  float x2 = 0, y2 = 0;  // the opposite corner (x of the second point, y of the third)
  float thickness = 0;
  bool isBar = false;  // the corners are valid only when true (all zero otherwise)
};

struct BarPoint {
  float x = 0, y = 0;
};

// Four points running around an axis-aligned rectangle (first edge horizontal), not collapsed to
// a point, whose longer side is more than ten times its shorter one.
bool IsThinBar(const BarPoint& p1, const BarPoint& p2, const BarPoint& p3, const BarPoint& p4);

// The bar grown by half its thickness on both long edges, as "M x1,y1 L x2,y1 x2,y2 x1,y2 z"
// with two decimals; the record's corners are changed to the grown ones.
std::u16string FormatBarRectangle(PathGeometryParser& bar);
