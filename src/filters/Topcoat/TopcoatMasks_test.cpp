// The standard shapes and their selection by the side's options.
#include "TopcoatMasks.h"

#include <gtest/gtest.h>

#include "win32/WideText.h"

namespace {

// Converts to UTF-8 so that the results compare directly with the narrow literals below.
std::string N(const std::u16string& text) { return win32::Utf16ToUtf8(text); }

// The expected texts are spelled out in full because the comparison is exact, down to the blank
// before the closing quote here and in the ISO 3 and JIS shapes, which the smart-card shape lacks.
const std::string kFullCard =
    "<Path Data=\"M 0,0 L 204.8,0 L 204.8,324.8 L 0,324.8 Z \"><Path.Fill><SolidColorBrush "
    "Color=\"#FF000000\"/></Path.Fill></Path>";
const std::string kSmartCard =
    "<Path Data=\"M 84.48,28.16 L 144.96,28.16 L 144.96,90.88 L 84.48,90.88 Z\"><Path.Fill><SolidColorBrush "
    "Color=\"#FFFFFFFF\"/></Path.Fill></Path>";
const std::string kIso3 =
    "<Path Data=\"M 136,0 L 191.5,0 L 191.5,324.8 L 136,324.8 Z \"><Path.Fill><SolidColorBrush "
    "Color=\"#FFFFFFFF\"/></Path.Fill></Path>";
// Unlike the others, this shape has blanks around the equals sign of Color and before the closing
// slash.
const std::string kJis =
    "<Path Data=\"M 151.18,0 L 185,0 L 185,324.8 L 151.18,324.8 Z \"><Path.Fill><SolidColorBrush Color = "
    "\"#FFFFFFFF\" /></Path.Fill></Path>";

// The pair 0,9 shows that mode 0 ignores the exception, while 1,4 and 1,-1 probe both sides of the
// valid exceptions.
TEST(TopcoatMasks, TopcoatMaskBySideOptions) {
  const struct {
    long mode, exception;
    std::string mask;
  } cases[] = {
      {0, 0, kFullCard},
      {0, 9, kFullCard},
      {1, 0, kIso3},
      {1, 1, kSmartCard},
      {1, 3, kJis},
      {1, 2,
       "<Path Data=\"M 150,0 L 191.5,0 L 191.5,324.8 L 150,324.8 Z\"><Path.Fill><SolidColorBrush "
       "Color=\"#FFFFFFFF\"/></Path.Fill></Path>"},
      {1, 4, ""},
      {1, -1, ""},
      {2, 0, ""},
      {-1, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(N(TopcoatMask(c.mode, c.exception)), c.mask) << c.mode << "," << c.exception;
  EXPECT_EQ(N(FullCardTopcoatPath), kFullCard);
}

// The two sets are not one fixed shift apart: ISO 3 and JIS move left by 7 (147.77 to 140.77), but
// ISO 2 moves by 4 on its left edge and 5 on its right. Each band therefore needs its own numbers.
TEST(TopcoatMasks, RetransferBandsInBothSets) {
  const struct {
    long key;
    bool dtc;
    const char* left;
    const char* right;
  } bands[] = {
      {0, false, "147.77", "191"}, {1, false, "164", "191.22"}, {2, false, "163.89", "182.66"},
      {0, true, "140.77", "184"},  {1, true, "160", "186.22"},  {2, true, "156.89", "175.66"},
  };
  for (const auto& b : bands) {
    // One outline serves both checks, so the black band and the stroked band must cover the same
    // area.
    const std::string data =
        std::string("M ") + b.left + ",0 L " + b.right + ",0 L " + b.right + ",336.96 L " + b.left + ",336.96 Z";
    EXPECT_EQ(N(InhibitorMask(b.key, b.dtc)),
              "<Path Data=\"" + data + "\"><Path.Fill><SolidColorBrush Color=\"#FF000000\"/></Path.Fill></Path>");
    // Without a thickness and colour the placeholders must come back untouched.
    EXPECT_EQ(N(StrokedStripeMask(b.key, b.dtc)),
              "<Path StrokeThickness = \"%d\" Data = \"" + data +
                  "\"><Path.Fill><SolidColorBrush Color = \"#FFFFFFFF\"/></Path.Fill><Path.Stroke><SolidColorBrush "
                  "Color = \"%s\"/></Path.Stroke></Path>");
  }
  // The four-argument form must replace both placeholders and leave the rest of the template as it
  // was.
  EXPECT_EQ(N(StrokedStripeMask(0, false, 2, u"#FFFFFFFF")),
            "<Path StrokeThickness = \"2\" Data = \"M 147.77,0 L 191,0 L 191,336.96 L 147.77,336.96 Z\"><Path.Fill>"
            "<SolidColorBrush Color = \"#FFFFFFFF\"/></Path.Fill><Path.Stroke><SolidColorBrush Color = "
            "\"#FFFFFFFF\"/></Path.Stroke></Path>");
  for (bool dtc : {false, true}) {
    EXPECT_EQ(InhibitorMask(3, dtc), u"");
    EXPECT_EQ(InhibitorMask(-1, dtc), u"");
    EXPECT_EQ(StrokedStripeMask(3, dtc), u"");
    EXPECT_EQ(StrokedStripeMask(3, dtc, 2, u"#FFFFFFFF"), u"");
  }
}

// The two sets differ only in x, by 7 (97.26 to 90.26); the stroke and the transform are the same.
TEST(TopcoatMasks, SmartCardContactAreaOnlyForItsOption) {
  const std::string head =
      "<Path Stroke=\"#FFFFFFFF\" StrokeThickness=\"10\" StrokeLineJoin=\"Round\" Fill=\"#FFFFFFFF\" Data=\"";
  const std::string tail = "\" RenderTransform=\"1,0,0,1,7.486,7.486\"></Path>";
  EXPECT_EQ(N(SmartCardContactMask(0, false)),
            head + "M 97.26,36.94 L 128.50,36.94 L 128.50,70.66 L 97.26,70.66 Z" + tail);
  EXPECT_EQ(N(SmartCardContactMask(0, true)),
            head + "M 90.26,36.94 L 121.50,36.94 L 121.50,70.66 L 90.26,70.66 Z" + tail);
  for (long key : {1L, 2L, -1L})
    for (bool dtc : {false, true}) EXPECT_EQ(SmartCardContactMask(key, dtc), u"") << key;
}

}  // namespace
