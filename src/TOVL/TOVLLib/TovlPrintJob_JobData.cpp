// The print job object's per-card data and small stand-alone jobs: emboss and indent data,
// parking the card, reading the magnetic stripe, resetting the card counts, colour adjustment,
// and the card side's emboss, indent, laminator and impress steps.
#include <string>

#include "TovlPrintJob.h"
#include "trace/Trace.h"

namespace {

constexpr int kEmbossDocument = 3;
constexpr int kIndentText = 9;

// Returns a pointer into the job's panels, or null when the side has none of this kind; the steps
// below take null as nothing to do.
const CardPanel* FirstPanelOfKind(const CardSideJob& job, std::int32_t kind) {
  for (std::int32_t i = 0; i < job.panelCount; ++i)
    if (job.panels[i].kind == kind) return &job.panels[i];
  return nullptr;
}

// The bytes are taken as characters, not as numbers: the bytes '1' and '0' become the text "10".
std::string VectorText(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// Sends the emboss action and then its document. Only the low byte of topCard counts, so 1 gives
// "TopCard", while 0 and 256 give "NoTopCard".
std::uint32_t TovlPrintJob::Emboss(const char* data, int length, int topCard) {
  Locked hold(lock);
  const char* source = (topCard & 0xFF) != 0 ? "TopCard" : "NoTopCard";
  const char* action = "EmbCardDataKiosk";
  // On a kiosk the card is not marked as handed over and the action has its own name; ending the
  // job then still dispenses the card.
  if (!kiosk) {
    cardHandedToEmbosser = true;
    action = "EmbCardData";
  }
  const std::uint32_t result = SubmitJobActionWithParameters(action, {{"EmbossDataSource", source}});
  if (result != 0) {
    TRACE_ERROR("Emboss: %s (%s) refused with %u", action, source, result);
    return result;
  }
  // The action has already been accepted at this point, so missing data is traced but does not
  // fail the card.
  if (data == nullptr || length == 0) {
    TRACE_ERROR("Emboss: no emboss data for printer job %u", printerJobId);
    return 0;
  }
  return SubmitImageData(data, length, false, kEmbossDocument, "", false);
}

std::uint32_t TovlPrintJob::ParkCard(int unit, int side) {
  Locked hold(lock);
  SetSide(side);
  if (unit == 2) {
    // The engine type is asked for right after negotiating, because it decides which of the two
    // barcode parking requests is sent.
    channel->Negotiate();
    if (channel->PrintEngine2Or3())
      return SubmitJobActionWithParameters("ParkForBarcode", {{"BarcodePageNumber", sideText}});
    return SubmitJobActionWithParameters("Park", {{"PageNumber", sideText}, {"ParkPosition", "Barcode"}});
  }
  // A unit other than 2 takes the general form of "Park", which goes out with the page number and
  // the smartcard position.
  return SubmitJobAction("Park", "", true, false, 0, 0, false, false);
}

// Moves the card's stripe past the head with one action and then fetches the tracks. When the
// action is refused nothing is fetched, so buffer and dataSize stay as the caller left them.
std::uint32_t TovlPrintJob::MagStripeRead(void* buffer, std::uint32_t bufferSize, std::uint32_t* dataSize, int side,
                                          bool useModule) {
  Locked hold(lock);
  SetSide(side);
  // The same choice as in MagStripeEncode: the module needs both the job's setting and the
  // caller's wish.
  const char* action = secondaryMagStripeModule && useModule ? "MagStripeModuleRead" : "MagStripeRead";
  std::uint32_t result = SubmitJobAction(action, "", true, false, 0, 0, useModule, false);
  if (result == 0) result = channel->RetrieveData(buffer, bufferSize, dataSize);
  if (result != 0) ReportFailure(result, action);
  return result;
}

// Opens a job of its own under the number passed in, which hides the member of the same name in
// this method. The job is ended whether or not the action was accepted, and the action's result is
// returned.
std::uint32_t TovlPrintJob::ResetCardCounts(std::uint32_t printerJobId, bool option1, bool option2) {
  Locked hold(lock);
  const std::uint32_t started = channel->StartJob(clientId, printerJobId, "", true, false, 1);
  if (started != 0) {
    ReportFailure(started, "ResetCardCounts: start");
    return started;
  }
  const std::uint32_t result = channel->SubmitActionWithParameters("ResetCardCounts", {});
  laminator = option1;
  reservedFlag = option2;
  channel->EndJob();
  return result;
}

// Runs as a short job whose number comes from StartShortJob. Once started, the job is ended even
// when the adjustment is refused, so that it does not stay open.
std::uint32_t TovlPrintJob::SetColorAdjust(std::vector<unsigned char> red, std::vector<unsigned char> green,
                                           std::vector<unsigned char> blue) {
  Locked hold(lock);
  std::uint32_t id = 0;
  const std::uint32_t started = StartShortJob(1, id);
  if (started != 0) return started;
  const std::string r = VectorText(red), g = VectorText(green), b = VectorText(blue);
  TRACE_INFO("SetColorAdjust: printer job %u, R %s, G %s, B %s", id, r.c_str(), g.c_str(), b.c_str());
  const std::uint32_t result =
      SubmitJobActionWithParameters("SetColorAdjust", {{"AdjustR", r}, {"AdjustG", g}, {"AdjustB", b}});
  channel->EndJob();
  return result;
}

std::uint32_t TovlPrintJob::EmbossStep(const CardSideJob& job) {
  Locked hold(lock);
  const CardPanel* panel = FirstPanelOfKind(job, PanelEmboss);
  if (panel == nullptr) return 0;
  TRACE_INFO("EmbossStep: printer job %u, client %s", printerJobId, clientId.c_str());
  // embossValue becomes a plain 0 or 1 here, so a value such as 256 still selects the top card
  // although Emboss looks only at the low byte.
  return Emboss(panel->data, panel->size, panel->embossValue > 0);
}

std::uint32_t TovlPrintJob::IndentStep(const CardSideJob& job) {
  Locked hold(lock);
  const CardPanel* panel = FirstPanelOfKind(job, PanelIndent);
  if (panel == nullptr) return 0;
  TRACE_INFO("IndentStep: printer job %u, client %s", printerJobId, clientId.c_str());
  // Checked before SubmitIndent, which sends its action first; an empty panel would otherwise
  // leave that action without data.
  if (panel->data == nullptr || panel->size == 0) {
    TRACE_ERROR("IndentStep: the indent panel has no data; nothing sent");
    return 0;
  }
  return SubmitIndent(panel->data, panel->size, panel->indentValue);
}

// The page is fixed at "2", whatever side is current. The offset travels with the data, not with
// the action, and 0 is left out, so the printer gets the parameter only for a real shift.
std::uint32_t TovlPrintJob::SubmitIndent(const char* data, std::int32_t size, std::int32_t horizontalOffset) {
  Locked hold(lock);
  std::uint32_t result = SubmitJobActionWithParameters("Indent", {{"PageNumber", "2"}, {"IndentDataSource", "User"}});
  if (result != 0) return result;
  Parameters parameters;
  if (horizontalOffset != 0) parameters.emplace_back("IndentHorizontalOffset", std::to_string(horizontalOffset));
  result = channel->SubmitData(false, kIndentText, data, size, parameters);
  if (result != 0) ReportFailure(result, "Indent data");
  return result;
}

// Reading the barcode, verifying it and laminating are a chain: each part runs only if those
// before it succeeded. A failed verification therefore keeps station 1 from laminating. Without a
// lamination the barcode is not touched either.
std::uint32_t TovlPrintJob::LaminatorStation1Step(const CardSideJob& job) {
  Locked hold(lock);
  if (job.laminationL1 == 0) return 0;
  std::uint32_t result = 0;
  if (barcodeRead) result = channel->SubmitActionWithParameters("LaminatorReadBarCode", {});
  if (result == 0 && barcodeVerify) result = channel->SubmitActionWithParameters("LaminatorVerifyBarCode", {});
  if (result == 0) result = LaminateByValue(1, job.laminationL1);
  return result;
}

std::uint32_t TovlPrintJob::LaminatorStation2Step(const CardSideJob& job) {
  Locked hold(lock);
  return job.laminationL2 != 0 ? LaminateByValue(2, job.laminationL2) : 0;
}

std::uint32_t TovlPrintJob::LaminatorImpressStep(const CardSideJob& job) {
  Locked hold(lock);
  TRACE_INFO("LaminatorImpressStep: side %d", job.laminatorImpressSide);
  // The 1 only satisfies the position check in Impress; the laminator impresser is not sent a
  // position.
  return job.laminatorImpressSide != 0 ? Impress(false, job.laminatorImpressSide, 1) : 0;
}

std::uint32_t TovlPrintJob::ImpressStep(const CardSideJob& job) {
  Locked hold(lock);
  TRACE_INFO("ImpressStep: side %d, positions %d %d %d", job.impressSide, job.impressPosition1, job.impressPosition2,
             job.impressPosition3);
  if (job.impressSide != 1 && job.impressSide != 2) return 0;
  std::uint32_t result = 0;
  // A position of 0 means unused. Positions 1, 0 and 3 give two impressions on the same side, at 1
  // and then at 3.
  for (const std::int32_t position : {job.impressPosition1, job.impressPosition2, job.impressPosition3})
    if (position != 0) result = Impress(true, job.impressSide, position);
  return result;
}

std::uint32_t TovlPrintJob::LaminatorDebowStep(const CardSideJob& job) {
  Locked hold(lock);
  // Side 0 means no debow. A side other than 0, 1 or 2 is refused by ActionOnPage as out of range.
  return job.laminatorDebowSide != 0 ? ActionOnPage("LaminatorDebow", job.laminatorDebowSide) : 0;
}
