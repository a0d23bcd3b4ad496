// The fixed luster patterns of luster ribbons: one image per card side in the driver's static
// image folder, found and checked before each job. Problems come back as user message numbers.
#pragma once

#include <cstdint>
#include <string>

// The image paths of the two sides; a path is empty when its file does not exist.
struct LusterImagePaths {
  std::u16string frontPath;
  std::u16string backPath;
};

// The messages the check answers with (0: nothing to report).
inline constexpr std::uint16_t kLusterNotEnabled = 518;
inline constexpr std::uint16_t kUiVersionMismatch = 524;
inline constexpr std::uint16_t kLusterNotOneBit = 527;
inline constexpr std::uint16_t kLusterNotPortrait = 528;
inline constexpr std::uint16_t kLusterWrongSize = 529;

inline const std::u16string kFrontLusterImage = u"frontLusterImage.png";
inline const std::u16string kBackLusterImage = u"backLusterImage.png";

// The static image folder: <common application data>\Mirelda\Orvanta\StaticImages; empty
// (traced) when the common application data folder is not known.
std::u16string StaticImageFolder();

// True with the full path when the file exists in the static image folder; false with an empty
// path otherwise.
bool FindStaticImage(const std::u16string& fileName, std::u16string& path);

// 0 for a 1-bit image taller than wide that is 638 pixels wide or 1013 pixels high; else 527
// (not 1 bit per pixel, or unreadable), 528 (not taller than wide) or 529 (another size).
std::uint16_t CheckLusterImage(const std::u16string& path);

// Fills the paths and checks the images: 524 when the user interface and the monitor come from
// different builds, 518 when luster printing is not enabled, 0 without a luster ribbon, else the
// first image's problem (the back is looked at only when the front passes).
std::uint16_t PrepareLusterImages(LusterImagePaths& paths, bool enabled, bool lusterRibbon);
