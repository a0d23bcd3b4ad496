// Bitmaps, memory contexts and device-independent transfers.
#include "imaging/wingdi.h"

#include <gtest/gtest.h>

#include <vector>

#include "win32/WinError.h"

namespace {

// A positive height describes lines stored bottom row first and a negative one top row first, so
// callers choose the order by sign. The fields not set here stay zero.
BITMAPINFO Header(LONG width, LONG height, WORD bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bits;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Each test gets a 3 by 2 bitmap already selected into a memory context, and teardown checks that
// the number of live GDI objects is back where it began.
class GdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count is taken before anything is created, otherwise the fixture's own objects would
    // hide a leak.
    baseline_ = imaging::LiveGdiObjectCount();
    screen_ = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen_);
    bitmap_ = CreateCompatibleBitmap(screen_, 3, 2);
    ASSERT_NE(bitmap_, nullptr);
    old_ = SelectObject(dc_, bitmap_);
    ASSERT_NE(old_, nullptr);
  }
  void TearDown() override {
    // The earlier object goes back first, because DeleteObject refuses a bitmap that is still
    // selected.
    SelectObject(dc_, old_);
    EXPECT_TRUE(DeleteObject(bitmap_));
    EXPECT_TRUE(DeleteDC(dc_));
    EXPECT_EQ(ReleaseDC(nullptr, screen_), 1);
    EXPECT_EQ(imaging::LiveGdiObjectCount(), baseline_);
  }
  int baseline_ = 0;
  HDC screen_ = nullptr, dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

TEST_F(GdiTest, BottomUpTransferPutsTheLastRowFirst) {
  // Six pixels, top row 1 2 3, bottom row 4 5 6 (the blue byte numbers them).
  BITMAPINFO topDown = Header(3, -2, 32);
  std::vector<BYTE> pixels;
  // Pixel n is stored as blue n, green 10n, red 20n, so pixel 4 is 4, 40, 80. The largest value,
  // 120, still fits a byte.
  for (BYTE n = 1; n <= 6; ++n) pixels.insert(pixels.end(), {n, BYTE(n * 10), BYTE(n * 20), 0x77});
  ASSERT_EQ(SetDIBits(dc_, bitmap_, 0, 2, pixels.data(), &topDown, DIB_RGB_COLORS), 2);

  BITMAPINFO bottomUp = Header(3, 2, 32);
  std::vector<BYTE> read(3 * 2 * 4);
  ASSERT_EQ(GetDIBits(dc_, bitmap_, 0, 2, read.data(), &bottomUp, DIB_RGB_COLORS), 2);
  const BYTE firstRead[] = {4, 40, 80, 0x77};
  EXPECT_EQ(std::vector<BYTE>(read.begin(), read.begin() + 4), std::vector<BYTE>(firstRead, firstRead + 4));
  // Byte 12 is 3 pixels of 4 bytes further on, the start of the second line, which holds the top
  // row.
  EXPECT_EQ(read[12], 1);

  // 24-bit lines are padded to 4 bytes: 3 pixels take 9 bytes and 3 of padding.
  BITMAPINFO bgr = Header(3, 2, 24);
  std::vector<BYTE> read24(12 * 2, 0xEE);
  ASSERT_EQ(GetDIBits(dc_, bitmap_, 0, 2, read24.data(), &bgr, DIB_RGB_COLORS), 2);
  EXPECT_EQ(read24[0], 4);
  EXPECT_EQ(read24[3], 5);
  // The buffer was filled with 0xEE, so a zero here shows that the padding was written and not
  // skipped.
  EXPECT_EQ(read24[9], 0);
  EXPECT_EQ(read24[12], 1);
}

TEST_F(GdiTest, LinesBeyondTheBitmapAreNotCopied) {
  BITMAPINFO info = Header(3, 2, 32);
  std::vector<BYTE> read(3 * 5 * 4, 0xEE);
  EXPECT_EQ(GetDIBits(dc_, bitmap_, 1, 5, read.data(), &info, DIB_RGB_COLORS), 1);
  EXPECT_EQ(read[12], 0xEE);
  EXPECT_EQ(GetDIBits(dc_, bitmap_, 2, 1, read.data(), &info, DIB_RGB_COLORS), 0);
}

TEST_F(GdiTest, HeadersThatDoNotDescribeTheBitmapAreRefused) {
  std::vector<BYTE> buffer(64);
  // One mismatch per header: width 4 against 3, no height, 8 bits, then the compression and plane
  // count changed below.
  BITMAPINFO cases[] = {Header(4, 2, 32), Header(3, 0, 32), Header(3, 2, 8), Header(3, 2, 32), Header(3, 2, 32)};
  cases[3].bmiHeader.biCompression = 3;
  cases[4].bmiHeader.biPlanes = 2;
  for (BITMAPINFO& info : cases) {
    EXPECT_EQ(GetDIBits(dc_, bitmap_, 0, 2, buffer.data(), &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBits(dc_, bitmap_, 0, 2, buffer.data(), &info, DIB_RGB_COLORS), 0);
  }
  // With no buffer and a zero bit count the call only fills in the header. The image size is 3 * 2
  // * 4 = 24 bytes.
  BITMAPINFO query{};
  query.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  EXPECT_NE(GetDIBits(dc_, bitmap_, 0, 2, nullptr, &query, DIB_RGB_COLORS), 0);
  EXPECT_EQ(query.bmiHeader.biWidth, 3);
  EXPECT_EQ(query.bmiHeader.biHeight, 2);
  EXPECT_EQ(query.bmiHeader.biBitCount, 32);
  EXPECT_EQ(query.bmiHeader.biSizeImage, 24u);
}

TEST_F(GdiTest, SelectedBitmapIsNotDeletedNorSelectedTwice) {
  EXPECT_FALSE(DeleteObject(bitmap_));
  // A bitmap can be selected into one context at a time, and the fixture's context already holds
  // this one.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, bitmap_), nullptr);
  EXPECT_TRUE(DeleteDC(other));
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(bitmap_, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);
  EXPECT_EQ(bm.bmBitsPixel, 32);
}

TEST(Gdi, BadHandlesAndSizesFail) {
  const int baseline = imaging::LiveGdiObjectCount();
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(screen, 0, 5), nullptr);
  // The product is 10,000,000,000 pixels, more than a 32-bit count can hold.
  EXPECT_EQ(CreateCompatibleBitmap(screen, 100000, 100000), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int notAnObject = 0;
  EXPECT_FALSE(DeleteObject(&notAnObject));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeleteDC(screen));  // the screen context is released, not deleted
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
  EXPECT_TRUE(DeleteObject(bitmap));
  // The first call ended the handle's life, so the same value is now refused like any unknown
  // handle.
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_EQ(imaging::LiveGdiObjectCount(), baseline);
}

}  // namespace
