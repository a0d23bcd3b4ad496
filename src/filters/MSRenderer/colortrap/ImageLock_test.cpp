/*
 * Checks the image locks, their factory and the source image processor against small bitmaps whose
 * pixels are known. Grids of letters become bitmaps, the code under test reads or writes them
 * through a lock, and the results are compared as ARGB values, directly or after a PNG has been
 * decoded again. Each test declares its GDIPlus object first, so that it is destroyed last, after
 * the bitmaps and locks that depend on GDI+.
 */
#include "filters/MSRenderer/colortrap/ImageLock.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "filters/MSRenderer/colortrap/GDIPlus.h"
#include "filters/MSRenderer/colortrap/ImageLockFactory.h"
#include "filters/MSRenderer/colortrap/SourceImageProcessor.h"
#include "filters/MSRenderer/colortrap/TrapImages_testhelper.h"

namespace {

using Gdiplus::Color;

std::vector<BYTE> SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  // The first call has no buffer and only reports the size; the second fills a buffer of that
  // size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<BYTE> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

std::shared_ptr<Gdiplus::Bitmap> Blank(INT width, INT height, Gdiplus::PixelFormat format = PixelFormat24bppRGB) {
  return std::make_shared<Gdiplus::Bitmap>(width, height, format);
}

TEST(SourceImageProcessor, OutsideTheImageIsOpaqueWhite) {
  GDIPlus gdiplus;
  auto factory = std::make_shared<ImageLockFactory>(traptest::MakeBitmap(traptest::Grid({"kkk", "kkk"})));
  SourceImageProcessor source(factory, 100);
  source.Lock();
  EXPECT_EQ(source.GetPixel(0, 0).GetValue(), 0xFF000000u);
  EXPECT_EQ(source.GetPixel(1, 2).GetValue(), 0xFF000000u);
  // Each pair is row, column, one step past an edge of the image of 2 rows and 3 columns.
  for (auto [row, column] : {std::pair{-1, 0}, {0, -1}, {0, 3}, {2, 0}})
    EXPECT_EQ(source.GetPixel(row, column).GetValue(), 0xFFFFFFFFu) << row << "," << column;
}

TEST(SourceImageProcessor, RowBlocks) {
  GDIPlus gdiplus;
  // The block count is the height divided by the block size, rounded up: 1001 rows in blocks of
  // 250 make 4 full blocks and one of a single row, so 5.
  const struct {
    INT height;
    int blockSize, blocks;
  } cases[] = {{1000, 250, 4}, {1001, 250, 5}, {250, 250, 1}, {1, 100, 1}};
  for (const auto& c : cases) {
    auto factory = std::make_shared<ImageLockFactory>(Blank(1, c.height));
    EXPECT_EQ(SourceImageProcessor(factory, c.blockSize).GetRowBlockCount(), c.blocks) << c.height;
  }
  // A source that did not decode has no rows and no blocks.
  auto undecoded = std::shared_ptr<Gdiplus::Bitmap>(traptest::Decode({1, 2, 3}).release());
  SourceImageProcessor none(std::make_shared<ImageLockFactory>(undecoded), 250);
  EXPECT_EQ(none.GetRowBlockCount(), 0);
  // Locking a source without pixels must not throw; an exception here would fail the test.
  none.Lock();

  // 1001 rows: the last block holds one row; a block past the end holds none.
  auto factory = std::make_shared<ImageLockFactory>(Blank(2, 1001));
  SourceImageProcessor source(factory, 250);
  std::vector<int> rows;
  // Rows are noted at column 0 only, so a row two pixels wide counts once.
  source.AddPixelListener([&](Color, int row, int column) {
    if (column == 0) rows.push_back(row);
  });
  source.Lock();
  // Block 4 starts at row 4 * 250 = 1000, which is the last row.
  source.ProcessRowBlock(4);
  EXPECT_EQ(rows, std::vector<int>{1000});
  rows.clear();
  // Block 5 would start at row 1250 and adds nothing, so the 250 rows counted below all come from
  // block 1, rows 250 to 499.
  source.ProcessRowBlock(5);
  source.ProcessRowBlock(1);
  ASSERT_EQ(rows.size(), 250u);
  EXPECT_EQ(rows.front(), 250);
  EXPECT_EQ(rows.back(), 499);
}

TEST(SourceImageProcessor, RefusesWorkBeforeLockAndAFourthListener) {
  GDIPlus gdiplus;
  auto factory = std::make_shared<ImageLockFactory>(Blank(4, 4));
  SourceImageProcessor source(factory, 100);
  try {
    source.ProcessRowBlock(0);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Source image is not locked.");
  }
  std::atomic<int> calls{0};
  for (int i = 0; i < 3; ++i) source.AddPixelListener([&](Color, int, int) { ++calls; });
  try {
    source.AddPixelListener([](Color, int, int) {});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Listener count over capacity.");
  }
  source.Lock();
  source.ProcessRowBlock(0);
  // The refused fourth listener leaves the first three in place: 3 calls for each of the 4 * 4
  // pixels, 48 in all.
  EXPECT_EQ(calls.load(), 3 * 16);
}

TEST(ImageLock, ListenersSeeEveryPixelInOrder) {
  GDIPlus gdiplus;
  ImageLock lock(traptest::MakeBitmap(traptest::Grid({"kr", "wg"})), Gdiplus::ImageLockModeRead, true);
  std::vector<std::tuple<int, Gdiplus::ARGB, int, int>> seen;
  lock.AddRowListener([&](Color c, int row, int column) { seen.emplace_back(1, c.GetValue(), row, column); });
  lock.AddRowListener([&](Color c, int row, int column) { seen.emplace_back(2, c.GetValue(), row, column); });
  // Row 1 is white, then gray. A pixel goes to both listeners, in the order they were added,
  // before the next column is visited.
  lock.ProcessRow(1);
  const std::vector<std::tuple<int, Gdiplus::ARGB, int, int>> expected = {
      {1, 0xFFFFFFFF, 1, 0}, {2, 0xFFFFFFFF, 1, 0}, {1, 0xFF808080, 1, 1}, {2, 0xFF808080, 1, 1}};
  EXPECT_EQ(seen, expected);
}

TEST(ImageLock, TwentyFourBitPixelsHaveNoAlpha) {
  GDIPlus gdiplus;
  auto source = traptest::MakeBitmap(traptest::Grid({"rk"}));
  ImageLockFactory factory(source);
  auto read = factory.CreateSourceLock();
  EXPECT_EQ(read->GetStride(), 0);
  read->LockBits();
  read->LockBits();  // already locked: nothing
  EXPECT_GT(read->GetStride(), 0);
  EXPECT_EQ(read->GetPixel(0, 0).GetValue(), 0xFFFF0000u);
  auto layer = factory.CreateLayerLock(kColorLayer);
  // The layer comes back locked, so it can be written at once. It takes the source's 24-bit
  // format, which has no room for the alpha 0x80; the pixel reads back opaque.
  layer->SetPixel(Color(0x8012AB34), 0, 1);
  EXPECT_EQ(layer->GetPixel(0, 1).GetValue(), 0xFF12AB34u);

  // A 32-bit layer keeps the alpha.
  ImageLockFactory argb(traptest::MakeBitmap(traptest::Grid({"rk"}), PixelFormat32bppARGB));
  auto layer32 = argb.CreateLayerLock(kColorLayer);
  layer32->SetPixel(Color(0x8012AB34), 0, 1);
  EXPECT_EQ(layer32->GetPixel(0, 1).GetValue(), 0x8012AB34u);
}

TEST(ImageLockFactory, MonochromeLayerIsGrayIndexedWithTheSourceResolutionAndProfile) {
  GDIPlus gdiplus;
  auto source = Blank(3, 2);
  source->SetResolution(300, 600);
  std::vector<BYTE> profile = SrgbProfile();
  Gdiplus::PropertyItem item{Gdiplus::PropertyTagICCProfile, static_cast<ULONG>(profile.size()),
                             Gdiplus::PropertyTagTypeUndefined, profile.data()};
  ASSERT_EQ(source->SetPropertyItem(&item), Gdiplus::Ok);
  const char name[] = "Test profile";
  // The size counts the terminating null as well, 13 bytes here, since an ASCII property is a
  // null-terminated string.
  Gdiplus::PropertyItem nameItem{Gdiplus::PropertyTagICCProfileDescriptor, sizeof name, Gdiplus::PropertyTagTypeASCII,
                                 const_cast<char*>(name)};
  ASSERT_EQ(source->SetPropertyItem(&nameItem), Gdiplus::Ok);

  ImageLockFactory factory(source);
  auto mono = factory.CreateLayerLock(kMonochromeLayer);
  // Writes palette indexes 0, 100 and 200 to row 1; through the gray ramp they read back as 0x00,
  // 0x64 and 0xC8 in each colour channel.
  for (int column = 0; column < 3; ++column) mono->SetByte(static_cast<BYTE>(column * 100), 1, column);
  std::vector<BYTE> png;
  png = BitmapPngBytes([&](IStream* stream) {
    stream->AddRef();
    mono->SavePngToStream(stream);
  });
  auto decoded = traptest::Decode(png);
  ASSERT_EQ(decoded->GetLastStatus(), Gdiplus::Ok);
  EXPECT_EQ(decoded->GetPixelFormat(), PixelFormat8bppIndexed);
  EXPECT_FLOAT_EQ(decoded->GetHorizontalResolution(), 300);
  EXPECT_FLOAT_EQ(decoded->GetVerticalResolution(), 600);
  const auto pixels = traptest::Pixels(png);
  EXPECT_EQ(pixels[1][0], 0xFF000000u);
  EXPECT_EQ(pixels[1][1], 0xFF646464u);
  EXPECT_EQ(pixels[1][2], 0xFFC8C8C8u);
  const UINT size = decoded->GetPropertyItemSize(Gdiplus::PropertyTagICCProfile);
  ASSERT_GT(size, 0u);
  // GDI+ writes the item and its data into one block, and the value pointer leads into it, so the
  // buffer must live until after the memcmp.
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  auto* copied = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
  ASSERT_EQ(decoded->GetPropertyItem(Gdiplus::PropertyTagICCProfile, size, copied), Gdiplus::Ok);
  // Equal lengths are asserted first so that memcmp stays inside both buffers.
  ASSERT_EQ(copied->length, profile.size());
  EXPECT_EQ(std::memcmp(copied->value, profile.data(), profile.size()), 0);
}

TEST(ImageLock, UnlockTwiceAndRotate) {
  GDIPlus gdiplus;
  ImageLock lock(traptest::MakeBitmap(traptest::Grid({"kr"})), Gdiplus::ImageLockModeRead, true);
  EXPECT_TRUE(lock.IsLocked());
  lock.Unlock();
  lock.Unlock();
  EXPECT_FALSE(lock.IsLocked());
  ImageLock turn(traptest::MakeBitmap(traptest::Grid({"kr"})), Gdiplus::ImageLockModeRead, true);
  // A clockwise quarter turn makes one row of two pixels into two rows of one, with the left
  // pixel, black, on top.
  const auto pixels = traptest::Pixels(turn.RotateFlipToPng(Gdiplus::Rotate90FlipNone));
  ASSERT_EQ(pixels.size(), 2u);
  EXPECT_EQ(pixels[0][0], 0xFF000000u);
  EXPECT_EQ(pixels[1][0], 0xFFFF0000u);
}

}  // namespace
