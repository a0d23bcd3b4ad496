/*
 * Pages of an XPS package become PNG strings by way of MuPDF pixmaps and libpng, with the seconds
 * of each step added to the caller's totals. RenderSide turns a list of formats into page and
 * format pairs for RenderPanels, which draws each pair into a fresh pixmap and passes the rows to
 * EncodePng, packing them first for 1-bit formats. All MuPDF work runs on the one context the
 * constructor makes. Both libraries report errors by longjmp, which decides where handles are
 * declared and released.
 */
#include "BarePanels.h"

#include <mupdf/fitz.h>
#include <png.h>
#include <zlib.h>

#include <chrono>
#include <csetjmp>

namespace barepanels {

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
// The bytes go to a string, so there is nothing to flush; given a null flush function, libpng
// would fall back to its own, which treats the io pointer as a FILE.
void NoFlush(png_structp) {}

// Packs 8-bit gray rows into 1-bit rows: at or above the middle is white.
std::vector<unsigned char> PackOneBit(const unsigned char* gray, int width, int height, std::size_t stride,
                                      std::size_t& packedStride) {
  // Rounds up to whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes per row. Pixel 9 then
  // lands in byte 1 under the mask 0x80 >> 1 = 0x40, and the six spare bits stay 0.
  packedStride = (static_cast<std::size_t>(width) + 7) / 8;
  std::vector<unsigned char> packed(packedStride * static_cast<std::size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = gray + static_cast<std::size_t>(y) * stride;
    unsigned char* out = packed.data() + static_cast<std::size_t>(y) * packedStride;
    for (int x = 0; x < width; ++x)
      if (in[x] >= 128) out[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
  }
  return packed;
}

}  // namespace

bool EncodePng(const unsigned char* rows, int width, int height, std::size_t stride, bool oneBit, std::string& out) {
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // A libpng error in any later call jumps back here and returns false, so this must precede the
  // calls that write. By then `out` may already hold part of a PNG.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, &AppendBytes, &NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), oneBit ? 1 : 8,
               oneBit ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The product's settings: rows of whole-byte samples take the "sub" filter and run-length
  // deflate; 1-bit rows libpng's default.
  if (!oneBit) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(png, Z_RLE);
  }
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rows + static_cast<std::size_t>(y) * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

BareRenderer::BareRenderer() {
  ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx_) return;
  // When registering the handlers throws, the context is dropped and ctx_ stays null, which
  // RenderPanels checks and reports.
  fz_try(ctx_) { fz_register_document_handlers(ctx_); }
  fz_catch(ctx_) {
    fz_drop_context(ctx_);
    ctx_ = nullptr;
  }
}

BareRenderer::~BareRenderer() {
  if (ctx_) fz_drop_context(ctx_);
}

bool BareRenderer::RenderSide(const std::string& package, const std::vector<PanelFormat>& formats, float dpi, int width,
                              int height, std::vector<std::string>& pngs, StepTimes& times, std::string& error) {
  std::vector<PagePanel> panels;
  // The position in `formats` is the page number: the second format draws page 1.
  for (std::size_t i = 0; i < formats.size(); ++i) panels.push_back({static_cast<int>(i), formats[i]});
  return RenderPanels(package, panels, dpi, width, height, pngs, times, error);
}

