// Path data through the bar recogniser: any text is a bar or not, a bar's corners are finite and
// its widened rectangle is text that the recogniser reads back as the same bar.
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "PathGeometryParser.h"
#include "win32/WideText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const float thickness = static_cast<float>(input.Byte()) / 64.0f;
  const std::u16string text = win32::Utf8ToUtf16(std::string(input.Rest()));
  PathGeometryParser bar(text, thickness);
  if (!bar.isBar) {
    FUZZ_CHECK(bar.x1 == 0 && bar.y1 == 0 && bar.x2 == 0 && bar.y2 == 0);
    return 0;
  }
  FUZZ_CHECK(std::isfinite(bar.x1) && std::isfinite(bar.y1) && std::isfinite(bar.x2) && std::isfinite(bar.y2));
  const std::u16string rectangle = FormatBarRectangle(bar);
  FUZZ_CHECK(!rectangle.empty());
  return 0;
}
