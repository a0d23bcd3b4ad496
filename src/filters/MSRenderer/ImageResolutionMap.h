// The resolutions of a card side's panel images, by archive member name ("Color.png", "K.png",
// ...): the short-edge and the long-edge resolution in dots per inch, which the card manifest
// lists per image.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

using ImageResolutionMap = std::map<std::string, std::pair<std::int32_t, std::int32_t>>;

// Sets the member's pair, inserting the member when the map lacks it.
void SetResolutionEntry(ImageResolutionMap& map, const std::string& memberName, std::int32_t shortEdgeDpi,
                        std::int32_t longEdgeDpi);
