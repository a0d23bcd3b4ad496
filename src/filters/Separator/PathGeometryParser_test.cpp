// Bar recognition in path data and the widened rectangle written back.
#include "PathGeometryParser.h"

#include <gtest/gtest.h>

#include "win32/WideText.h"

namespace {

TEST(PathGeometryParser, RecognisesThinAxisAlignedBarsAndWritesThemWidenedOnTheLongEdges) {
  struct Case {
    const char16_t* data;
    float thickness;
    bool isBar;
    // Null in the rows that are no bar, because the loop never formats those.
    const char* rectangle;  // FormatBarRectangle of a bar
  };
  // In the first row 100 by 2 gives a ratio of 50, so it is a bar, and half of the 0.5 stroke
  // moves 20 and 22 to 19.75 and 22.25. The vertical bar grows in x instead, from 5 and 6 to 4.5
  // and 6.5. The 1 of "F1" is not read as a coordinate, since no comma follows it.
  const Case cases[] = {
      {u"M 10,20 L 110,20 110,22 10,22 z", 0.5f, true, "M 10.00,19.75 L 110.00,19.75 110.00,22.25 10.00,22.25 z"},
      {u"M 10,20 L 110,20 110,22 10,22 z", 0.0f, true, "M 10.00,20.00 L 110.00,20.00 110.00,22.00 10.00,22.00 z"},
      {u"M 0,0 L 10,0 10,10 0,10 z", 0.5f, false, nullptr},                                             // a square
      {u"M 5,0 L 6,0 6,100 5,100 z", 1.0f, true, "M 4.50,0.00 L 6.50,0.00 6.50,100.00 4.50,100.00 z"},  // vertical
      {u"M 10,22 L 110,22 110,20 10,20 z", 0.5f, true, "M 10.00,22.25 L 110.00,22.25 110.00,19.75 10.00,19.75 z"},
      {u"F0 M 10,20 L 110,20 110,22 10,22 z", 0.5f, true, "M 10.00,19.75 L 110.00,19.75 110.00,22.25 10.00,22.25 z"},
      {u"F1 M 10,20 L 110,20 110,22 10,22 z", 0.5f, true, "M 10.00,19.75 L 110.00,19.75 110.00,22.25 10.00,22.25 z"},
      {u"M 10 , 20 L 110,20 110,22 10,22 z", 0.5f, true, "M 10.00,19.75 L 110.00,19.75 110.00,22.25 10.00,22.25 z"},
      {u"M 10,20 L 110,20 110,22 10,22 10,20 z", 0.5f, false, nullptr},  // five points
      {u"M 10,20 L 10,22 110,22 110,20 z", 0.5f, false, nullptr},        // starts with a vertical edge
      {u"M 10 20 L 110 20 110 22 10 22 z", 0.5f, false, nullptr},        // no commas: no pairs
      {u"M 10,20 L 10,20 10,20 10,20 z", 0.5f, false, nullptr},          // collapsed to a point
      {u"M 10,20 L 110,20 110,20 10,20 z", 0.5f, true, "M 10.00,19.75 L 110.00,19.75 110.00,20.25 10.00,20.25 z"},
      {u"M 1"
       u"00000000000000000000000000000000000000000,20 L 110,20 110,22 10,22 z",
       0.5f, false, nullptr},
      {u"", 0.5f, false, nullptr},
  };
  for (const Case& c : cases) {
    const std::string what = win32::Utf16ToUtf8(c.data);
    PathGeometryParser bar(c.data, c.thickness);
    // Stops the whole test on a mismatch, because the branch below relies on this answer.
    ASSERT_EQ(bar.isBar, c.isBar) << what;
    if (!c.isBar) {
      // A refused path leaves the corners at their zero defaults.
      EXPECT_EQ(bar.x1 + bar.y1 + bar.x2 + bar.y2, 0.0f) << what;
      continue;
    }
    // Formatting changes the corners in `bar`, so each parser is formatted just once.
    EXPECT_EQ(win32::Utf16ToUtf8(FormatBarRectangle(bar)), c.rectangle) << what;
  }
}

}  // namespace
