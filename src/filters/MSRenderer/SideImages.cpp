// The panel images of a card side in its archive, under the member names the language monitor
// looks for, or the side's prepared cloaking images in their place.
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "filters/MSRenderer/MSRendererFilter.h"
#include "filters/MSRenderer/kmask/KPanelMaskOutput.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "trace/Trace.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

// Both paths are in Windows form; win32::MapPath turns them into the path that the file system
// calls use.
constexpr char16_t kCloakingFrontFolder[] = u"C:\\XPSDriverCloaking\\Front";
constexpr char16_t kCloakingBackFolder[] = u"C:\\XPSDriverCloaking\\Back";

// The words by which the language monitor tells an archive member's panel, before it looks for
// "Cloak_": a cloaking member must hold none of them.
constexpr const char* kPanelWords[] = {"Color",    "K",       "UV",      "Topcoat",   "Primer", "Inhibitor",
                                       "HeatSeal", "Peeloff", "Rewrite", "MagStripe", "Emboss", "manifest"};

// The search is case-sensitive and matches anywhere in the stem: "Kate" holds "K" and is refused,
// while "k" and "a" pass.
bool HoldsPanelWord(const std::string& stem) {
  return std::any_of(std::begin(kPanelWords), std::end(kPanelWords),
                     [&](const char* word) { return stem.find(word) != std::string::npos; });
}

// The cloaking files of a folder (regular files only), in name order.
std::vector<std::filesystem::path> CloakingFiles(const std::filesystem::path& folder) {
  // A folder that cannot be opened ends the job with an exception naming the folder.
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) throw std::filesystem::filesystem_error("directory_iterator::directory_iterator", folder, error);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : it) {
    std::error_code statError;
    // An entry whose type cannot be read counts as not regular and is passed over, so it does not
    // stop the listing.
    if (entry.is_regular_file(statError)) files.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting makes the numbers given out in AddSideImages
  // the same on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// An empty panel gives no member, which is how a cleared or partly filled set passes through
// AddSideImages without further tests.
void AddPanel(const JobZipArchive& archive, const std::vector<BYTE>& panel, const char* name) {
  if (panel.empty()) return;
  CheckArchiveAdd(archive->AddMem(panel.data(), static_cast<std::uint32_t>(panel.size()), name), name);
}

}  // namespace

// Cloaking is settled first: once at least one file is found the set is cleared, so the panel
// steps below find nothing to add. The set is the caller's own and stays changed after the call.
void MSRendererFilter::AddSideImages(const JobZipArchive& archive, SideImageSet& set, bool rewriteMode,
                                     bool skipTopcoat, bool secondTopcoat, bool front, bool cloakingArchive) {
  if (printerOptions.cloaking && cloakingArchive) {
    const std::u16string windowsFolder = front ? kCloakingFrontFolder : kCloakingBackFolder;
    const std::filesystem::path folder = win32::MapPath(windowsFolder);
    std::error_code error;
    const bool exists = std::filesystem::is_directory(folder, error);
    // A missing folder is an ordinary case and leaves the panels in place; another error, such as
    // denied access, is thrown.
    if (error && error != std::errc::no_such_file_or_directory)
      throw std::filesystem::filesystem_error("exists", folder, error);
    if (!exists) {
      TRACE_INFO(u"no cloaking folder %s", windowsFolder.c_str());
    } else {
      const auto files = CloakingFiles(folder);
      std::set<std::string> used;
      int counter = 0;
      for (const auto& file : files) {
        std::string stem = file.stem().string();
        // The counter is shared with the duplicate loop below. With Kate.jpg, a.jpg and a.png,
        // "Kate" becomes 1, "a" is kept, and the second "a" is taken already, so it becomes
        // "Cloak_a_2.jpg".
        if (stem.empty() || HoldsPanelWord(stem)) stem = std::to_string(++counter);
        std::string member = "Cloak_" + stem + ".jpg";
        while (!used.insert(member).second) member = "Cloak_" + stem + "_" + std::to_string(++counter) + ".jpg";
        archive->AddFile(file.string(), member);
      }
      TRACE_INFO(u"cloaking folder %s: %zu files", windowsFolder.c_str(), files.size());
      // A folder without files leaves the side's own panels.
      if (!files.empty()) set.Clear();
    }
  }
  // This runs after the cloaking step, so a cleared set has no K panel to copy. The copy is taken
  // before AddKPanelMembers, from the K bytes as they came in.
  if (topcoatPageSkipped && !set.k.empty() && set.topcoat.empty()) set.topcoat = set.k;

  AddKPanelMembers(archive, set, rewriteMode, front);
  AddPanel(archive, set.color, "Color.png");
  AddPanel(archive, set.uv, "UV.png");
  // The ribbon and KI flags change only the member's name; the bytes and the position stay the
  // same.
  AddPanel(archive, set.primer, ribbon09110001 ? "HeatSeal.png" : "Primer.png");
  AddPanel(archive, set.inhibitor, sideHasKi ? "Peeloff.png" : "Inhibitor.png");
  // Returning here leaves out Topcoat2.png too, even when secondTopcoat is set.
  if (skipTopcoat) return;
  AddPanel(archive, set.topcoat, rewriteMode ? "RewriteErase.png" : "Topcoat.png");
  if (secondTopcoat) AddPanel(archive, set.topcoat, "Topcoat2.png");
}

