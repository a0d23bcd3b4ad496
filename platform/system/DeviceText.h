// Texts of the device layer's calls: interface and setup classes between their registry text
// ("{A5DCBF10-...}") and GUIDs, and hardware-id lists as REG_MULTI_SZ values.
#pragma once

#include <string>
#include <vector>

#include "com/Unknwn.h"
#include "system/MachineState.h"

namespace sys {

std::string GuidText(const GUID& guid);
// The GUID of a text; the null GUID for bad text.
GUID GuidOf(const std::string& text);
// The strings, each ended by a NUL, and one more NUL.
std::u16string MultiString(const std::vector<std::string>& strings);

// Every device property of a node: description, manufacturer and friendly name (strings), the
// container id (a GUID) and the parent's instance id (a string) from its record, then the
// record's own list. A field left empty gives no property.
std::vector<DeviceProperty> NodeProperties(const DeviceRecord& d);

// A string property's bytes (UTF-16 with its terminating null).
DeviceProperty StringProperty(const GUID& fmtid, std::uint32_t pid, const std::string& value);

}  // namespace sys
