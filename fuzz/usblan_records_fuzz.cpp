// The USB-LAN driver's device-information record: any 1,578 bytes read into a record whose
// descriptor texts stay within their descriptors and hold no zero unit.
#include <cstdint>

#include "FuzzInput.h"
#include "common/NetworkAdapterHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UsbLanDeviceRecord record;
  const bool read = ReadUsbLanDeviceRecord(data, size, record);
  FUZZ_CHECK(read == (size >= 1578));
  if (!read) return 0;
  for (const std::u16string& text : record.strings) {
    FUZZ_CHECK(text.size() <= 126);
    FUZZ_CHECK(text.find(u'\0') == std::u16string::npos);
  }
  return 0;
}
