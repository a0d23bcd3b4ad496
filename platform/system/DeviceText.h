// Texts of the device layer's calls: interface and setup classes between their registry text
// ("{A5DCBF10-...}") and GUIDs, and hardware-id lists as REG_MULTI_SZ values.
#pragma once

#include <string>
#include <vector>

#include "com/Unknwn.h"

namespace sys {

std::string GuidText(const GUID& guid);
// The GUID of a text; the null GUID for bad text.
GUID GuidOf(const std::string& text);
// The strings, each ended by a NUL, and one more NUL.
std::u16string MultiString(const std::vector<std::string>& strings);

}  // namespace sys
