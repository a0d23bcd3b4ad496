/*
 * Finds or inserts the member, then overwrites its pair, so the initial 300s never remain.
 */
#include "filters/MSRenderer/ImageResolutionMap.h"

void SetResolutionEntry(ImageResolutionMap& map, const std::string& memberName, std::int32_t shortEdgeDpi,
                        std::int32_t longEdgeDpi) {
  auto entry = map.try_emplace(memberName, 300, 300).first;
  entry->second = {shortEdgeDpi, longEdgeDpi};
}
