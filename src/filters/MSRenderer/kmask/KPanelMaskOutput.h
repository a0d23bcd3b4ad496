// The black-panel branch of a card side's archive output: whether the side's black panel goes
// out masked, and the archive members it becomes ("K.png", or "K.png" to "K5.png" for the masked
// copies). The card-side output step supplies what it holds: the archive's add-member operation,
// the card's black-panel mask record text and the way to ask the printer for its input hopper.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "filters/MSRenderer/kmask/KPanelMaskSet.h"
#include "win32/WinTypes.h"

// Adds a member (bytes, byte count, member name) to the card archive; an empty member fails
// with E_INVALIDARG, as the archive writer does.
using AddArchiveMember = std::function<HRESULT(const BYTE* bytes, std::size_t size, const char* name)>;

struct KPanelSideInput {
  std::u16string maskRecordText;  // the card's "KPanelMask" record; empty when there is none
  std::uint32_t printEngine = 0;  // 1 retransfer, 0 direct-to-card
  std::uint16_t jobInputHopper = 0;
  std::int32_t side = 0;  // 0 front, 1 back
  std::string unmaskedName = "K.png";
};

struct KPanelSideOutcome {
  int filterError = 0;        // 525 for a retransfer printer asked to mask; else 0
  bool kPanelMasked = false;  // the card record's black-panel mask flag
};

// Whether the side's mask files are chosen by the printer's input hopper: "KMask.INI" exists with
// "UseExternal" 1 and the card has no mask record. Only then is the printer asked for its hopper.
bool KMaskChoosesByInputHopper(const std::u16string& maskRecordText);

// The branch for one side with a black panel: reads the settings (asking `queryInputHopper` only
// when the masks are chosen by hopper; an answer of 1 means the job's hopper), then writes the
// masked copies or the black panel unchanged. A failed add throws QZV::hr_error.
KPanelSideOutcome WriteKPanelMembers(const AddArchiveMember& add, const std::string& kPanelPng,
                                     const KPanelSideInput& input,
                                     const std::function<std::uint16_t()>& queryInputHopper);

// The masked copies of the panel, in their fixed order, as "K.png", "K2.png", ... ("K3.png" to
// "K5.png" with more masks); the set's copies and external files are emptied afterwards. A count
// other than 2, 3 or 5 is traced and writes nothing. A failed add throws QZV::hr_error.
void WriteMaskedKPanels(const AddArchiveMember& add, KPanelMaskSet& set, std::string kPanelPng);
