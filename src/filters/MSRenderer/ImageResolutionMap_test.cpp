/*
 * Checks that a repeated member is replaced and not added: four calls leave three entries, with
 * Color.png at its second pair, 600 by 1200.
 */
#include "filters/MSRenderer/ImageResolutionMap.h"

#include <gtest/gtest.h>

namespace {

TEST(SetResolutionEntry, InsertsOrReplacesTheMembersPair) {
  ImageResolutionMap map;
  SetResolutionEntry(map, "Color.png", 300, 600);
  SetResolutionEntry(map, "Color.png", 600, 1200);
  SetResolutionEntry(map, "K.png", 600, 600);
  SetResolutionEntry(map, "K2.png", 200, 600);
  const ImageResolutionMap expected = {{"Color.png", {600, 1200}}, {"K.png", {600, 600}}, {"K2.png", {200, 600}}};
  EXPECT_EQ(map, expected);
}

}  // namespace
