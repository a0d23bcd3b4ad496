/*
 * Finds a display name in the constant profile table and turns a miss into an empty string.
 */
#include "common/coloradjustment/ColorProfileKey.h"

#include "common/coloradjustment/UtilityConstants.h"

std::string GetColorProfileKey(const std::u16string& displayName) {
  const auto it = ColorProfileKeyTable.find(displayName);
  return it == ColorProfileKeyTable.end() ? std::string() : it->second;
}
