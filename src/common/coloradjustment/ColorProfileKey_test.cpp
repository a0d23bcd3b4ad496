/*
 * Checks the lookup against the real table: the seven listed names give their keys, while another
 * case, a key used as a name, a trailing space and an empty name give the empty string.
 */
#include "common/coloradjustment/ColorProfileKey.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorProfileKey, LooksUpTheWholeNameCaseCounting) {
  struct Case {
    std::u16string name;
    std::string key;
  } cases[] = {
      {u"TrueColor (ICC)", "TrueColor_ICC"},
      {u"Legacy PV/KW", "Legacy_PVKW"},
      {u"Legacy PV wLUT", "Legacy_PV410LUT"},
      {u"Vivid", "Vivid"},
      {u"NQ/HX", "Legacy_NQHX"},
      {u"Custom", "Custom"},
      {u"Adobe RGB", "AdobeRGB"},
      {u"adobe rgb", ""},
      {u"AdobeRGB", ""},
      {u"Adobe RGB ", ""},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetColorProfileKey(c.name), c.key);
}

}  // namespace
