/*
 * Runs the luster image lookup and checks on real files, written into the static image folder as
 * it maps to the test machine's disk. The fixture first installs modules with matching versions
 * and removes both images, so each test begins with no image present. The tests cover the folder,
 * the format and size rules, missing files, and the order in which version, enable flag and ribbon
 * are judged.
 */
#include "LusterImages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MonitorModules_testhelper.h"
#include "imaging/PlainPng_testhelper.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

std::string ImageFolder() { return win32::MapPath(StaticImageFolder()); }

void RemoveImages() {
  // Removing a file that does not exist is no error for std::filesystem::remove.
  std::filesystem::remove(ImageFolder() + "/frontLusterImage.png");
  std::filesystem::remove(ImageFolder() + "/backLusterImage.png");
}

// A real PNG file of that size: 1 bit gray, or 8-bit RGB for depth 24, or bytes that are no PNG
// for depth 0.
void WriteImage(const std::string& name, unsigned width, unsigned height, int depth) {
  std::filesystem::create_directories(ImageFolder());
  std::vector<unsigned char> bytes;
  if (depth == 1) {
    // A row of 1-bit pixels is rounded up to whole bytes: 638 pixels take (638 + 7) / 8 = 80
    // bytes.
    std::vector<std::vector<unsigned char>> rows(height, std::vector<unsigned char>((width + 7) / 8, 0xA5));
    bytes = plainpng::Write(width, height, 1, PNG_COLOR_TYPE_GRAY, rows);
  } else if (depth == 24) {
    std::vector<std::vector<unsigned char>> rows(height, std::vector<unsigned char>(width * 3, 0x40));
    bytes = plainpng::Write(width, height, 8, PNG_COLOR_TYPE_RGB, rows);
  } else {
    // Starts like the PNG signature but goes on differently, so decoding fails.
    const std::string junk = "\x89PNG but not really";
    bytes.assign(junk.begin(), junk.end());
  }
  ASSERT_FALSE(bytes.empty());
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // decoded.
  std::ofstream(ImageFolder() + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class LusterImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    monitortest::InstallMatchingModules();
    RemoveImages();
  }
};

}  // namespace

TEST_F(LusterImagesTest, TheFolderLiesUnderTheCommonApplicationData) {
  EXPECT_EQ(ImageFolder(), win32::MachineRoot() + "/c/ProgramData/Mirelda/Orvanta/StaticImages");
  // Filled beforehand to show that a failed search clears the path.
  std::u16string path = u"stale";
  EXPECT_FALSE(FindStaticImage(kFrontLusterImage, path));
  EXPECT_TRUE(path.empty());
}

TEST_F(LusterImagesTest, FrontImageChecks) {
  struct Case {
    unsigned width, height;
    int depth;
    std::uint16_t message;
  };
  const Case cases[] = {
      {638, 1013, 1, 0}, {1013, 638, 1, 528}, {638, 638, 1, 528},   {638, 2000, 1, 0},
      {600, 1013, 1, 0}, {600, 1000, 1, 529}, {638, 1013, 24, 527}, {638, 1013, 0, 527},
  };
  for (const Case& c : cases) {
    RemoveImages();
    WriteImage("frontLusterImage.png", c.width, c.height, c.depth);
    WriteImage("backLusterImage.png", 1013, 638, 1);  // wrong too: looked at only after a good front
    LusterImagePaths paths;
    const std::uint16_t message = PrepareLusterImages(paths, true, true);
    // A good front lets the check go on to the back, whose 1013 x 638 gives 528.
    const std::uint16_t expected = c.message == 0 ? 528 : c.message;
    EXPECT_EQ(message, expected) << c.width << "x" << c.height << " depth " << c.depth;
    EXPECT_EQ(win32::MapPath(paths.frontPath), ImageFolder() + "/frontLusterImage.png");
    // Tells the two sources of 528 apart: the back path is set only when the front passed.
    EXPECT_EQ(paths.backPath.empty(), c.message != 0);
  }
}

TEST_F(LusterImagesTest, MissingFilesAreNoError) {
  LusterImagePaths paths{u"x", u"y"};
  EXPECT_EQ(PrepareLusterImages(paths, true, true), 0);
  EXPECT_TRUE(paths.frontPath.empty());
  EXPECT_TRUE(paths.backPath.empty());

  WriteImage("frontLusterImage.png", 638, 1013, 1);
  EXPECT_EQ(PrepareLusterImages(paths, true, true), 0);
  EXPECT_FALSE(paths.frontPath.empty());
  EXPECT_TRUE(paths.backPath.empty());

  RemoveImages();
  WriteImage("backLusterImage.png", 638, 1013, 1);
  EXPECT_EQ(PrepareLusterImages(paths, true, true), 0);
  EXPECT_TRUE(paths.frontPath.empty());
  EXPECT_EQ(win32::MapPath(paths.backPath), ImageFolder() + "/backLusterImage.png");
}

TEST_F(LusterImagesTest, VersionsFirstThenEnableThenRibbon) {
  WriteImage("frontLusterImage.png", 24, 24, 24);  // would give 527
  LusterImagePaths paths;
  // The flag is judged before the image, so 518 hides the front's 527.
  EXPECT_EQ(PrepareLusterImages(paths, false, true), 518);
  EXPECT_EQ(PrepareLusterImages(paths, true, false), 0);
  EXPECT_TRUE(paths.frontPath.empty());
  EXPECT_EQ(PrepareLusterImages(paths, true, true), 527);

  monitortest::InstallUiModule(false);
  // The version test precedes the enable flag, so 524 comes back even with luster printing off.
  EXPECT_EQ(PrepareLusterImages(paths, false, false), 524);
  EXPECT_EQ(PrepareLusterImages(paths, true, true), 524);
  EXPECT_TRUE(paths.frontPath.empty());
  monitortest::InstallUiModule(true);
  EXPECT_EQ(PrepareLusterImages(paths, true, false), 0);
}
