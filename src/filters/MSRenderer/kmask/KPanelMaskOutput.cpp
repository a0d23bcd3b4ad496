/*
 * Decides for one card side whether its black panel leaves unchanged or as masked copies, and
 * hands the PNG bytes to the archive callback. WriteKPanelMembers settles the hopper, has a
 * KPanelMaskSet read the settings, and then adds the panel once or lets WriteMaskedKPanels build,
 * shuffle and add the copies. Adds go through one helper that turns a failure into an exception,
 * so after a failed add no further member is offered.
 */
#include "filters/MSRenderer/kmask/KPanelMaskOutput.h"

#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "common/system/HrError.h"
#include "trace/Trace.h"
#include "win32/Profile.h"

namespace {

// The source position the renderer's archive failures are reported under.
constexpr char kFilterSource[] = "src\\filters\\MSRenderer\\MSRendererFilter";

// `line` belongs to the position named by kFilterSource and not to this file, so the callers'
// numbers do not follow edits made here.
void Add(const AddArchiveMember& add, const std::string& bytes, const char* name, int line) {
  ThrowIfFailed(add(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), name), kFilterSource, line);
}

}  // namespace

bool KMaskChoosesByInputHopper(const std::u16string& maskRecordText) {
  if (!maskRecordText.empty()) return false;
  const std::u16string path = GetConfigFilePath(CONFIG_FILE_KMASK);
  if (path.empty() || !FileExists(path)) return false;
  // A missing key reads as 0, which leaves the choice by hopper off.
  return GetPrivateProfileIntW(u"AllPrintersFlags", u"UseExternal", 0, path.c_str()) == 1;
}

void WriteMaskedKPanels(const AddArchiveMember& add, KPanelMaskSet& set, std::string kPanelPng) {
  if (set.maskCount != 2 && set.maskCount != 3 && set.maskCount != 5)
    TRACE_ERROR("WriteMaskedKPanels: no mask set of %d masks", set.maskCount);
  set.BuildMaskedPanels(kPanelPng);
  set.ShuffleMaskedPanels();
  // An unsuitable count has only been traced so far; this test keeps it from adding members, while
  // the lists are still emptied below.
  if (set.maskCount == 2 || set.maskCount == 3 || set.maskCount == 5) {
    Add(add, set.GetMaskedPanel(0), "K.png", 2612);
    Add(add, set.GetMaskedPanel(1), "K2.png", 2617);
    if (set.maskCount == 3) Add(add, set.GetMaskedPanel(2), "K3.png", 2624);
    if (set.maskCount == 5) {
      Add(add, set.GetMaskedPanel(2), "K3.png", 2631);
      Add(add, set.GetMaskedPanel(3), "K4.png", 2636);
      Add(add, set.GetMaskedPanel(4), "K5.png", 2641);
    }
  }
  set.maskedPanels.clear();
  set.externalFiles.clear();
}

KPanelSideOutcome WriteKPanelMembers(const AddArchiveMember& add, const std::string& kPanelPng,
                                     const KPanelSideInput& input,
                                     const std::function<std::uint16_t()>& queryInputHopper) {
  KPanelSideOutcome outcome;
  std::uint16_t hopper = input.jobInputHopper;
  if (KMaskChoosesByInputHopper(input.maskRecordText)) {
    const std::uint16_t current = queryInputHopper();
    // With job hopper 2, an answer of 3 selects 3, and an answer of 1 leaves 2.
    if (current != 1) hopper = current;
  }
  KPanelMaskSet set;
  const int result = set.PrepareKPanelMasks(input.printEngine == 1, input.maskRecordText, hopper, input.side);
  if (result != 0) {
    TRACE_ERROR("KMask.INI asks a retransfer printer to mask its black panel: card error %d", result);
    // The error is only recorded and the side goes on: masking stays off in the set, so the panel
    // is added unchanged below.
    outcome.filterError = result;
  }
  if (set.applyMask || (set.applyBackMask && input.side == 1)) {
    TRACE_INFO("Black panel of side %d masked with %d masks", input.side, set.maskCount);
    outcome.kPanelMasked = true;
    WriteMaskedKPanels(add, set, kPanelPng);
  } else {
    Add(add, kPanelPng, input.unmaskedName.c_str(), 2772);
  }
  return outcome;
}
