// The print job object's card movement without printing: the card exit at the end of every card
// job and the two cleaning jobs.
#include "TovlPrintJob.h"

#include "TovlResults.h"
#include "trace/Trace.h"

namespace {

// A cleaning job answers with its printer job id, which lies in 101 to 500, where the engine's
// HTTP statuses (401, 500, ...) fall too. A failure in that range is reported as the HTTP error,
// so that a result in the range is always the id of a cleaning job that ran.
std::uint32_t CleaningResult(std::uint32_t result, std::uint32_t id) {
  if (result == 0) return id;
  if (result >= kCleaningJobIdFirst && result <= kCleaningJobIdLast) return kTovlHttpError;
  return result;
}

}  // namespace

std::uint32_t TovlPrintJob::CardExit() {
  Locked hold(lock);
  const bool dynamicEject = channel->DynamicEject();
  const char* page = ejectPage == 2 ? "2" : "1";
  Parameters pageParameters;
  if (ejectPage != 0 && (!kiosk || dynamicEject)) pageParameters = {{"UsePageNumber", "True"}, {"PageNumber", page}};
  // The embosser takes the card out itself.
  if (cardHandedToEmbosser) return 0;
  if (!kiosk) {
    const char* action = dynamicEject ? "DynamicEject" : laminator ? "LaminatorEject" : "Eject";
    return SubmitJobActionWithParameters(action, pageParameters);
  }
  if (dynamicEject && outputTray == 1) return SubmitJobActionWithParameters("DynamicEject", pageParameters);
  return SubmitJobActionWithParameters("Dispense", {{"PageNumber", page}});
}

std::uint32_t TovlPrintJob::CleanLaminator() {
  Locked hold(lock);
  std::uint32_t id = 0;
  std::uint32_t result = StartShortJob(1, id);
  if (result == 0) result = SubmitJobActionWithParameters("LaminatorClean", {{"EjectRejectMethod", "Eject"}});
  channel->EndJob();
  return CleaningResult(result, id);
}

std::uint32_t TovlPrintJob::CleanPrinter(bool rejectCard, bool laminator, bool feedFromHopper2) {
  Locked hold(lock);
  channel->Negotiate();
  const bool autoCleaningCard = channel->AutoCleaningCard();
  const bool printEngine2Or3 = channel->PrintEngine2Or3();
  std::uint32_t id = 0;
  std::uint32_t result = StartShortJob(feedFromHopper2 ? 0 : 1, id);
  if (result == 0) {
    if (autoCleaningCard) {
      Parameters parameters;
      if (feedFromHopper2) parameters = {{"InputHopperNumber", "2"}};
      result = SubmitJobActionWithParameters("CleaningCardProcess", parameters);
    } else {
      Parameters pick = {{"MediaType", "Cleaning"}, {"PickMethod", "Manual"}};
      if (!printEngine2Or3 && feedFromHopper2) pick.emplace_back("InputHopperNumber", "2");
      result = SubmitJobActionWithParameters("Pick", pick);
      if (result == 0) result = SubmitJobActionWithParameters("CleaningCard", {});
      if (result == 0 && laminator) {
        // The hand-offs move the card on when it is there; their answers do not decide the clean.
        SubmitJobActionWithParameters("PrinterToLaminatorHandoff", {});
        SubmitJobActionWithParameters("LaminatorL2ToL1Handoff", {});
        result = SubmitJobActionWithParameters(
            "LaminatorClean", {{"EjectRejectMethod", rejectCard ? "Reject" : "Eject"}, {"InputMethod", "Auto"}});
      } else if (result == 0) {
        Parameters eject;
        if (rejectCard) eject = {{"OutputHopperNumber", "Reject"}};
        result = SubmitJobActionWithParameters("Eject", eject);
      }
    }
  }
  channel->EndJob();
  TRACE_INFO("CleanPrinter: printer job %u, result %u", id, result);
  return CleaningResult(result, id);
}
