// The print job object's card side: every panel and finishing step of one side, in the order the
// printer expects. Printers of print engine 2 or 3 get the extended sequence, all others the
// standard one. Each step gets its own copy of the record; the first failing step ends the side.
#include "TovlPrintJob.h"
#include "trace/Trace.h"

namespace {

// Turns one card side into a list of named steps and runs them one after another. PrintCardSide
// checks the panel array, negotiates with the printer and picks a sequence by print engine; the
// sequence takes the lock, builds its list and hands it to RunSteps, so the lock is held until the
// side is done. A step returns 0 to let the side go on, also when it had nothing to do. The order
// of the list entries is the order of the requests at the printer.
struct Step {
  const char* name;
  std::function<std::uint32_t()> run;
};

// The failing step's result goes back unchanged, and nothing that earlier steps sent is taken
// back.
std::uint32_t RunSteps(const char* sequence, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    const std::uint32_t result = step.run();
    if (result != 0) {
      TRACE_ERROR("PrintCardSide (%s): step %s FAILURE %u", sequence, step.name, result);
      return result;
    }
  }
  TRACE_INFO("PrintCardSide (%s): SUCCESS", sequence);
  return 0;
}

// Relies on the check in PrintCardSide: a positive count comes with a panel array. A count of 0
// gives false without touching the pointer.
bool HasEmbossPanel(const CardSideJob& job) {
  for (std::int32_t i = 0; i < job.panelCount; ++i)
    if (job.panels[i].kind == PanelEmboss) return true;
  return false;
}

}  // namespace

std::uint32_t TovlPrintJob::PrintCardSide(CardSideJob job) {
  TRACE_INFO("PrintCardSide: printer job %u, %d panels", printerJobId, job.panelCount);
  // A count of 0 with a null array is valid and describes a side with finishing steps only. The
  // check stands before Negotiate, so a bad record is turned away before the channel is used.
  if (job.panelCount < 0 || (job.panelCount > 0 && job.panels == nullptr)) {
    TRACE_ERROR("PrintCardSide: a panel array of %d entries without panels", job.panelCount);
    return kTovlArgumentOutOfRange;
  }
  channel->Negotiate();
  return channel->PrintEngine2Or3() ? ExtendedSequence(job) : StandardSequence(job);
}

std::uint32_t TovlPrintJob::ExtendedSequence(CardSideJob job) {
  Locked hold(lock);
  // Must come before the list is built: the lambdas copy the record when they are created, and a
  // later change would not reach them.
  if (job.sendImageOrigin) job.sendImageOrigin = ImageOrigin(job.defaultImageOrigin);
  // Shared by reference between Color, which is handed the flag, and Retransfer, which reads it
  // later; a copy would stay false and no card would be retransferred. The local outlives the
  // lambdas because RunSteps finishes before this method returns.
  bool printed = false;
  return RunSteps(
      "extended",
      {{"MagStripe", [this, job] { return MagStripeStep(job); }},
       {"Fluorescent",
        [this, job] {
          return LayerStep(job, PanelFluorescent, PanelFluorescent, "Fluorescent", "Fluorescent", false);
        }},
       {"Color", [this, job, &printed] { return ColorDispatch(job, printed); }},
       {"PrimerHeatSeal",
        [this, job] { return LayerStep(job, PanelPrimer, PanelHeatSeal, "Primer", "HeatSeal", true); }},
       {"Inhibit", [this, job] { return LayerStep(job, PanelInhibitor, PanelInhibitor, "Inhibit", "Inhibit", true); }},
       {"Retransfer", [this, job, &printed] { return printed ? RetransferPasses(job) : 0u; }},
       {"Emboss", [this, job] { return EmbossStep(job); }},
       {"Impress", [this, job] { return ImpressStep(job); }},
       {"ImpressTrace",
        [job] {
          // Writes to the trace only and returns 0, so this step can neither send a request nor
          // end the side.
          TRACE_INFO("PrintCardSide: impress side %d, positions %d %d", job.impressSide, job.impressPosition1,
                     job.impressPosition2);
          return 0u;
        }},
       {"LaminatorStation2", [this, job] { return LaminatorStation2Step(job); }},
       {"LaminatorStation1", [this, job] { return LaminatorStation1Step(job); }},
       {"LaminatorDebow", [this, job] { return LaminatorDebowStep(job); }},
       {"LaminatorImpress", [this, job] { return LaminatorImpressStep(job); }}});
}

std::uint32_t TovlPrintJob::StandardSequence(CardSideJob job) {
  Locked hold(lock);
  return RunSteps(
      "standard",
      {{"MagStripe", [this, job] { return MagStripeStep(job); }},
       {"RewritableErase", [this, job] { return PanelStep(job, PanelRewritableErase, "RewritableErase", false); }},
       {"RewritableWrite", [this, job] { return PanelStep(job, PanelRewritableData, "RewritableWrite", true); }},
       {"Color", [this, job] { return PanelStep(job, PanelColor, "Color", true); }},
       {"Monochrome",
        [this, job] { return job.textOnlyMonochrome ? TextOnlyMonochromeStep(job) : MonochromeStep(job); }},
       {"Cloak", [this, job] { return CloakStep(job); }},
       {"Fluorescent", [this, job] { return FluorescentStep(job); }},
       {"Topcoat", [this, job] { return PanelStep(job, PanelTopcoat, "Topcoat", false); }},
       {"Topcoat2", [this, job] { return PanelStep(job, PanelTopcoat2, "Topcoat", false); }},
       {"EarlyUltraviolet",
        [this, job] {
          // Has to stand before Emboss in the list, since CardExit sends nothing once the embosser
          // has the card. Mode 1 cures on any side with an emboss panel, mode 2 only when sideText
          // is "2".
          if (uvMode != 0) {
            const bool emboss = HasEmbossPanel(job);
            TRACE_INFO("PrintCardSide: emboss panel %s", emboss ? "Yes" : "No");
            // With an emboss panel the card leaves through the embosser: cure it now.
            if (emboss && (uvMode == 1 || (uvMode == 2 && sideText == "2"))) UltravioletPass();
          }
          // The step reports 0 whether or not a pass ran, so it does not stop the emboss step.
          return 0u;
        }},
       {"Emboss", [this, job] { return EmbossStep(job); }},
       {"Indent", [this, job] { return IndentStep(job); }},
       {"Impress", [this, job] { return ImpressStep(job); }},
       {"LaminatorStation2", [this, job] { return LaminatorStation2Step(job); }},
       {"LaminatorStation1", [this, job] { return LaminatorStation1Step(job); }},
       {"LaminatorDebow", [this, job] { return LaminatorDebowStep(job); }},
       {"LaminatorImpress", [this, job] { return LaminatorImpressStep(job); }}});
}
