// FindPublishedInf's matching over any bytes of an INF (UTF-8, or UTF-16 with its mark): pieces of
// at most 99 characters, both texts in one piece. In a plain ASCII text a match needs both texts
// in the bytes themselves.
#include <cstdint>
#include <string>

#include "DriverPackages.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool printer = PublishedInfTextMatches(data, size, kPrinterInfMarker, kPrinterInfSection);
  const bool usbLan = PublishedInfTextMatches(data, size, kUsbLanInfMarker, kUsbLanInfDescription);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  bool ascii = true;
  for (std::size_t i = 0; i < size && ascii; ++i) ascii = data[i] < 0x80;
  if (ascii) {
    if (printer)
      FUZZ_CHECK(bytes.find("Orvanta") != std::string::npos && bytes.find("INSTALL_VLQ_WIN10") != std::string::npos);
    if (usbLan) FUZZ_CHECK(bytes.find("Orvanta High Speed USB Connection") != std::string::npos);
  }
  return 0;
}
