/*
 * Turns one black panel into a list of masked copies and puts them in a fixed order.
 * BuildMaskedPanels tries the external files first if the set asks for them and otherwise, or when
 * they fail, uses the built-in resources. Both ways append to maskedPanels, so the list must be
 * empty beforehand: ShuffleMaskedPanels picks the order by its length alone, and GetMaskedPanel
 * then reads it by index.
 */
#include "filters/MSRenderer/kmask/KPanelMaskSet.h"

#include <cstdio>
#include <utility>

#include "filters/MSRenderer/kmask/MaskImages.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

bool IsSetSize(int count) { return count == 2 || count == 3 || count == 5; }

}  // namespace

std::vector<std::u16string> MaskNames(int count, bool external) {
  std::vector<std::u16string> names;
  if (!IsSetSize(count)) return names;
  for (int position = 1; position <= count; ++position) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%02dof%02d", external ? "Ext" : "Int", position, count);
    names.push_back(win32::Utf8ToUtf16(text));
  }
  return names;
}

// Each pair holds the front and the back number; a backVariant other than 1 takes the front one.
// "Int02of02" gives 113 or 123. The numbers follow no even step, so they are listed and not
// computed.
unsigned KPanelMaskSet::InternalMaskResourceId(const std::u16string& name) const {
  static const std::map<std::u16string, std::pair<unsigned, unsigned>> kResources = {
      {u"Int01of02", {112, 121}}, {u"Int02of02", {113, 123}}, {u"Int01of03", {103, 122}}, {u"Int02of03", {104, 125}},
      {u"Int03of03", {105, 126}}, {u"Int01of05", {107, 127}}, {u"Int02of05", {108, 128}}, {u"Int03of05", {109, 130}},
      {u"Int04of05", {110, 131}}, {u"Int05of05", {111, 132}},
  };
  const auto it = kResources.find(name);
  if (it == kResources.end()) return 0;
  return backVariant == 1 ? it->second.second : it->second.first;
}

bool KPanelMaskSet::BuildExternalMaskedPanels(const std::string& panelPng) {
  if (!IsSetSize(maskCount)) {
    TRACE_ERROR("BuildExternalMaskedPanels: no mask set of %d masks", maskCount);
    return false;
  }
  // Remembered so that a failure can take back the copies already appended. Otherwise, if the
  // second of three files failed, one external copy would stay ahead of the three built-in ones,
  // and a list of four has no shuffle order.
  const std::size_t before = maskedPanels.size();
  for (const std::u16string& name : MaskNames(maskCount, true)) {
    const std::string mask = ReadFileBytes(FindExternalMaskFile(name));
    if (mask.empty()) {
      TRACE_WARNING("BuildExternalMaskedPanels: external mask %s is not readable", win32::Utf16ToUtf8(name).c_str());
      maskedPanels.resize(before);
      return false;
    }
    // A file that is no 1-bit PNG gives no copy: the whole external set is given up, as for an
    // unreadable file, rather than sending an empty member that would fail the card.
    std::string copy = ApplyMaskToPanel(panelPng, mask);
    if (copy.empty()) {
      TRACE_WARNING("BuildExternalMaskedPanels: external mask %s is not a usable mask",
                    win32::Utf16ToUtf8(name).c_str());
      maskedPanels.resize(before);
      return false;
    }
    maskedPanels.push_back(std::move(copy));
  }
  return true;
}

void KPanelMaskSet::BuildMaskedPanels(const std::string& panelPng) {
  if (applyExternal) {
    if (BuildExternalMaskedPanels(panelPng)) {
      TRACE_INFO("BuildMaskedPanels: %d external masks applied", maskCount);
      return;
    }
    TRACE_WARNING("BuildMaskedPanels: the external masks failed; the built-in masks serve");
  }
  // Also reached after the external attempt has refused the count, so a wrong count builds nothing
  // either way.
  if (!IsSetSize(maskCount)) {
    TRACE_ERROR("BuildMaskedPanels: no mask set of %d masks", maskCount);
    return;
  }
  for (const std::u16string& name : MaskNames(maskCount, false))
    maskedPanels.push_back(ApplyMaskToPanel(panelPng, LoadPngResource(InternalMaskResourceId(name))));
}

void KPanelMaskSet::ShuffleMaskedPanels() {
  // The order of the standard shuffle driven by a default-seeded MT19937 (for i = 1 .. n - 1,
  // j uniform in 0 .. i, swap i and j); fixed by the list's length.
  std::vector<std::size_t> order;
  switch (maskedPanels.size()) {
    case 2: order = {2, 1}; break;
    case 3: order = {3, 1, 2}; break;
    case 5: order = {5, 1, 4, 2, 3}; break;
    default: return;
  }
  std::vector<std::string> shuffled;
  // Positions count from 1, and each occurs once, so no copy is moved twice. Copies A, B, C become
  // C, A, B.
  for (std::size_t position : order) shuffled.push_back(std::move(maskedPanels[position - 1]));
  maskedPanels = std::move(shuffled);
}

std::string KPanelMaskSet::GetMaskedPanel(std::size_t index) const {
  // An index past the end gives an empty string, which the archive's add operation refuses with
  // E_INVALIDARG.
  return index < maskedPanels.size() ? maskedPanels[index] : std::string();
}
