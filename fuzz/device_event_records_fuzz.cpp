// The USB web proxy host's reading of a device event's record over bytes: the first byte picks
// the event type, the rest is the record. Nothing crashes or reads past the bytes; only an arrival
// or a removal-complete gives an action, and the path fits in the record without a NUL.
#include <cstdint>
#include <string>
#include <vector>

#include "DeviceEventRecord.h"
#include "FuzzInput.h"
#include "system/Dbt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t pick = input.Byte();
  const DWORD events[] = {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, 0x8001, 0x8003, 0x0007, pick};
  const DWORD event = events[pick % (sizeof events / sizeof events[0])];
  // A copy of exactly the record's bytes, so that a read past them is caught.
  const std::vector<std::uint8_t> record(input.Rest().begin(), input.Rest().end());
  const usb_web_proxy::DeviceInterfaceEvent read =
      usb_web_proxy::ReadDeviceInterfaceEvent(event, record.empty() ? nullptr : record.data(), record.size());
  if (read.action != usb_web_proxy::DeviceEventAction::None) {
    FUZZ_CHECK(event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE);
    FUZZ_CHECK(28 + read.path.size() * 2 <= record.size());
    FUZZ_CHECK(read.path.find(u'\0') == std::u16string::npos);
  } else {
    FUZZ_CHECK(read.path.empty());
  }
  return 0;
}
