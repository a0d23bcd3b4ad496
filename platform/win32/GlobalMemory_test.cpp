/*
 * Checks the global memory calls through their handles and last-error values. One test grows a
 * fixed block, one follows a moveable block through locking and resizing, and one passes in
 * handles that name no live block.
 */
#include "win32/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "win32/WinError.h"

namespace {

TEST(GlobalMemory, AFixedBlockIsItsOwnAddress) {
  HGLOBAL block = GlobalAlloc(GPTR, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), block);
  EXPECT_EQ(GlobalSize(block), 16u);
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0) << i;  // zero-initialised
  std::memcpy(block, "0123456789abcdef", 16);

  // A fixed block grows only when it may move.
  SetLastError(0);
  // The refusal leaves the block and its 16 bytes intact, so the next call can still grow it.
  EXPECT_EQ(GlobalReAlloc(block, 64, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  HGLOBAL grown = GlobalReAlloc(block, 64, GMEM_MOVEABLE | GMEM_ZEROINIT);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(GlobalSize(grown), 64u);
  EXPECT_EQ(std::memcmp(grown, "0123456789abcdef", 16), 0);
  // The last of the 48 added bytes, which only GMEM_ZEROINIT guarantees to be zero.
  EXPECT_EQ(static_cast<const unsigned char*>(grown)[63], 0);
  EXPECT_EQ(GlobalFree(grown), nullptr);
}

TEST(GlobalMemory, AMoveableBlockCountsItsLocks) {
  HGLOBAL block = GlobalAlloc(GHND, 8);
  ASSERT_NE(block, nullptr);
  void* data = GlobalLock(block);
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data, block);
  EXPECT_EQ(GlobalLock(block), data);
  EXPECT_TRUE(GlobalUnlock(block));  // still locked once
  // A value other than NO_ERROR, so the check below proves that GlobalUnlock itself set the code.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), NO_ERROR);

  // The address in data may be stale after this; only the handle remains usable.
  HGLOBAL same = GlobalReAlloc(block, 1000, GMEM_MOVEABLE);
  EXPECT_EQ(same, block);  // the handle stays, only the memory moves
  EXPECT_EQ(GlobalSize(block), 1000u);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, RefusesHandlesItDidNotGive) {
  int local = 0;
  HGLOBAL bogus = &local;
  SetLastError(0);
  EXPECT_EQ(GlobalFree(bogus), bogus);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalSize(bogus), 0u);
  EXPECT_EQ(GlobalLock(bogus), nullptr);

  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_EQ(GlobalFree(block), nullptr);
  // No block is allocated in between, so the old address cannot have become a live handle again.
  EXPECT_EQ(GlobalFree(block), block);  // freed twice: refused, not corrupted
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

}  // namespace