// Gathers the printer name, the mask record text and the hopper settings, then leaves the choice
// of members to WriteKPanelMembers. With no K panel it returns before the property bag is touched.
void MSRendererFilter::AddKPanelMembers(const JobZipArchive& archive, SideImageSet& set, bool rewriteMode, bool front) {
  if (set.k.empty()) return;
  std::u16string printerName;
  {
    VARIANT value;
    VariantInit(&value);
    // A null bag becomes E_POINTER and takes the same traced and thrown path as a failed read.
    const HRESULT hr = propertyBag ? propertyBag->GetProperty(u"PrinterName", &value) : E_POINTER;
    if (FAILED(hr)) {
      TRACE_ERROR("the black panel: PrinterName cannot be read (0x%08X)", static_cast<unsigned>(hr));
      throw static_cast<HRESULT>(hr);
    }
    // A value that is not a string leaves the name empty without an error.
    if (value.vt == VT_BSTR && value.bstrVal) printerName.assign(value.bstrVal, SysStringLen(value.bstrVal));
    VariantClear(&value);
  }
  KPanelSideInput input;
  KPanelMaskRecord(propertyBag).ReadKPanelMaskText(static_cast<LONG>(printJobId), emittingCard, input.maskRecordText);
  input.printEngine = static_cast<std::uint32_t>(printerOptions.printEngine);
  input.jobInputHopper = static_cast<std::uint16_t>(cardSettings.inputHopper);
  input.side = front ? 0 : 1;
  input.unmaskedName = rewriteMode ? "RewriteData.png" : "K.png";
  // Hands the archive's HRESULT back to WriteKPanelMembers instead of throwing here.
  const AddArchiveMember add = [&](const BYTE* bytes, std::size_t size, const char* name) -> HRESULT {
    return archive->AddMem(bytes, static_cast<std::uint32_t>(size), name);
  };
  const std::string panel(set.k.begin(), set.k.end());
  // The hopper query is passed as a callable, so the printer is asked only if WriteKPanelMembers
  // calls it.
  const KPanelSideOutcome outcome = WriteKPanelMembers(
      add, panel, input, [&]() -> std::uint16_t { return static_cast<std::uint16_t>(QueryInputHopper(printerName)); });
  // Both members are only ever raised here: a later side without an error or a mask does not wipe
  // what an earlier side reported.
  if (outcome.filterError != 0) filterError = outcome.filterError;
  if (outcome.kPanelMasked) kPanelMasked = true;
}
