// The colour trap of one card side's colour page (PNG in, trapped colour and monochrome PNGs out,
// as the renderer calls it) on a 300 x 300 page (638 x 1013 pixels) and a 600 x 600 page
// (1276 x 2026), each with 1, 2, 4 and all worker threads. Closes with the time per megapixel and
// the speed-up against one worker. A benchmark reports; it never fails for a slow machine.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "filters/MSRenderer/colortrap/ApplyColorTrap.h"
#include "filters/MSRenderer/colortrap/GDIPlus.h"
#include "filters/MSRenderer/colortrap/ImageLock.h"

namespace {

struct PageSize {
  int width, height;
  const char* name;
};
constexpr PageSize kPages[] = {{638, 1013, "300x300"}, {1276, 2026, "600x600"}};

// A card side's colour page: a colour header band, a photo of colour gradients, lines of black
// text strokes over white and over a light colour, and gray rules.
std::vector<BYTE> CardPage(const PageSize& size) {
  GDIPlus gdiplus;
  Gdiplus::Bitmap bitmap(size.width, size.height, PixelFormat24bppRGB);
  Gdiplus::BitmapData data{};
  const Gdiplus::Rect whole(0, 0, size.width, size.height);
  bitmap.LockBits(&whole, Gdiplus::ImageLockModeWrite, PixelFormat24bppRGB, &data);
  const double s = size.width / 638.0;
  for (int y = 0; y < size.height; ++y) {
    BYTE* row = static_cast<BYTE*>(data.Scan0) + static_cast<std::size_t>(y) * data.Stride;
    for (int x = 0; x < size.width; ++x) {
      const double u = x / s, v = y / s;
      BYTE r = 255, g = 255, b = 255;
      if (v < 130) {
        r = 20, g = 60, b = 150;
      } else if (u >= 40 && u < 300 && v >= 170 && v < 520) {
        r = static_cast<BYTE>(u), g = static_cast<BYTE>(v / 2), b = static_cast<BYTE>(255 - u / 2);
      } else if (v >= 560 && v < 960 && (static_cast<int>(v) % 40) < 18) {
        const bool stroke = (static_cast<int>(u / 3) % 5) < 3 && u > 40 && u < 600;
        const bool tinted = u >= 320;
        if (stroke)
          r = g = b = 0;
        else if (tinted)
          r = 230, g = 240, b = 200;
      } else if (static_cast<int>(v) % 97 == 0) {
        r = g = b = 128;
      }
      row[x * 3] = b, row[x * 3 + 1] = g, row[x * 3 + 2] = r;
    }
  }
  bitmap.UnlockBits(&data);
  bitmap.SetResolution(static_cast<Gdiplus::REAL>(300 * s), static_cast<Gdiplus::REAL>(300 * s));
  return BitmapPngBytes([&bitmap](IStream* stream) { bitmap.Save(stream, &Gdiplus::CLSID_GdiplusPngEncoder); });
}

void BM_ColorTrap(benchmark::State& state) {
  const PageSize& size = kPages[state.range(0)];
  const int workers = static_cast<int>(state.range(1));
  const std::vector<BYTE> page = CardPage(size);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            workers > 0 ? workers : tbb::info::default_concurrency());
  std::vector<BYTE> color, k;
  for (auto _ : state) {
    if (!ApplyColorTrap(ColorTrapSide{1, 1}, page, color, k)) {
      state.SkipWithError("the trap made no layers");
      break;
    }
    benchmark::DoNotOptimize(color.data());
  }
  const double megapixels = size.width * static_cast<double>(size.height) / 1e6;
  state.counters["Mpx"] = megapixels;
  state.SetLabel(std::string(size.name) + ", " + (workers > 0 ? std::to_string(workers) : std::string("all")) +
                 " worker(s)");
}
BENCHMARK(BM_ColorTrap)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 0}})
    ->ArgNames({"page", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const double ms = run.GetAdjustedRealTime();  // in the run's unit, milliseconds
        const auto mpx = run.counters.find("Mpx");
        times[run.run_name.args] = {ms, mpx == run.counters.end() ? 0.0 : mpx->second.value};
      }
    ConsoleReporter::ReportRuns(reports);
  }
  std::map<std::string, std::pair<double, double>> times;  // "page:0/workers:1" -> ms, Mpx
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nColour trap, one card side's colour page (%d hardware threads):\n", tbb::info::default_concurrency());
  for (int page = 0; page < 2; ++page) {
    const auto one = reporter.times.find("page:" + std::to_string(page) + "/workers:1");
    for (int workers : {1, 2, 4, 0}) {
      const auto it = reporter.times.find("page:" + std::to_string(page) + "/workers:" + std::to_string(workers));
      if (it == reporter.times.end() || it->second.second <= 0) continue;
      const double speedup = one != reporter.times.end() ? one->second.first / it->second.first : 0;
      std::printf("  %s, %-3s workers: %8.1f ms, %7.1f ms per megapixel, speed-up %.2f\n", kPages[page].name,
                  workers ? std::to_string(workers).c_str() : "all", it->second.first,
                  it->second.first / it->second.second, speedup);
    }
  }
  benchmark::Shutdown();
  return 0;
}
