/*
 * Chooses the layer pages of one card side by testing rules from the strongest to the weakest.
 * Encode-only and rewrite mode come first, then topcoat, and only a side not settled by these
 * reaches the primer and inhibitor rules, which may both add a page.
 */
#include "LayerDecision.h"

namespace {

bool OneOf(LONG value, std::initializer_list<LONG> values) {
  for (LONG v : values)
    if (v == value) return true;
  return false;
}

}  // namespace

LayerDecision DecideLayerPages(const LayerDecisionInput& in) {
  LayerDecision decision;
  if (in.encodeOnly.IsAll()) return decision;
  const RibbonPanelInfo panels(static_cast<std::int32_t>(in.jobOptions.ribbonTypeCode), in.splitRibbonOption);
  const bool front = in.features.IsFront();
  const PanelTraits& side = front ? panels.front : panels.back;
  if ((front && in.encodeOnly.IsFront()) || (!front && in.encodeOnly.IsBack())) return decision;
  // Applies to the front only; a back side in rewrite mode goes on to the rules below.
  if (front && in.jobOptions.rewriteMode) {
    decision.kinds.insert(EraseLayer);
    return decision;
  }
  if (side.HasTopcoat) {
    bool frontLaminated = false, backLaminated = false;
    if (in.jobOptions.laminatorStation1 || in.jobOptions.laminatorStation2) {
      // Either station is enough to laminate a side. With station one at 3 and split option 1, the
      // front is left to the laminate while the back, whose list lacks 1, still gets its topcoat.
      const LONG s1 = in.lamination._station1Option, s2 = in.lamination._station2Option;
      frontLaminated = OneOf(s1, {1, 3, 4}) || OneOf(s2, {1, 3, 4});
      backLaminated = OneOf(s1, {2, 3}) || OneOf(s2, {2, 3});
    }
    const bool leftToLaminate = front ? OneOf(in.splitRibbonOption, {1, 5, 6, 7, 13}) && frontLaminated
                                      : OneOf(in.splitRibbonOption, {2, 3, 4, 5, 6}) && backLaminated;
    if (!leftToLaminate) {
      decision.kinds.insert(TopcoatLayer);
      return decision;
    }
  }
  if (in.jobOptions.printEngine != 1) return decision;
  // Tells the caller that the two panel flags were really read; after an earlier return their
  // false means nothing.
  decision.panelsRead = true;
  decision.sidePi = side.HasPi;
  decision.sideKi = side.HasKi;
  if (side.HasP) decision.kinds.insert(PrimerLayer);
  // The back's retransfer option decides on every side, as the print-area settings store it.
  if ((decision.sidePi || decision.sideKi) && (in.blockingAreas || in.features.backRetransferPrint != 0))
    decision.kinds.insert(InhibitorLayer);
  return decision;
}
