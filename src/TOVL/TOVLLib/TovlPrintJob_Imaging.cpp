// The print job object's actions that put something on the card: colour, monochrome and cloak
// panels with their colour workflow, secure printing and image origin, the rewritable, topcoat,
// fluorescent, primer, heat seal, inhibitor and peel-off layers, and the magnetic stripe.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "TovlPrintJob.h"
#include "common/files/ConfigFile.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/WideText.h"

namespace {

// Data kinds of a data item.
constexpr int kPngImage = 1;
constexpr int kMagStripeDocument = 2;
constexpr int kSettingsDocument = 7;
constexpr int kJpegImage = 8;

// The default image origin in pixels.
constexpr double kDefaultOriginX = 37;
constexpr double kDefaultOriginY = 34;

// Text and graphics count alike when deciding whether a side has monochrome; MonochromeContent
// keeps them apart for the printer.
bool IsMonochrome(std::int32_t kind) { return kind == PanelMonochromeGraphics || kind == PanelMonochromeText; }
const char* MonochromeContent(std::int32_t kind) { return kind == PanelMonochromeText ? "Text" : "Graphics"; }

// Returns a pointer into the job's own panel array, valid only as long as the job is. When a kind
// occurs twice, the lower index wins.
const CardPanel* FirstPanel(const CardSideJob& job, std::int32_t kind) {
  for (std::int32_t i = 0; i < job.panelCount; ++i)
    if (job.panels[i].kind == kind) return &job.panels[i];
  return nullptr;
}

// Takes a plain function pointer, so a lambda passed here must capture nothing.
bool HasPanel(const CardSideJob& job, bool (*test)(std::int32_t)) {
  for (std::int32_t i = 0; i < job.panelCount; ++i)
    if (test(job.panels[i].kind)) return true;
  return false;
}

// "%f" gives six decimals, so an origin of 37 is sent as "37.000000".
std::string FixedText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// An offset of "ImageOriginOffset.INI" in pixels; 0 when the file, the key or a number is missing.
int OriginOffset(const std::u16string& path, const char16_t* key) {
  // An empty path means there is no offset file to read, and 0 leaves the origin where ImageOrigin
  // put it.
  if (path.empty()) return 0;
  std::u16string text;
  ReadIniString(path, u"ImageOriginOffset", key, text);
  if (text.empty()) return 0;
  // strtol reads the leading decimal number and ignores what follows: "-5 px" gives -5, and text
  // without a leading number gives 0.
  return static_cast<int>(std::strtol(win32::Utf16ToUtf8(text).c_str(), nullptr, 10));
}

// The whole content of a file, or false when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<char>& content) {
  // _SH_DENYNO opens the file without denying others access, so another program may keep it open
  // for reading or writing meanwhile.
  FILE* file = _fsopen(path, "rb", _SH_DENYNO);
  if (file == nullptr) return false;
  content.clear();
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    content.insert(content.end(), buffer, buffer + count);
  // fread returns 0 both at the end of the file and on a read error. Only ferror tells them apart,
  // and it must be asked before fclose.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

// An empty result means that no "WorkFlow" parameter is sent; PrintCmyk and PrintCmy test for it.
// Mode 0 gives it silently, an unknown mode with an error in the trace. The cmyk flag matters only
// for mode 5.
std::string TovlPrintJob::WorkFlowValue(std::int32_t colorMode, bool cmyk) {
  switch (colorMode) {
    case 0: return {};
    case 1: return "ICCWorkFlow";
    case 2: return "VividWorkFlow";
    case 3: return "LegacyPVKWWorkFlow";
    case 4: return "LegacyPV410LUTWorkFlow";
    case 5: return cmyk ? "AdobeRGBWorkFlow" : "adobeRBGWorkFlow";
    default: TRACE_ERROR("colour mode %d has no work flow; none sent", colorMode); return {};
  }
}

// The two forms of the origin use different parameter names: the pixel form carries originX and
// originY as ImageOrigin left them, the other form is a fixed "0". ImageOrigin therefore has to
// run before an image is sent with sendOrigin set.
TovlPrintJob::Parameters TovlPrintJob::ImageParameters(const char* content, bool sendOrigin) const {
  Parameters parameters = {{"Orientation", "Portrait"}, {"ImageContent", content}};
  if (sendOrigin) {
    parameters.emplace_back("XOriginPixel", FixedText(originX));
    parameters.emplace_back("YOriginPixel", FixedText(originY));
  } else {
    parameters.emplace_back("XOrigin", "0");
    parameters.emplace_back("YOrigin", "0");
  }
  return parameters;
}

// Sends one piece of data for an action that was submitted before. With moreData set, the printer
// is told that another piece follows, so the caller must send one. A failure is reported here and
// also returned.
std::uint32_t TovlPrintJob::SubmitImageData(const char* data, std::int32_t size, bool moreData, int kind,
                                            const char* content, bool sendOrigin) {
  Locked hold(lock);
  // Only PNG images carry parameters. For the other kinds, content and sendOrigin have no effect,
  // which is why callers pass "" and false for them.
  const Parameters parameters = kind == kPngImage ? ImageParameters(content, sendOrigin) : Parameters();
  const std::uint32_t result = channel->SubmitData(moreData, kind, data, size, parameters);
  if (result != 0) ReportFailure(result, "SubmitData");
  return result;
}

// Sends an action together with its one piece of data. The action goes first, and a refusal ends
// the step before its data is sent.
std::uint32_t TovlPrintJob::SubmitActionAndData(const char* action, const char* data, std::int32_t size,
                                                const char* content, std::int32_t resolutionX, std::int32_t resolutionY,
                                                bool secondaryMagStripeHead, bool customMonochromePanel) {
  Locked hold(lock);
  // Without data the action is held back too, because an action that expects data would be left
  // without it. The caller sees success.
  if (size == 0) return 0;
  const std::uint32_t result = SubmitJobAction(action, "", false, false, resolutionX, resolutionY,
                                               secondaryMagStripeHead, customMonochromePanel);
  if (result != 0) return result;
  // The kind of data follows from the action's name: the two stripe encoding actions take a stripe
  // document, "SubmitSettings" a settings document, and anything else is sent as a PNG image. A
  // new action with other data needs its own case here.
  const std::string name = action;
  const int kind = (name == "MagStripeEncode" || name == "MagStripeModuleEncode") ? kMagStripeDocument
                   : name == "SubmitSettings"                                     ? kSettingsDocument
                                                                                  : kPngImage;
  return SubmitImageData(data, size, false, kind, content, false);
}

// Sets the origin that ImageParameters sends and tells whether it is worth sending. With the
// default origin and an X offset of -5 the result is 32, 34 and true; without the default and
// without offsets it is 0, 0 and false.
bool TovlPrintJob::ImageOrigin(bool defaultImageOrigin) {
  Locked hold(lock);
  originX = defaultImageOrigin ? kDefaultOriginX : 0;
  originY = defaultImageOrigin ? kDefaultOriginY : 0;
  const std::u16string path = GetConfigFilePath(CONFIG_FILE_IMAGE_ORIGIN_OFFSET);
  const int offsetX = OriginOffset(path, u"XOriginPixelOffset");
  const int offsetY = OriginOffset(path, u"YOriginPixelOffSet");
  // The offsets are added to the start values set just above, so repeated calls do not pile them
  // up.
  if (offsetX != 0 || offsetY != 0) {
    originX += offsetX;
    originY += offsetY;
  }
  return defaultImageOrigin || offsetX != 0 || offsetY != 0;
}

// Sends one "CMYK" action followed by two images, colour first and black second. ColorDispatch
// calls it only when the side has both a colour and a monochrome panel, and the order of data
// below relies on that.
std::uint32_t TovlPrintJob::PrintCmyk(const CardSideJob& job) {
  Locked hold(lock);
  Parameters parameters;
  if (job.securePrinting != 0) {
    parameters.emplace_back("SecurePrinting4", "SinglePanel");
    parameters.emplace_back("ObscurationImageID4", "ObscurationImageMonochrome1");
  }
  const std::string workFlow = WorkFlowValue(colorMode, true);
  if (!workFlow.empty()) parameters.emplace_back("WorkFlow", workFlow);
  std::uint32_t result = SubmitJobActionWithParameters("CMYK", parameters);
  if (result != 0) return result;
  if (const CardPanel* color = FirstPanel(job, PanelColor)) {
    SetSide(color->side);
    // Announces further data, since the black image belongs to the same action. If the colour
    // image fails, the black one is not sent.
    result = SubmitImageData(color->data, color->size, true, kPngImage, "Graphics", job.sendImageOrigin);
    if (result != 0) return result;
  }
  // The black image ends the action's data: the text panel, or else the graphics panel, so that
  // the colour image's announced further data always comes.
  const CardPanel* black = FirstPanel(job, PanelMonochromeText);
  if (black == nullptr) black = FirstPanel(job, PanelMonochromeGraphics);
  if (black != nullptr) {
    SetSide(black->side);
    result = SubmitImageData(black->data, black->size, false, kPngImage, "Graphics", job.sendImageOrigin);
  }
  return result;
}

// The colour image is this action's only data, so it is sent with no more to follow. Secure
// printing adds nothing here; its parameters belong to the actions with a black panel.
std::uint32_t TovlPrintJob::PrintCmy(const CardSideJob& job) {
  Locked hold(lock);
  const CardPanel* color = FirstPanel(job, PanelColor);
  if (color == nullptr) return 0;
  SetSide(color->side);
  Parameters parameters;
  const std::string workFlow = WorkFlowValue(colorMode, false);
  if (!workFlow.empty()) parameters.emplace_back("WorkFlow", workFlow);
  const std::uint32_t result = SubmitJobActionWithParameters("CMY", parameters);
  if (result != 0) return result;
  return SubmitImageData(color->data, color->size, false, kPngImage, "Graphics", job.sendImageOrigin);
}

// Prints one monochrome panel: the first whose action the printer accepts. If panel 0 is refused
// and panel 1 accepted, the result is that of panel 1's data. If all are refused, the last refusal
// is returned, and without a monochrome panel 0.
std::uint32_t TovlPrintJob::PrintMonochrome(const CardSideJob& job) {
  Locked hold(lock);
  std::uint32_t refusal = 0;
  for (std::int32_t i = 0; i < job.panelCount; ++i) {
    const CardPanel& panel = job.panels[i];
    if (!IsMonochrome(panel.kind)) continue;
    SetSide(panel.side);
    Parameters parameters;
    if (job.securePrinting != 0) {
      parameters.emplace_back("SecurePrinting1", "SinglePanel");
      parameters.emplace_back("ObscurationImageID1", "ObscurationImageMonochrome1");
    }
    refusal = SubmitJobActionWithParameters("Monochrome", parameters);
    if (refusal == 0)
      return SubmitImageData(panel.data, panel.size, false, kPngImage, MonochromeContent(panel.kind),
                             job.sendImageOrigin);
  }
  return refusal;
}

// Picks one action by the panels present: both kinds give "CMYK", colour alone "CMY", monochrome
// alone "Monochrome".
std::uint32_t TovlPrintJob::ColorDispatch(const CardSideJob& job, bool& printed) {
  const bool color = HasPanel(job, [](std::int32_t kind) { return kind == PanelColor; });
  const bool monochrome = HasPanel(job, IsMonochrome);
  // printed tells that the side has something to print, not that printing worked. It is set before
  // anything is sent and stays true when the printer refuses.
  printed = color || monochrome;
  if (color && monochrome) return PrintCmyk(job);
  if (color) return PrintCmy(job);
  if (monochrome) return PrintMonochrome(job);
  return 0;
}

// Sends one layer: the first matching panel whose action is accepted, with its image. tryNext
// decides whether a refused action moves on to the next matching panel or ends the step. Once an
// action is accepted, the result of its data is final.
std::uint32_t TovlPrintJob::LayerStep(const CardSideJob& job, std::int32_t kind, std::int32_t otherKind,
                                      const char* action, const char* otherAction, bool tryNext) {
  Locked hold(lock);
  std::uint32_t refusal = 0;
  for (std::int32_t i = 0; i < job.panelCount; ++i) {
    const CardPanel& panel = job.panels[i];
    if (panel.kind != kind && panel.kind != otherKind) continue;
    // kind is tested first, so when kind and otherKind are equal, as in PeelOffStep, otherAction
    // is never used.
    refusal = SubmitJobActionWithParameters(panel.kind == kind ? action : otherAction, {});
    if (refusal == 0) return SubmitImageData(panel.data, panel.size, false, kPngImage, "Graphics", job.sendImageOrigin);
    if (!tryNext) break;
  }
  return refusal;
}

std::uint32_t TovlPrintJob::PeelOffStep(const CardSideJob& job) {
  return LayerStep(job, PanelPeelOff, PanelPeelOff, "PeelOff", "PeelOff", true);
}

// Runs an action for the first panel of a kind, and does nothing when there is none. Without
// withResolution it passes 0 for both resolutions instead of the panel's own values.
std::uint32_t TovlPrintJob::PanelStep(const CardSideJob& job, std::int32_t kind, const char* action,
                                      bool withResolution) {
  Locked hold(lock);
  const CardPanel* panel = FirstPanel(job, kind);
  if (panel == nullptr) return 0;
  SetSide(panel->side);
  return SubmitActionAndData(action, panel->data, panel->size, "Graphics", withResolution ? panel->resolutionX : 0,
                             withResolution ? panel->resolutionY : 0, false, false);
}

// The image comes from memory or, when filePath is set, from that file; the panel's own data is
// then ignored. An empty file sends nothing and counts as success, because SubmitActionAndData
// skips a size of 0.
std::uint32_t TovlPrintJob::FluorescentStep(const CardSideJob& job) {
  Locked hold(lock);
  const CardPanel* panel = FirstPanel(job, PanelFluorescent);
  if (panel == nullptr) return 0;
  SetSide(panel->side);
  if (panel->filePath == nullptr)
    return SubmitActionAndData("Fluorescent", panel->data, panel->size, "Graphics", 0, 0, false, false);
  std::vector<char> content;
  // The size limit is the largest 32-bit signed number, so the cast below cannot turn a huge file
  // into a negative size.
  if (!ReadWholeFile(panel->filePath, content) || content.size() > 0x7FFFFFFF) {
    TRACE_ERROR("Fluorescent: the panel file '%s' cannot be read; nothing sent", panel->filePath);
    return kTovlLocalFailure;
  }
  return SubmitActionAndData("Fluorescent", content.data(), static_cast<std::int32_t>(content.size()), "Graphics", 0, 0,
                             false, false);
}

// Sends all monochrome panels of a side under a single action. With sizes 10, 0 and 20, the first
// goes out with more data announced, the second is skipped and the third ends the data.
std::uint32_t TovlPrintJob::MonochromeStep(const CardSideJob& job) {
  Locked hold(lock);
  int count = 0;
  // Must be known before sending starts, since each piece has to say whether another follows. It
  // stays -1 when no panel has data, and then neither action nor data is sent.
  std::int32_t lastWithData = -1;
  for (std::int32_t i = 0; i < job.panelCount; ++i) {
    if (!IsMonochrome(job.panels[i].kind)) continue;
    ++count;
    if (job.panels[i].size != 0) lastWithData = i;
  }
  if (count == 0) return 0;
  // Tells UltravioletPass that there is something to cure. It is set as soon as a monochrome panel
  // exists, before the printer has accepted anything.
  monochromePrinted = true;
  bool actionSent = false;
  for (std::int32_t i = 0; i < job.panelCount; ++i) {
    const CardPanel& panel = job.panels[i];
    if (!IsMonochrome(panel.kind)) continue;
    SetSide(panel.side);
    // A single panel needs no look ahead, so the common helper sends the action and the data, or
    // nothing when the panel is empty.
    if (count == 1)
      return SubmitActionAndData("Monochrome", panel.data, panel.size, MonochromeContent(panel.kind), panel.resolutionX,
                                 panel.resolutionY, false, job.customMonochromePanel);
    if (panel.size == 0) continue;
    if (!actionSent) {
      // Sent once, with the resolution of the first panel that has data; later panels follow under
      // that resolution.
      const std::uint32_t result = SubmitJobAction("Monochrome", "", false, false, panel.resolutionX, panel.resolutionY,
                                                   false, job.customMonochromePanel);
      if (result != 0) return result;
      actionSent = true;
    }
    // The last panel with data ends the action's data, so the printer never waits for more.
    const std::uint32_t result =
        SubmitImageData(panel.data, panel.size, i != lastWithData, kPngImage, MonochromeContent(panel.kind), false);
    if (result != 0) return result;
  }
  return 0;
}

// Unlike MonochromeStep, each text panel gets an action of its own, and the first failure ends the
// step. Graphics panels are not sent.
std::uint32_t TovlPrintJob::TextOnlyMonochromeStep(const CardSideJob& job) {
  Locked hold(lock);
  if (!HasPanel(job, IsMonochrome)) return 0;
  for (std::int32_t i = 0; i < job.panelCount; ++i) {
    const CardPanel& panel = job.panels[i];
    // Runs before the kind is tested, so other panels move the current side too; after a full run
    // it is the last panel's side.
    SetSide(panel.side);
    if (panel.kind != PanelMonochromeText) continue;
    const std::uint32_t result = SubmitActionAndData("Monochrome", panel.data, panel.size, "Text", panel.resolutionX,
                                                     panel.resolutionY, false, job.customMonochromePanel);
    if (result != 0) return result;
  }
  return 0;
}

std::uint32_t TovlPrintJob::CloakStep(const CardSideJob& job) {
  Locked hold(lock);
  std::uint32_t result = 0;
  for (std::int32_t i = 0; i < job.panelCount; ++i) {
    const CardPanel& panel = job.panels[i];
    if (panel.kind != PanelCloak) continue;
    SetSide(panel.side);
    result = SubmitJobAction("Monochrome", "", false, false, panel.resolutionX, panel.resolutionY, false, false);
    // As a JPEG the cloak image goes out without parameters, so neither content nor origin reaches
    // the printer.
    if (result == 0) result = SubmitImageData(panel.data, panel.size, false, kJpegImage, "", false);
  }
  return result;
}

std::uint32_t TovlPrintJob::MagStripeStep(const CardSideJob& job) {
  Locked hold(lock);
  std::uint32_t result = 0;
  for (std::int32_t i = 0; i < job.panelCount; ++i) {
    const CardPanel& panel = job.panels[i];
    if (panel.kind == PanelMagStripe || panel.kind == PanelSecondaryMagStripe)
      result = MagStripeEncode(panel.data, panel.size, panel.side, panel.kind == PanelSecondaryMagStripe);
  }
  return result;
}

// Empty data is skipped before SetSide, so such a call leaves the current side unchanged.
std::uint32_t TovlPrintJob::MagStripeEncode(const char* data, std::int32_t size, std::int32_t side,
                                            bool secondaryModule) {
  Locked hold(lock);
  if (data == nullptr || size == 0) return 0;
  SetSide(side);
  // The module is used only when the job has one and the caller asks for it. Asking without a
  // module keeps the ordinary action and selects the secondary head through the flag passed below.
  const char* action = secondaryMagStripeModule && secondaryModule ? "MagStripeModuleEncode" : "MagStripeEncode";
  return SubmitActionAndData(action, data, size, "", 0, 0, secondaryModule, false);
}
