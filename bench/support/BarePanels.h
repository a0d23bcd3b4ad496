// The least a program can do to turn panel pages into PNG panels: MuPDF opens the XPS package and
// draws each page at the panel's resolution, a 1-bit panel is thresholded and packed, and libpng
// encodes the rows. Nothing of the driver takes part; the renderer's and the print road's figures
// are read beside it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct fz_context;

namespace barepanels {

// How a page becomes its panel: 24-bit colour drawn anti-aliased, or 1-bit (drawn gray, threshold
// at the middle) with shapes drawn aliased and text anti-aliased or not.
enum class PanelFormat { Rgb24, OneBitTextAntialiased, OneBitAliased };

// Seconds spent in each step, summed over the panels drawn.
struct StepTimes {
  double open = 0;       // opening the package and loading the page
  double rasterise = 0;  // drawing the page
  double convert = 0;    // threshold and packing of 1-bit panels
  double png = 0;        // libpng encoding
};

class BareRenderer {
 public:
  BareRenderer();
  ~BareRenderer();
  BareRenderer(const BareRenderer&) = delete;
  BareRenderer& operator=(const BareRenderer&) = delete;

  // Opens the package once and draws its pages 0..formats.size()-1 at dpi into width x height
  // pixels (the page's own size: MuPDF gives a page's bounds in whole points), one PNG each.
  // False with a reason in error when MuPDF or libpng fails.
  bool RenderSide(const std::string& package, const std::vector<PanelFormat>& formats, float dpi, int width, int height,
                  std::vector<std::string>& pngs, StepTimes& times, std::string& error);

  // One panel drawn from a page of the package (0-based), in a format.
  struct PagePanel {
    int page = 0;
    PanelFormat format = PanelFormat::Rgb24;
  };
  // The same for any pages: each panel drawn from its page, which is loaded once for the panels
  // that follow one another on it (a card side's page drawn as its colour, black and topcoat
  // panels), one PNG per panel.
  bool RenderPanels(const std::string& package, const std::vector<PagePanel>& panels, float dpi, int width, int height,
                    std::vector<std::string>& pngs, StepTimes& times, std::string& error);

 private:
  fz_context* ctx_ = nullptr;
};

// PNG bytes of 8-bit RGB rows, or of 1-bit gray rows (packed, most significant bit first, 1 = white),
// encoded as the product encodes its panels (8-bit rows: the "sub" filter, run-length deflate).
bool EncodePng(const unsigned char* rows, int width, int height, std::size_t stride, bool oneBit, std::string& out);

}  // namespace barepanels
