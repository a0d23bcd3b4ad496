// The print job object's finishing steps: lamination at the stations L1 and L2, the tactile and
// the laminator impresser, the laminator debow, the ultraviolet cure pass and the retransfer
// passes with their peel-off and debow.
#include "TovlPrintJob.h"

#include "trace/Trace.h"

namespace {

bool IsPage(int page) { return page == 1 || page == 2; }
// A value other than 1 reads as "2", so callers check IsPage first; without that check, page 3
// would go out as page 2.
const char* PageText(int page) { return page == 1 ? "1" : "2"; }

}  // namespace

// Station and page are checked before the lock is taken, so a bad pair is refused without waiting
// and without a request to the printer.
std::uint32_t TovlPrintJob::Laminate(int station, int page) {
  if ((station != 1 && station != 2) || !IsPage(page)) return kTovlArgumentOutOfRange;
  Locked hold(lock);
  return SubmitJobActionWithParameters(station == 1 ? "LaminateL1" : "LaminateL2", {{"PageNumber", PageText(page)}});
}

// Takes no lock of its own, since Laminate locks for each request. For value 3, station 1 sends
// page 2 and then page 1, while station 2 sends page 1 and then page 2.
std::uint32_t TovlPrintJob::LaminateByValue(int station, int value) {
  switch (value) {
    case 1:
    case 2: return Laminate(station, value);
    case 3: {
      // Both sides: station 1 laminates the back first, station 2 the front first.
      const int first = station == 1 ? 2 : 1;
      std::uint32_t result = Laminate(station, first);
      // 3 - first turns 1 into 2 and 2 into 1. The second side is sent only once the first was
      // accepted, so the first refusal is what the caller gets.
      if (result == 0) result = Laminate(station, 3 - first);
      return result;
    }
    // Value 4 laminates page 1 twice, and the second pass depends on the first being accepted.
    case 4: {
      std::uint32_t result = Laminate(station, 1);
      if (result == 0) result = Laminate(station, 1);
      return result;
    }
    // An unknown value counts as nothing to do, not as an error, so the card's remaining steps can
    // go on.
    default:
      TRACE_WARNING("LaminateByValue: station %d, value %d is not a lamination; nothing sent", station, value);
      return 0;
  }
}

// Position is checked for both kinds of impresser but sent only for the tactile one. A caller
// without a position must still pass one from 1 to 3, as LaminatorImpressStep does with 1.
std::uint32_t TovlPrintJob::Impress(bool tactile, int page, int position) {
  if (!IsPage(page) || position < 1 || position > 3) return kTovlArgumentOutOfRange;
  Locked hold(lock);
  if (tactile)
    return SubmitJobActionWithParameters(
        "Impress", {{"PageNumber", PageText(page)}, {"ImpressPosition", std::to_string(position)}});
  return SubmitJobActionWithParameters("LaminatorImpress", {{"PageNumber", PageText(page)}, {"UsePageNumber", "True"}});
}

std::uint32_t TovlPrintJob::ActionOnPage(const char* action, int page) {
  if (!IsPage(page)) return kTovlArgumentOutOfRange;
  Locked hold(lock);
  return SubmitJobActionWithParameters(action, {{"PageNumber", PageText(page)}});
}

std::uint32_t TovlPrintJob::UltravioletPass() {
  Locked hold(lock);
  std::uint32_t result = 0;
  // Needs both a mode and a monochrome print, which MonochromeStep records. Mode 1 cures page 1
  // and debows page 2; another non-zero mode cures page 2 and then page 1.
  if (uvMode != 0 && monochromePrinted) {
    if (uvMode == 1) {
      SubmitJobActionWithParameters("UVCure", {{"PageNumber", "1"}});
      result = SubmitJobActionWithParameters("UVDebow", {{"PageNumber", "2"}});
    } else {
      SubmitJobActionWithParameters("UVCure", {{"PageNumber", "2"}});
      result = SubmitJobActionWithParameters("UVCure", {{"PageNumber", "1"}});
    }
    monochromePrinted = false;
  }
  // The pass runs at most once per started job.
  uvMode = 0;
  return result;
}

std::uint32_t TovlPrintJob::Retransfer() {
  Locked hold(lock);
  return SubmitJobActionWithParameters("Retransfer", {{"PageNumber", sideText}});
}

std::uint32_t TovlPrintJob::Debow() {
  Locked hold(lock);
  return SubmitJobActionWithParameters("Debow", {{"PageNumber", sideText}});
}

// The pass count comes from the side now set in sideText. With 2 front passes and 1 back pass,
// side "1" gets two rounds and side "2" gets one.
std::uint32_t TovlPrintJob::RetransferPasses(const CardSideJob& job) {
  Locked hold(lock);
  int passes = 0;
  if (job.retransferPassesFront > 0 && sideText == "1")
    passes = job.retransferPassesFront;
  else if (job.retransferPassesBack > 0 && sideText == "2")
    passes = job.retransferPassesBack;
  for (int pass = 0; pass < passes; ++pass) {
    // The peel-off comes first in each round. It leaves sideText alone, so Retransfer and Debow
    // name the same page in every round.
    PeelOffStep(job);
    Retransfer();
    Debow();
  }
  return 0;
}
