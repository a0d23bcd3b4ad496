// The key of a colour profile from its display name.
#pragma once

#include <string>

// The key of the profile whose display name equals `displayName` exactly (case counting); the
// empty string when the table has no such name.
std::string GetColorProfileKey(const std::u16string& displayName);
