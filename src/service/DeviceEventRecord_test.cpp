// The reading of a device event's record: only an arrival or a removal-complete with a whole
// device-interface record names a path.
#include "DeviceEventRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "system/Dbt.h"
#include "win32/WideText.h"

namespace {

using usb_web_proxy::DeviceEventAction;

constexpr DWORD kVolume = 2;  // DBT_DEVTYP_VOLUME
constexpr DWORD kHandle = 6;  // DBT_DEVTYP_HANDLE
// This and the next code are stages before a removal is complete, so neither may be reported as a
// removal.
constexpr DWORD kQueryRemove = 0x8001;
constexpr DWORD kRemovePending = 0x8003;

// A record of the type with the path's UTF-16 units and a terminator; `size` overrides the
// header's size field (0: the true size).
std::vector<std::uint8_t> Record(DWORD type, const std::string& path, DWORD size = 0) {
  const std::u16string name = win32::Utf8ToUtf16(path);
  // The name starts at byte 28, after three DWORDs and a GUID. The extra unit stays zero and is
  // the terminator, so "SN1" gives 28 + 4 * 2 = 36 bytes.
  std::vector<std::uint8_t> bytes(28 + (name.size() + 1) * 2, 0);
  const DWORD trueSize = static_cast<DWORD>(bytes.size());
  const DWORD stated = size ? size : trueSize;
  // The size goes into the first DWORD and the type into the second, the two header fields that
  // the reader checks.
  std::memcpy(bytes.data(), &stated, 4);
  std::memcpy(bytes.data() + 4, &type, 4);
  std::memcpy(bytes.data() + 28, name.data(), name.size() * 2);
  return bytes;
}

TEST(DeviceEventRecord, OnlyArrivalAndRemovalOfADeviceInterfaceNameAPath) {
  const std::string path = "\\\\?\\USB#VID_2B4C&PID_0310#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  std::vector<std::uint8_t> unterminated = Record(DBT_DEVTYP_DEVICEINTERFACE, "SN9");
  // Cuts off the terminator, leaving 34 of 36 bytes. The size field has to be lowered to match, or
  // the record would be refused for claiming more than it holds.
  unterminated.resize(unterminated.size() - 2);
  const DWORD unterminatedSize = static_cast<DWORD>(unterminated.size());
  std::memcpy(unterminated.data(), &unterminatedSize, 4);
  std::vector<std::uint8_t> oddSize = Record(DBT_DEVTYP_DEVICEINTERFACE, "AB");
  // Covers "A" and only the low byte of "B". The buffer keeps its 34 bytes, so it is the stated
  // size of 31 that must end the path.
  const DWORD odd = 28 + 3;
  std::memcpy(oddSize.data(), &odd, 4);
  struct Case {
    const char* name;
    DWORD event;
    std::vector<std::uint8_t> record;
    DeviceEventAction action;
    std::string path;
  };
  // The refused sizes sit next to their limits: 11 bytes is one short of the 12-byte header, and a
  // stated 27 is one short of the name's offset. An empty name is still a whole record, so it
  // gives an arrival with an empty path.
  const Case cases[] = {
      {"arrival", DBT_DEVICEARRIVAL, Record(DBT_DEVTYP_DEVICEINTERFACE, path), DeviceEventAction::Arrival, path},
      {"removal complete", DBT_DEVICEREMOVECOMPLETE, Record(DBT_DEVTYP_DEVICEINTERFACE, path),
       DeviceEventAction::Removal, path},
      {"query remove", kQueryRemove, Record(DBT_DEVTYP_DEVICEINTERFACE, path), DeviceEventAction::None, ""},
      {"remove pending", kRemovePending, Record(DBT_DEVTYP_DEVICEINTERFACE, path), DeviceEventAction::None, ""},
      {"volume record", DBT_DEVICEARRIVAL, Record(kVolume, path), DeviceEventAction::None, ""},
      {"handle record", DBT_DEVICEREMOVECOMPLETE, Record(kHandle, path), DeviceEventAction::None, ""},
      {"no record", DBT_DEVICEARRIVAL, {}, DeviceEventAction::None, ""},
      {"shorter than a header", DBT_DEVICEARRIVAL, std::vector<std::uint8_t>(11, 0), DeviceEventAction::None, ""},
      {"stated size below the name", DBT_DEVICEARRIVAL, Record(DBT_DEVTYP_DEVICEINTERFACE, path, 27),
       DeviceEventAction::None, ""},
      {"stated size beyond the bytes", DBT_DEVICEARRIVAL, Record(DBT_DEVTYP_DEVICEINTERFACE, "SN1", 4096),
       DeviceEventAction::None, ""},
      {"empty name", DBT_DEVICEARRIVAL, Record(DBT_DEVTYP_DEVICEINTERFACE, ""), DeviceEventAction::Arrival, ""},
      {"name without terminator", DBT_DEVICEARRIVAL, unterminated, DeviceEventAction::Arrival, "SN9"},
      {"half a character at the end", DBT_DEVICEARRIVAL, oddSize, DeviceEventAction::Arrival, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty vector is passed as a null pointer, which makes "no record" test the null check as
    // well as the length.
    const usb_web_proxy::DeviceInterfaceEvent event =
        usb_web_proxy::ReadDeviceInterfaceEvent(c.event, c.record.empty() ? nullptr : c.record.data(), c.record.size());
    EXPECT_EQ(event.action, c.action);
    // Checked for the None cases too: a refused record must not leave part of a path behind.
    EXPECT_EQ(win32::Utf16ToUtf8(event.path), c.path);
  }
  EXPECT_EQ(usb_web_proxy::DeviceEventRecordSize(nullptr), 0u);
  const std::vector<std::uint8_t> record = Record(DBT_DEVTYP_DEVICEINTERFACE, "SN1");
  // The size comes from the header field, which Record sets to the true length when no override is
  // given.
  EXPECT_EQ(usb_web_proxy::DeviceEventRecordSize(record.data()), record.size());
}

}  // namespace
