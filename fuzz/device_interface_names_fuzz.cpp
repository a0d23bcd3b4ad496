// Device interface names and port names as the status program reads them: the bytes as UTF-16
// text (little-endian pairs) cut to a device instance id, tested for the USB printing interface
// and the USB-LAN ids, and read as a port name.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "USBPrinterStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string name;
  for (std::size_t i = 0; i + 1 < size; i += 2) name += static_cast<char16_t>(data[i] | (data[i + 1] << 8));

  std::u16string instanceId;
  const bool names = InstanceIdFromInterfaceName(name, instanceId);
  FUZZ_CHECK(names == (name.find(u'#') != std::u16string::npos));
  if (names) {
    FUZZ_CHECK(instanceId.size() < name.size());
    FUZZ_CHECK(instanceId.find(u'#') == std::u16string::npos);
    for (char16_t c : instanceId) FUZZ_CHECK(!(c >= u'a' && c <= u'z'));
  }
  if (IsUsbPrintInterface(name)) FUZZ_CHECK(name.size() >= 38);
  if (IsUsbLanDeviceName(name)) FUZZ_CHECK(name.find(u"VID_2B4C&PID_030") != std::u16string::npos);
  if (IsUsbMonitorPortName(name)) FUZZ_CHECK(name.size() == 6);
  return 0;
}
