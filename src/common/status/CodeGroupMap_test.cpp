#include "common/status/CodeGroupMap.h"

#include <gtest/gtest.h>

namespace {

TEST(CodeGroupMap, BuiltAtStartUp) {
  // No call to InitCodeGroupMap: the module's initialisers built it.
  struct Case {
    ULONG number;
    int value;
  } cases[] = {{103, 2}, {121, 2}, {173, 2}, {104, -1}, {0, -1}, {0xFFFFFFFFu, -1}};
  for (const Case& c : cases) EXPECT_EQ(LookupCodeGroup(c.number), c.value) << c.number;
  InitCodeGroupMap();
  EXPECT_EQ(LookupCodeGroup(121), 2);
  EXPECT_EQ(LookupCodeGroup(122), -1);
}

}  // namespace
