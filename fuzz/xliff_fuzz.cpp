// The landing page's translation files: any bytes either give a locale with its texts or are
// refused with a reason, and never both.
#include <cstdint>
#include <string_view>

#include "FuzzInput.h"
#include "Xliff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const usb_web_proxy::XliffTranslations result =
      usb_web_proxy::ParseXliff(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result.problem.empty()) {
    FUZZ_CHECK(result.locale.empty());
    FUZZ_CHECK(result.texts.empty());
  } else {
    FUZZ_CHECK(!result.locale.empty());
    for (const auto& [key, text] : result.texts) FUZZ_CHECK(!key.empty());
  }
  return 0;
}
