// The part names the separator gives its panel pages: the input page's name without ".fpage",
// the panel, and a count of input pages of four or more digits ("<page>.<panel>.<counter>.fpage",
// for example "/Documents/1/Pages/1.K.0000.fpage"). Every filter that reads such a name reads it
// through ParsePanelPartName.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct PanelPartName {
  std::u16string_view page;   // the input page's name without ".fpage"; never empty
  std::u16string_view panel;  // the panel word, for example "Color", "K" or "UV"; never empty
  std::uint32_t counter = 0;  // the count of input pages the separator wrote
};

// The three pieces of a name of that form; nothing for any other name (no ".fpage" at the end,
// case counting; a counter of fewer than four digits, of anything but digits, or beyond 32 bits;
// an empty panel word or page name; a panel word holding a "/"). The views point into the name.
std::optional<PanelPartName> ParsePanelPartName(std::u16string_view partName);
