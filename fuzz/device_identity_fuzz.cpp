// The USB device identity over any text (UTF-16 made from the bytes): the class is 0, 1 or 2 and
// agrees with the maker test; a VID/PID part or serial number found is a non-empty piece of the
// text without '#', and a serial from an instance id is its tail after the last backslash.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "common/PrinterUsbIds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::string_view rest = input.Rest();
  std::u16string text;
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
    text += static_cast<char16_t>(static_cast<std::uint8_t>(rest[i]) | (static_cast<std::uint8_t>(rest[i + 1]) << 8));

  const int deviceClass = ClassifyDeviceId(text);
  FUZZ_CHECK(deviceClass == 0 || deviceClass == 1 || deviceClass == 2);
  FUZZ_CHECK((deviceClass != 2) == IsMakerDeviceId(text));
  for (const auto& part : {GetDeviceIdSegment(text), GetSerialSegment(text)}) {
    if (!part) continue;
    FUZZ_CHECK(!part->empty());
    FUZZ_CHECK(part->find(u'#') == std::u16string::npos);
    FUZZ_CHECK(text.find(*part) != std::u16string::npos);
  }
  if (const auto serial = GetSerialFromDeviceId(text)) {
    FUZZ_CHECK(!serial->empty());
    FUZZ_CHECK(serial->find(u'\\') == std::u16string::npos);
    FUZZ_CHECK(text.size() > serial->size() &&
               text.compare(text.size() - serial->size(), serial->size(), *serial) == 0);
  }
  return 0;
}
