// ReadProductVersion's parse over any bytes of a version block: the result is 0 exactly when the
// bytes above 0x20 hold "ProductVersion", and a block without it leaves the version 0.0.0.
#include <cstdint>
#include <string>

#include "DriverRefresh.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DriverVersion version(1, 1, 1);
  const int result = ParseProductVersionBlock(data, size, version);
  std::string kept;
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] > 0x20) kept.push_back(static_cast<char>(data[i]));
  const bool hasKey = kept.find("ProductVersion") != std::string::npos;
  FUZZ_CHECK(result == (hasKey ? 0 : 1));
  FUZZ_CHECK(hasKey || version == DriverVersion());
  return 0;
}