bool BareRenderer::RenderPanels(const std::string& package, const std::vector<PagePanel>& panels, float dpi, int width,
                                int height, std::vector<std::string>& pngs, StepTimes& times, std::string& error) {
  if (!ctx_) {
    error = "no MuPDF context";
    return false;
  }
  fz_context* ctx = ctx_;
  // One slot per panel from the start, so after a failure the panels not reached are left as empty
  // strings.
  pngs.assign(panels.size(), {});
  fz_buffer* buffer = nullptr;
  fz_stream* stream = nullptr;
  fz_document* document = nullptr;
  fz_page* page = nullptr;
  int loaded = -1;  // the page number of `page`
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  bool ok = true;
  // fz_try rests on setjmp; without fz_var, changes made to these locals inside the block could be
  // lost when fz_always and fz_catch read them after a throw.
  fz_var(buffer);
  fz_var(stream);
  fz_var(document);
  fz_var(page);
  fz_var(loaded);
  fz_var(pixmap);
  fz_var(device);
  fz_var(ok);
  fz_try(ctx) {
    double t = Now();
    // The buffer borrows the bytes of `package` without copying them; it is dropped before this
    // function returns.
    buffer =
        fz_new_buffer_from_shared_data(ctx, reinterpret_cast<const unsigned char*>(package.data()), package.size());
    stream = fz_open_buffer(ctx, buffer);
    document = fz_open_document_with_stream(ctx, "application/vnd.ms-xpsdocument", stream);
    times.open += Now() - t;
    const int pages = fz_count_pages(ctx, document);
    // Every page number is checked before the first panel is drawn, so one bad number fails the
    // whole call with no PNG made.
    for (const PagePanel& panel : panels)
      if (panel.page < 0 || panel.page >= pages)
        fz_throw(ctx, FZ_ERROR_GENERIC, "a panel names no page of the package");
    for (std::size_t i = 0; i < panels.size() && ok; ++i) {
      const PanelFormat format = panels[i].format;
      if (panels[i].page != loaded) {
        fz_drop_page(ctx, page);
        // Cleared before the load, because a throw from fz_load_page would otherwise make
        // fz_always drop the old page a second time.
        page = nullptr;
        t = Now();
        page = fz_load_page(ctx, document, panels[i].page);
        loaded = panels[i].page;
        times.open += Now() - t;
      }
      t = Now();
      const bool color = format == PanelFormat::Rgb24;
      // The anti-aliasing levels belong to the context and outlast a panel, so both are set anew
      // each time.
      fz_set_graphics_aa_level(ctx, color ? 8 : 0);
      fz_set_text_aa_level(ctx, format == PanelFormat::OneBitAliased ? 0 : 8);
      pixmap = fz_new_pixmap(ctx, color ? fz_device_rgb(ctx) : fz_device_gray(ctx), width, height, nullptr, 0);
      // A new pixmap's samples are not initialised; 255 gives the page a white ground.
      fz_clear_pixmap_with_value(ctx, pixmap, 255);
      device = fz_new_draw_device(ctx, fz_identity, pixmap);
      // Page units are points, 72 to the inch: at 300 dpi the scale is about 4.17, and 72 points
      // cover 300 pixels.
      fz_run_page(ctx, page, device, fz_scale(dpi / 72.0f, dpi / 72.0f), nullptr);
      fz_close_device(ctx, device);
      fz_drop_device(ctx, device);
      device = nullptr;
      times.rasterise += Now() - t;
      const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
      const std::size_t stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, pixmap));
      if (color) {
        t = Now();
        ok = EncodePng(samples, width, height, stride, false, pngs[i]);
        times.png += Now() - t;
      } else {
        t = Now();
        std::size_t packedStride = 0;
        // No MuPDF call runs while `packed` is alive, since a throw's longjmp would skip its
        // destructor.
        const std::vector<unsigned char> packed = PackOneBit(samples, width, height, stride, packedStride);
        times.convert += Now() - t;
        t = Now();
        ok = EncodePng(packed.data(), width, height, packedStride, true, pngs[i]);
        times.png += Now() - t;
      }
      if (!ok) error = "libpng could not encode the panel";
      fz_drop_pixmap(ctx, pixmap);
      pixmap = nullptr;
    }
  }
  fz_always(ctx) {
    // Runs after success and failure alike; handles already released were set to null, which the
    // drop functions accept.
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, document);
    fz_drop_stream(ctx, stream);
    fz_drop_buffer(ctx, buffer);
  }
  fz_catch(ctx) {
    error = fz_caught_message(ctx);
    ok = false;
  }
  return ok;
}

}  // namespace barepanels
