/*
 * Builds one picture of a card side from the PNG files in its folder. WriteCardSidePreview decodes
 * the files, sorts them into kinds by name, and paints them on a white canvas: colour first, then
 * black, then the outline of the topcoat area. Panels are sampled to the canvas size as they are
 * painted, so they need not match. The result goes to a temporary file that is renamed at the end,
 * so a failed write leaves an earlier preview in place.
 */
#include "CardPreview.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace emulator {

namespace fs = std::filesystem;

namespace {

// The outline colour of the topcoat area.
constexpr std::uint8_t kOutline[3] = {0x00, 0xA0, 0xFF};
// Below this luminance a K or topcoat pixel counts as applied.
constexpr int kAppliedBelow = 128;
// Decoding stops beyond this many pixels (a card panel at 1200 dpi has about 13 million).
constexpr std::uint64_t kMaxPixels = 64ull << 20;

// Rows from the top without padding, so pixel (x, y) starts at byte (y * width + x) * 3. At checks
// no bounds.
struct Image {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel
  const std::uint8_t* At(unsigned x, unsigned y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

// A file that can't be opened gives no bytes and fails at the header, like one that isn't a PNG.
// On false the image may be partly filled and must be dropped.
bool Decode(const std::string& path, Image& image) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return false;
  // Checked before the pixel buffer is allocated, so a header with huge dimensions costs no
  // memory. The product is taken in 64 bits because two 32-bit sizes can overflow. Empty sizes are
  // refused since Sample divides by the canvas size and subtracts 1 from the panel's.
  if (std::uint64_t(png.width) * png.height > kMaxPixels || png.width == 0 || png.height == 0) {
    png_image_free(&png);
    return false;
  }
  // Asking for RGB makes libpng convert grey, palette and 16-bit files, so the code below sees one
  // layout.
  png.format = PNG_FORMAT_RGB;
  image.width = png.width;
  image.height = png.height;
  image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  // Transparent pixels over white, as on a white card.
  png_color background{0xFF, 0xFF, 0xFF};
  if (!png_image_finish_read(&png, &background, image.rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  return true;
}

// The weights add up to 1000, so white gives 255 and black 0. A red of (200, 0, 0) gives 59 and
// would count as applied in a K or topcoat panel.
int Luminance(const std::uint8_t* p) { return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000; }

// The panel's pixel under the preview's pixel (x, y), nearest neighbour.
const std::uint8_t* Sample(const Image& panel, const Image& canvas, unsigned x, unsigned y) {
  // With a panel 20 wide and a canvas 40 wide, x = 12 reads column 6 and x = 39 reads column 19.
  // The 64-bit product can't overflow.
  const unsigned px = std::min(panel.width - 1, unsigned(std::uint64_t(x) * panel.width / canvas.width));
  const unsigned py = std::min(panel.height - 1, unsigned(std::uint64_t(y) * panel.height / canvas.height));
  return panel.At(px, py);
}

// Only the text is lowered, so the word must be given in lower case.
bool ContainsWord(const std::string& text, const char* word) {
  std::string lower(text.size(), ' ');
  std::transform(text.begin(), text.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find(word) != std::string::npos;
}

// Writes 24-bit RGB rows as PNG with the "sub" filter and run-length deflate: a card-sized
// picture in a fraction of the time libpng's default filter search and level take.
bool WritePng(const std::string& path, const Image& image, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot open the file";
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool written = false;  // set after setjmp: it must survive a longjmp
  // On an error libpng jumps back to setjmp, which then returns non-zero, and the block is skipped
  // with written still false. The jump runs no destructors, so no C++ object that owns something
  // should be created inside the block.
  if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // This filter stores each byte as its difference from the pixel to the left, so flat areas
    // become runs of zeros, which the run-length strategy packs well.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (unsigned y = 0; y < image.height; ++y)
      png_write_row(png, const_cast<png_bytep>(image.rgb.data() + std::size_t(y) * image.width * 3));
    png_write_end(png, info);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  // Closing flushes the last buffered bytes, so a full disk may show only here.
  if (std::fclose(file) != 0) written = false;
  if (!written) error = "the PNG cannot be written";
  return written;
}

}  // namespace

// The order decides names that fit twice: "ColorTopcoat.png" is a topcoat, and "CMYK.png" is
// colour through "cmy" before its K is looked at.
PanelKind PanelKindOfFile(const std::string& fileName) {
  if (ContainsWord(fileName, "topcoat") || ContainsWord(fileName, "overlay")) return PanelKind::kTopcoat;
  if (ContainsWord(fileName, "color") || ContainsWord(fileName, "cmy") || ContainsWord(fileName, "ymc"))
    return PanelKind::kColor;
  // A lone K is matched with its case and only as the whole stem or before "-" or "_", so
  // "K-2.png" is black but "Kiosk.png" is not.
  const std::string stem = fs::path(fileName).stem().string();
  if (ContainsWord(fileName, "mono") || ContainsWord(fileName, "black") || stem == "K" || stem.rfind("K-", 0) == 0 ||
      stem.rfind("K_", 0) == 0)
    return PanelKind::kBlack;
  return PanelKind::kOther;
}

bool WriteCardSidePreview(const std::string& sideFolder, std::string& error) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The extension must be exactly ".png". The preview is left out so that a second run doesn't
  // read its own result.
  for (auto it = fs::directory_iterator(sideFolder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".png" && it->path().filename() != kPreviewFileName) files.push_back(it->path());
  // Directory order is unspecified; sorting fixes which panel comes first and so gives the same
  // picture on each run.
  std::sort(files.begin(), files.end());
  std::vector<std::pair<PanelKind, Image>> panels;
  for (const fs::path& file : files) {
    Image image;
    // Files that don't decode are passed over. Panels of kind kOther are kept and can set the
    // canvas size, but are not painted: a folder with only UV.png gives a plain white preview.
    if (Decode(file.string(), image)) panels.emplace_back(PanelKindOfFile(file.filename().string()), std::move(image));
  }
  if (panels.empty()) {
    error = "no panel of " + sideFolder + " decodes as PNG";
    return false;
  }
  // The canvas: the colour panel's size, else the first panel's; white.
  auto colour = std::find_if(panels.begin(), panels.end(), [](const auto& p) { return p.first == PanelKind::kColor; });
  Image canvas;
  canvas.width = (colour != panels.end() ? colour->second : panels.front().second).width;
  canvas.height = (colour != panels.end() ? colour->second : panels.front().second).height;
  canvas.rgb.assign(std::size_t(canvas.width) * canvas.height * 3, 0xFF);
  std::vector<bool> topcoat(std::size_t(canvas.width) * canvas.height, false);
  bool anyTopcoat = false;
  // The kinds form the outer loop so that black lands on top of colour whatever the files are
  // called. Within a kind the sorted order holds, and a later colour panel covers an earlier one.
  for (PanelKind kind : {PanelKind::kColor, PanelKind::kBlack, PanelKind::kTopcoat}) {
    for (const auto& [panelKind, panel] : panels) {
      if (panelKind != kind) continue;
      for (unsigned y = 0; y < canvas.height; ++y)
        for (unsigned x = 0; x < canvas.width; ++x) {
          const std::uint8_t* p = Sample(panel, canvas, x, y);
          std::uint8_t* out = &canvas.rgb[(std::size_t(y) * canvas.width + x) * 3];
          if (kind == PanelKind::kColor) {
            std::copy(p, p + 3, out);
          } else if (kind == PanelKind::kBlack) {
            // Light pixels of the K panel leave the colour below as it is.
            if (Luminance(p) < kAppliedBelow) out[0] = out[1] = out[2] = 0;
          } else if (Luminance(p) < kAppliedBelow) {
            // Only the mask is set here; the outline needs the finished area, with all topcoat
            // panels joined.
            topcoat[std::size_t(y) * canvas.width + x] = true;
            anyTopcoat = true;
          }
        }
    }
  }
  // The topcoat area's outline: its pixels with a neighbour outside it (or on the card's edge).
  if (anyTopcoat) {
    // Signed coordinates let the caller ask for x - 1 at x = 0; a position off the card counts as
    // outside the area.
    auto in = [&](long x, long y) {
      return x >= 0 && y >= 0 && x < long(canvas.width) && y < long(canvas.height) &&
             topcoat[std::size_t(y) * canvas.width + std::size_t(x)];
    };
    for (long y = 0; y < long(canvas.height); ++y)
      for (long x = 0; x < long(canvas.width); ++x) {
        if (!in(x, y)) continue;
        bool edge = false;
        // Looking up to two pixels away makes the line two pixels thick, drawn inside the area.
        // For an area over columns 0 to 19, columns 18 and 19 are painted on the right side and 17
        // is not.
        for (long d = 1; d <= 2 && !edge; ++d) edge = !in(x - d, y) || !in(x + d, y) || !in(x, y - d) || !in(x, y + d);
        if (edge) std::copy(kOutline, kOutline + 3, &canvas.rgb[(std::size_t(y) * canvas.width + std::size_t(x)) * 3]);
      }
  }
  const std::string target = (fs::path(sideFolder) / kPreviewFileName).string();
  // With ".part" at the end the extension is no longer ".png", so a leftover file isn't taken for
  // a panel.
  const std::string partial = target + ".part";
  if (!WritePng(partial, canvas, error)) {
    error = "cannot write " + target + ": " + error;
    fs::remove(partial, ec);
    return false;
  }
  fs::rename(partial, target, ec);
  if (ec) {
    error = "cannot write " + target + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace emulator
