/*
 * Splits a panel page's name from the right, first the extension, then the counter, then the panel
 * word, so that dots inside the page name stay part of it.
 */
#include "filters/common/PanelPartName.h"

std::optional<PanelPartName> ParsePanelPartName(std::u16string_view partName) {
  constexpr std::u16string_view kExtension = u".fpage";
  if (partName.size() <= kExtension.size() || partName.substr(partName.size() - kExtension.size()) != kExtension)
    return std::nullopt;
  const std::u16string_view stem = partName.substr(0, partName.size() - kExtension.size());

  const std::size_t counterDot = stem.rfind(u'.');
  if (counterDot == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view digits = stem.substr(counterDot + 1);
  if (digits.size() < 4) return std::nullopt;
  std::uint64_t counter = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    counter = counter * 10 + static_cast<std::uint64_t>(c - u'0');
    // Checked after each digit: the counter is at most 4294967295 before the next multiplication,
    // so the 64-bit value cannot overflow however long the digits run.
    if (counter > UINT32_MAX) return std::nullopt;
  }

  const std::u16string_view rest = stem.substr(0, counterDot);
  const std::size_t panelDot = rest.rfind(u'.');
  if (panelDot == std::u16string_view::npos || panelDot == 0) return std::nullopt;
  const std::u16string_view panel = rest.substr(panelDot + 1);
  // A slash means the dot found belongs to a folder, as in "/Documents/1.x/Pages/1.0000.fpage".
  if (panel.empty() || panel.find(u'/') != std::u16string_view::npos) return std::nullopt;

  return PanelPartName{rest.substr(0, panelDot), panel, static_cast<std::uint32_t>(counter)};
}
