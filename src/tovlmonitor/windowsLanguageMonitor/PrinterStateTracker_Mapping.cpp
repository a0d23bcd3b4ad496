// The printer's answers in the tracker's terms: printer states, option flags, supply records,
// counters, job-list flags, the colour-profile list and the per-printer settings.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "PrinterStateTracker.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "common/status/PrinterStateNames.h"
#include "common/text/StringRoutines.h"
#include "common/text/VersionText.h"
#include "trace/Trace.h"

// Turns the printer's last answers, lastStatus and lastInfo, into the tracker's members, its job
// list and the queue's settings section. Status answers feed the states, supplies, counters,
// events and job entries; printer information feeds versions, option flags and capabilities. Most
// settings are written only when a value differs from the one held before, so the old values must
// be taken before the mapping starts. The position of a name in this table is also the index of
// its value in counters, so reordering it changes what each index means.
const std::array<const char*, kTrackerCounterCount> kTrackerCounterNames = {
    "CardsPickedInputHopper1",
    "CardsPickedInputHopper2",
    "CardsPickedInputHopper3",
    "CardsPickedInputHopper4",
    "CardsPickedInputHopper5",
    "CardsPickedInputHopper6",
    "GoodCards",
    "CardsExitedMainHopper",
    "CardsExitedOutputHopper1",
    "CardsExitedOutputHopper2",
    "CardsExitedOutputHopper3",
    "LostCards",
    "SameCardSecondSidePicks",
    "CardsPickedInputHopperException",
    "CardsPickedRear",
    "rCardsPickedInputHopper1",
    "rCardsPickedInputHopper2",
    "rCardsPickedInputHopper3",
    "rCardsPickedInputHopper4",
    "rCardsPickedInputHopper5",
    "rCardsPickedInputHopper6",
    "rGoodCards",
    "rCardsExitedMainHopper",
    "rCardsExitedOutputHopper1",
    "rCardsExitedOutputHopper2",
    "rCardsExitedOutputHopper3",
    "rLostCards",
    "rSameCardSecondSidePicks",
    "rCardsPickedInputHopperException",
    "rCardsPickedRear",
    "CardsPickedSinceCleaningCard",
    "CleaningCardsRun",
};

namespace {

// A state outside the table is written as a number into the caller's buffer, so the returned
// pointer may live only as long as that buffer. SetPrinterState passes two buffers because both
// words appear in one trace line.
const char* PrinterStateWord(std::uint32_t state, char (&number)[16]) {
  static const char* const words[] = {"PRINTER__Idle",   "PRINTER__Busy",       "PRINTER__Suspended",
                                      "PRINTER__Paused", "PRINTER__Initialize", "PRINTER__Shutdown"};
  if (state < std::size(words)) return words[state];
  std::snprintf(number, sizeof number, "%u", state);
  return number;
}

// The stored code of a reported print-ribbon code: cassettes and curable ribbons print as the
// ribbon they stand for.
std::uint32_t StoredRibbonCode(std::uint32_t reported) {
  switch (reported) {
    case 0x1050006: return 0x1050005;
    case 0x1058004: return 0x1050004;
    case 0x10D8001: return 0x10D0001;
    case 0x10F8003: return 0x10F0003;
    case 0x1108001: return 0x1090001;
    case 0x1138001: return 0x1130001;
    case 0x1418001: return 0x1010001;
    case 0x1494001:
    case 0x149C001:
    case 0x1504001:
    case 0x150C001:
    case 0x1514001:
    case 0x151C001:
    case 0x1524001:
    case 0x152C001: return 0x1040001;
    // A code not listed is stored as reported. Several codes share one result: replacing 0x1494001
    // with 0x1504001 leaves the stored code at 0x1040001, so MapStatusData sees no ribbon change.
    default: return reported;
  }
}

// Copies only the fields the supply records have in common. The region code, the curable flag and
// the ready percentage of the target keep their old values unless the caller sets them.
void CopySupply(TrackerSupply& to, const PrinterSupplyEntry& from) {
  to.installed = from.installed ? 1 : 0;
  to.supported = from.supported ? 1 : 0;
  to.typeCode = from.supplyCode;
  to.remaining = from.percentRemain;
  to.partNumber = from.partNumber;
  to.lotCode = Utf8ToWide(from.lotCode);
  to.serialNumber = Utf8ToWide(from.serialNumber);
}

bool NameIs(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&name](const char* n) { return EqualsIgnoreCase(name, n); });
}

bool IsFinalJobStateOfSecondGeneration(std::uint32_t state) {
  return state == 5 || state == 6 || state == 11 || state == 12 || state == 13;
}

// An action in any other state still counts as pending in UpdateJobStates.
bool IsFinishedActionState(std::uint32_t state) { return state == 11 || state == 15 || state == 16 || state == 17; }

// Family code and version of a firmware text; false when the text is malformed.
bool SplitFirmwareVersion(const std::u16string& text, VersionParts& parts) {
  try {
    parts = ParseVersionText(text);
    return true;
  } catch (...) {
    // A failed parse leaves default parts instead of the caller's earlier ones.
    // BuildColorProfileList depends on this, since it goes by the prefix and ignores the return
    // value.
    parts = VersionParts{};
    return false;
  }
}

}  // namespace

void CPrinterStateTracker::SetPrinterState(std::uint32_t state) {
  // The exchange stores the new state and fetches the old one in a single step, so the traced pair
  // is right even if another thread sets the state at the same time.
  const std::uint32_t old = printerState.exchange(state);
  char a[16];
  char b[16];
  TRACE_VERBOSE("CPrinterStateTracker::SetPrinterState: %ls: %s -> %s", printerName.c_str(), PrinterStateWord(old, a),
                PrinterStateWord(state, b));
}

std::uint32_t CPrinterStateTracker::GetPrinterStatusCode() {
  // The tests run in order of precedence: power state, then job queue state, then the printer's
  // own state. A busy printer whose jobQueueState is 1 therefore gives 5 instead of 3, and with a
  // powerState of 1 to 4 it gives 7 whatever the rest says.
  if (powerState >= 1 && powerState <= 4) return 7;
  if (jobQueueState == 1) return 5;
  if (jobQueueState == 2) return 1;
  switch (printerState.load()) {
    case PRINTER__Idle: return 2;
    case PRINTER__Busy: return 3;
    case PRINTER__Suspended: return 5;
    case PRINTER__Paused: return 4;
    case PRINTER__Initialize: return 6;
    case PRINTER__Shutdown: return 1;
    default: return 0;
  }
}

// Odd results are hoppers without an exception slot, the even ones from 2 up the same hoppers with
// it. One and six positions exclude each other, so both flags together give 0, as does SingleFeed.
// The three-input three-output module gives 6, but only after MapPrinterInformation has cleared
// SixInputHopper and set ExceptionSlot.
std::uint32_t CPrinterStateTracker::GetInputHopperKind() {
  if (SingleFeed) return 0;
  if (OneInputHopper && !SixInputHopper) return ExceptionSlot ? 2 : 1;
  if (SixInputHopper && !OneInputHopper) return ExceptionSlot ? 4 : 3;
  if (threeInputThreeOutputHopper && !SixInputHopper) return ExceptionSlot ? 6 : 0;
  return 0;
}

bool CPrinterStateTracker::IsPrintRibbon(const std::string& supplyName, std::size_t supplyCount) {
  // With protocol 1 a supply that is alone in the answer is the print ribbon whatever its name;
  // otherwise the name decides, without regard to case.
  if (protocolKind == 1 && supplyCount == 1) return true;
  const std::string lower = ToLowerCopy(supplyName);
  return lower == "printer-ribbon" || lower == ToLowerCopy(kFilmPrinterRibbon);
}

// The state words come with every answer; supplies and counters only when the answer holds them
// (the printer sends its supplies when they change).
void CPrinterStateTracker::MapStatusData() {
  SetPrinterState(lastStatus.state);
  printerMode = lastStatus.mode;
  powerState = lastStatus.powerState;
  jobQueueState = lastStatus.jobQueueState;
  lockState = lastStatus.lockState;

  const std::vector<PrinterSupplyEntry>& supplies = lastStatus.supplies;
  for (std::size_t position = 0; position < supplies.size(); ++position) {
    const PrinterSupplyEntry& s = supplies[position];
    const std::string lower = ToLowerCopy(s.module);
    // This test comes first, so the only supply of a protocol 1 printer never reaches the name
    // tests further down.
    if (IsPrintRibbon(s.module, supplies.size())) {
      CopySupply(printRibbon, s);
      printRibbon.regionCode = s.regionCode;
      // The curable mark is bit 14 of the reported code and must be taken from there, because the
      // stored code loses it: 0x1494001 has the bit set and gives 1, while its stored code
      // 0x1040001 has it clear.
      printRibbon.uvCurable = (s.supplyCode >> 14) & 1u;
      printRibbon.typeCode = StoredRibbonCode(s.supplyCode);
      // Works on typeCode, so it has to follow the assignment above, which would otherwise undo
      // the remapped code.
      RemapLaminatorRibbonCode();
    } else if (lower == ToLowerCopy(kFilmPrinterFilm)) {
      CopySupply(retransferFilm, s);
      retransferFilm.percentReady = s.percentReady;
      // The film's ready percentage also serves as that of the retransfer heater, until an entry
      // for the heater itself later in the same list replaces it.
      retransferHeaterReady = s.percentReady;
    } else if (lower == "embosser-indentribbon" || lower == "printer-indentribbon" ||
               lower == "indenter-indentribbon") {
      CopySupply(indentRibbon, s);
      // CopySupply has just filled in the lot code and serial number; the indent ribbon is kept
      // without them.
      indentRibbon.lotCode.clear();
      indentRibbon.serialNumber.clear();
      // An installed ribbon that names no type still shows as present, wherever it is listed.
      if (indentRibbon.typeCode == 0 && s.installed) indentRibbon.typeCode = static_cast<std::uint32_t>(position + 1);
    } else if (NameIs(s.module, {"Embosser-TopperFoil"})) {
      CopySupply(topperFoil, s);
    } else if (NameIs(s.module, {"L1 Laminator-L1LaminationOverlay", "QuillonL1Station-L1LaminationFoil",
                                 "QuillonL1Station-L1LaminationOverlay"})) {
      CopySupply(l1Laminate, s);
    } else if (NameIs(s.module, {"L2 Laminator-L2LaminationOverlay", "QuillonL2Station-L2LaminationFoil",
                                 "QuillonL2Station-L2LaminationOverlay"})) {
      CopySupply(l2Laminate, s);
    } else if (NameIs(s.module, {"Impresser-ImpresserFoil"})) {
      CopySupply(impresserFoil, s);
    } else if (NameIs(s.module, {"L1 Laminator-LaminatorHeaters"})) {
      laminatorHeaterReady = s.percentReady;
    } else if (NameIs(s.module, {"MainCardTransport-RetransferHeater"})) {
      retransferHeaterReady = s.percentReady;
    } else if (NameIs(s.module, {"Impresser-ImpresserHeater"})) {
      impresserHeaterReady = s.percentReady;
    } else {
      TRACE_VERBOSE("CPrinterStateTracker::MapStatusData: supply %s ignored", s.module.c_str());
    }
  }

  // Only an installed and supported ribbon changes the code used for rendering, so taking the
  // ribbon out leaves the last one in force. The comparison uses the stored code: a reported
  // 0x1050006 has become 0x1050005 by now, and if that is already the rendering code nothing is
  // written.
  if (printRibbon.installed && printRibbon.supported && printRibbon.typeCode != renderRibbonCode) {
    TRACE_INFO("CPrinterStateTracker::MapStatusData: %ls: ribbon code 0x%08X -> 0x%08X", printerName.c_str(),
               renderRibbonCode, printRibbon.typeCode);
    renderRibbonCode = printRibbon.typeCode;
    WriteSetting(u"RibbonCode", renderRibbonCode);
    WriteSetting(u"UVCurableRibbon", printRibbon.uvCurable);
    PublishPrintOptionsToRenderJobs(false);
  }

  // An answer without counters keeps the old values. An answer with some of them first clears the
  // whole array, so a counter it leaves out reads 0 afterwards. Names must match exactly, and an
  // unknown name is skipped.
  if (!lastStatus.counters.empty()) {
    counters.fill(0);
    for (const PrinterCounterEntry& c : lastStatus.counters) {
      auto it = std::find_if(kTrackerCounterNames.begin(), kTrackerCounterNames.end(),
                             [&c](const char* name) { return c.name == name; });
      if (it != kTrackerCounterNames.end())
        counters[static_cast<std::size_t>(it - kTrackerCounterNames.begin())] = c.value;
    }
  }
}

// These are the members MapPrinterInformation returns to their starting value when the printer
// stops reporting the option. A flag that an option row sets but that is missing here would stay
// at 1 after its option is gone. The addresses serve as map keys there, so the list must hold the
// members themselves, not copies.
std::vector<std::uint32_t*> CPrinterStateTracker::OptionFlags() {
  return {&Duplex,
          &OptionPrinterBarcodeReader,
          &printHeadState,
          &OptionSecondaryMagstripeJIS,
          &Color300x300,
          &Color300x600,
          &Monochrome300x300,
          &Monochrome300x600,
          &Monochrome300x1200,
          &Topcoat300x300,
          &Topcoat600x600,
          &Fluorescent300x300,
          &Fluorescent600x600,
          &Luster300x300,
          &Luster600x600,
          &Color600x600,
          &Color600x300,
          &Monochrome600x600,
          &Monochrome600x300,
          &TOVL1,
          &TOVL2,
          &TOVL1Secure,
          &TOVL2Secure,
          &SingleFeed,
          &ExceptionSlot,
          &ObscureBlackPanel,
          &OneInputHopper,
          &ThreeInputHopper,
          &SixInputHopper,
          &Rejecthopper,
          &hasLocksOption,
          &MagstripeAamvaEncoding,
          &MagstripeSaflokEncoding,
          &MagstripeTimeloxEncoding,
          &MagstripeVingEncoding,
          &SmartCardContactSwitch,
          &SmartCardDualiDeAbcm,
          &SmartCardTunnel,
          &EmbossModule,
          &EmbossModuleEmboss,
          &EmbossModuleExpected,
          &EmbossModuleIndent,
          &EmbossModuleTop,
          &EmbossModuleLocks,
          &Indent,
          &L1Laminate,
          &L2Laminate,
          &laminatorOption,
          &LaminatorImpresser,
          &TactileImpresser,
          &LaminatorScanner,
          &CustomMonoChromePanelSupport,
          &rewritableFeatureInstalled,
          &PrintEngine,
          &HopperAutoDetect,
          &EnhancedDTCPrinter,
          &Kiosk,
          &RearPick,
          &MagstripeModule,
          &LaserModule,
          &LaserVisionRegistration,
          &cloakingOption};
}

// Works in a fixed order: remember the old values, map the option words into a copy, bring the
// flags up to date, correct them by hopper status and firmware, then write what differs. A
// correction placed after the write of its key would be missing from the settings file.
void CPrinterStateTracker::MapPrinterInformation() {
  // What the settings file holds now, to write only what changes.
  struct Published {
    const char16_t* key;
    std::uint32_t* member;
    std::uint32_t before;
  };
  // Keeps the member's address beside its value at this moment, so the later comparison sees the
  // member as it stands after all corrections.
  auto snapshot = [](std::initializer_list<std::pair<const char16_t*, std::uint32_t*>> list) {
    std::vector<Published> out;
    for (const auto& [key, member] : list) out.push_back({key, member, *member});
    return out;
  };
  std::vector<Published> detected = snapshot({{u"LaminatorDetected", &LaminatorDetected},
                                              {u"KioskDetected", &KioskDetected},
                                              {u"RearInputDetected", &RearInputDetected}});
  std::vector<Published> capabilities = snapshot({{u"Color300x300", &Color300x300},
                                                  {u"Color300x600", &Color300x600},
                                                  {u"Monochrome300x300", &Monochrome300x300},
                                                  {u"Monochrome300x600", &Monochrome300x600},
                                                  {u"Monochrome300x1200", &Monochrome300x1200},
                                                  {u"Color600x600", &Color600x600},
                                                  {u"Color600x300", &Color600x300},
                                                  {u"Monochrome600x600", &Monochrome600x600},
                                                  {u"Monochrome600x300", &Monochrome600x300},
                                                  {u"Topcoat300x300", &Topcoat300x300},
                                                  {u"Topcoat600x600", &Topcoat600x600},
                                                  {u"Luster300x300", &Luster300x300},
                                                  {u"Luster600x600", &Luster600x600},
                                                  {u"Fluorescent300x300", &Fluorescent300x300},
                                                  {u"Fluorescent600x600", &Fluorescent600x600},
                                                  {u"SingleFeed", &SingleFeed},
                                                  {u"ExceptionSlot", &ExceptionSlot},
                                                  {u"ObscureBlackPanel", &ObscureBlackPanel},
                                                  {u"OneInputHopper", &OneInputHopper},
                                                  {u"ThreeInputHopper", &ThreeInputHopper},
                                                  {u"SixInputHopper", &SixInputHopper}});
  // Compared on its own further down, because the firmware version can still raise
  // HopperAutoDetect after the capability loop has done its writing.
  const std::uint32_t hopperAutoDetectBefore = HopperAutoDetect;
  const std::uint32_t rewritableBefore = rewritableFeatureInstalled;

  // These two fall back to the placeholder on each pass, so a removed module does not keep its old
  // version. The other versions hold their last value when an answer leaves them out.
  multiHopperFirmwareVersion = u"Not Detected";
  laserSoftwareVersion = u"Not Detected";
  for (const auto& [name, value] : lastInfo.versions) {
    if (name == "AppVersion")
      firmwareVersion = Utf8ToWide(value);
    else if (name == "EmbossAppVersion")
      embossFirmwareVersion = Utf8ToWide(value);
    else if (name == "LaminatorVersion")
      laminatorVersion = Utf8ToWide(value);
    else if (name == "MultihopperModuleFW")
      multiHopperFirmwareVersion = Utf8ToWide(value);
    else if (name == "LaserSBCAppSW")
      laserSoftwareVersion = Utf8ToWide(value);
  }
  for (const auto& [name, value] : lastInfo.serializations) {
    if (name == "SerialNumber") {
      serialNumber = Utf8ToWide(value);
    } else if (name == "ProductCode") {
      productCode = Utf8ToWide(value);
      // IsA1Model compares with a capital letter, so the product code is brought to upper case
      // here, for ASCII letters only.
      for (char16_t& c : productCode)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
  }

  // The option words are mapped into a copy that then replaces the flags, each written only when
  // it changes: the print worker reads them from its own thread when it starts a printer job, and
  // an option the printer still reports must never read as absent while the words are mapped.
  std::map<std::uint32_t*, std::uint32_t> next;
  for (std::uint32_t* member : OptionFlags()) next[member] = 0;
  next[&printHeadState] = 1;
  bool driverEnable = false;
  bool uvCure = false;
  std::u16string stripeKind = u"None";
  std::u16string cardKind = u"None";
  // Writes to the copy, not to the member, so no flag changes until all words have been read.
  const auto set = [&next](std::uint32_t& member, std::uint32_t value) { next[&member] = value; };

  struct OptionRow {
    std::vector<const char*> words;
    std::function<void()> apply;
  };
  const auto flag = [&set](std::uint32_t& member) { return [&set, &member] { set(member, 1); }; };
  // Words are compared exactly, case included, which is why spellings such as MagstripeISO and
  // MagStripeISO are both listed. Where rows share a target, the word that comes later in the
  // printer's answer wins: PrintEngineType2 followed by PrintEngineType1 leaves PrintEngine at 0.
  const std::vector<OptionRow> rows = {
      {{"Auto Duplex", "AutoDuplex"}, flag(Duplex)},
      {{"Barcode"}, flag(OptionPrinterBarcodeReader)},
      {{"DTCPrintHead", "PrintHead"}, flag(printHeadState)},
      {{"MagstripeISO", "MagStripeISO"}, [&] { stripeKind = u"MagstripeISO"; }},
      {{"MagStripeJIS", "MagstripeJIS"}, [&] { stripeKind = u"MagStripeJIS"; }},
      {{"SecondaryMagstripeJIS"}, flag(OptionSecondaryMagstripeJIS)},
      {{"SmartCard", "SmartCardOnly"}, [&] { cardKind = u"Installed"; }},
      {{"Color300x300", "CMY300x300"}, flag(Color300x300)},
      {{"Color300x600"}, flag(Color300x600)},
      {{"Monochrome300x300"}, flag(Monochrome300x300)},
      {{"Monochrome300x600"}, flag(Monochrome300x600)},
      {{"Monochrome300x1200"}, flag(Monochrome300x1200)},
      {{"Topcoat300x300"}, flag(Topcoat300x300)},
      {{"Topcoat600x600"}, flag(Topcoat600x600)},
      {{"Fluorescent300x300"}, flag(Fluorescent300x300)},
      {{"Fluorescent600x600"}, flag(Fluorescent600x600)},
      {{"Luster300x300"}, flag(Luster300x300)},
      {{"Luster600x600"}, flag(Luster600x600)},
      {{"Color600x600"}, flag(Color600x600)},
      {{"Color600x300"}, flag(Color600x300)},
      {{"Monochrome600x600"}, flag(Monochrome600x600)},
      {{"Monochrome600x300"}, flag(Monochrome600x300)},
      {{"TOVL"}, flag(TOVL1)},
      {{"TOVL2"}, flag(TOVL2)},
      {{"TOVLSecure"}, flag(TOVL1Secure)},
      {{"TOVL2Secure"}, flag(TOVL2Secure)},
      {{"DriverEnable"}, [&] { driverEnable = true; }},
      {{"SingleFeed"}, flag(SingleFeed)},
      {{"ExceptionSlot"}, flag(ExceptionSlot)},
      {{"SecureMonoPanel"}, flag(ObscureBlackPanel)},
      {{"InputHopper1", "InputHopper", "ModularHopperOnePosition"}, flag(OneInputHopper)},
      {{"InputHopper3", "ThreeInputHopper", "ModularHopperThreePositions"}, flag(ThreeInputHopper)},
      {{"InputHopper6", "SixInputHopper", "ModularHopperSixPositions"}, flag(SixInputHopper)},
      {{"RejectHopper"}, flag(Rejecthopper)},
      {{"Locks"}, flag(hasLocksOption)},
      {{"MagstripeAamvaEncoding"}, flag(MagstripeAamvaEncoding)},
      {{"MagstripeSaflokEncoding"}, flag(MagstripeSaflokEncoding)},
      {{"MagstripeTimeloxEncoding"}, flag(MagstripeTimeloxEncoding)},
      {{"MagstripeVingEncoding"}, flag(MagstripeVingEncoding)},
      {{"SmartCardContactSwitch"}, flag(SmartCardContactSwitch)},
      {{"SmartCardDualiDeAbcm"}, flag(SmartCardDualiDeAbcm)},
      {{"SmartCardTunnel"}, flag(SmartCardTunnel)},
      {{"EmbossEngineType1", "EmbossModule"}, flag(EmbossModule)},
      {{"EmbossModuleEmboss"}, flag(EmbossModuleEmboss)},
      {{"EmbossModuleExpected"}, flag(EmbossModuleExpected)},
      {{"EmbossModuleIndent"}, flag(EmbossModuleIndent)},
      {{"EmbossModuleTop"}, flag(EmbossModuleTop)},
      {{"EmbossModuleLocks"}, flag(EmbossModuleLocks)},
      {{"Indenter"}, flag(Indent)},
      {{"LaminatorEngineType1", "LaminatorL1Module"},
       [&] {
         set(L1Laminate, 1);
         set(laminatorOption, 1);
       }},
      {{"LaminatorEngineType2", "LaminatorL2Module"},
       [&] {
         set(L2Laminate, 1);
         set(laminatorOption, 1);
       }},
      {{"LaminatorImpresser"}, flag(LaminatorImpresser)},
      {{"Impresser"}, flag(TactileImpresser)},
      {{"SerializedLaminates"}, flag(LaminatorScanner)},
      {{"CustomMonochromePanelSupport"}, flag(CustomMonoChromePanelSupport)},
      {{"RewritableCard"}, flag(rewritableFeatureInstalled)},
      {{"PrintEngineType3"},
       [&] {
         set(PrintEngine, 1);
         set(HopperAutoDetect, 1);
       }},
      {{"PrintEngineType2"}, [&] { set(PrintEngine, 1); }},
      {{"PrintEngineType1"}, [&] { set(PrintEngine, 0); }},
      {{"PrintEngineType4"},
       [&] {
         set(EnhancedDTCPrinter, 1);
         set(HopperAutoDetect, 1);
       }},
      {{}, flag(Kiosk)},  // any word containing "KioskSupport"
      {{"RearInput"}, flag(RearPick)},
      {{"MagStripeModule"}, flag(MagstripeModule)},
      {{"LaserModule25"}, flag(LaserModule)},
      {{"LaserVisionRegistration"}, flag(LaserVisionRegistration)},
      {{"Cloaking"}, flag(cloakingOption)},
      {{"Uvcure"}, [&] { uvCure = true; }},
  };
  for (const std::string& word : lastInfo.options) {
    for (const OptionRow& row : rows) {
      // The row without words is the kiosk row and is matched by part of the word; the exact
      // comparison over its empty list could never succeed. The first matching row ends the
      // search, so a word applies one row at most, and a word without a row is ignored.
      const bool match = row.words.empty() ? word.find("KioskSupport") != std::string::npos
                                           : std::any_of(row.words.begin(), row.words.end(),
                                                         [&word](const char* w) { return word == w; });
      if (!match) continue;
      row.apply();
      break;
    }
  }
  for (const auto& [member, value] : next)
    if (*member != value) *member = value;
  driverEnableOption = driverEnable;
  uvCureModule = uvCure;
  magStripeKind = stripeKind;
  smartCardKind = cardKind;
  const bool sixInputWord = SixInputHopper != 0;

  // A six-position hopper may be the three-input three-output module, which only the hopper
  // status tells.
  if (sixInputWord) {
    WriteHopperStatusXml(false);
    if (threeInputThreeOutputHopper) {
      // The six-position flag becomes the set that describes the three-input three-output module.
      // With these values GetInputHopperKind gives 6 and GetHopperKind gives 2, and the capability
      // loop below saves the corrected flags rather than the reported ones.
      SingleFeed = 0;
      OneInputHopper = 0;
      ThreeInputHopper = 1;
      ExceptionSlot = 1;
      SixInputHopper = 0;
    }
  }

  // The local pointer keeps the printer object alive during the call even if ReplacePrinter
  // exchanges it meanwhile. Without an object the last protocol stays in force. The test of
  // protocolKind further down needs the fresh value.
  if (std::shared_ptr<IPrinter> current = CurrentPrinter()) protocolKind = current->GetProtocol();
  modelName = Utf8ToWide(lastInfo.model);

  driverEnableState = 0;
  // A listed name may stand anywhere within the reported model text, so a model with additions
  // before or after the name is found too.
  const bool listedModel = std::any_of(ModelNameList.begin(), ModelNameList.end(), [this](const std::u16string& m) {
    return modelName.find(m) != std::u16string::npos;
  });
  if (IsA1Model() || listedModel) CheckDriverEnableOption();

  // The laminator flags and the product code may have changed just now, so a ribbon code mapped by
  // an earlier status answer has to be looked at again. The supplies may not come with the next
  // answer.
  RemapLaminatorRibbonCode();

  // With protocol 1 the first action named Pick decides, by whether it takes a NotifyOnComplete
  // parameter; without a Pick action the answer is false. Other protocols count as notifying.
  if (protocolKind == 1) {
    notifiesCompletion = false;
    for (const PrinterAction& action : lastInfo.actions) {
      if (action.name != "Pick") continue;
      notifiesCompletion = std::find(action.parameterNames.begin(), action.parameterNames.end(), "NotifyOnComplete") !=
                           action.parameterNames.end();
      break;
    }
  } else {
    notifiesCompletion = true;
  }

  // The detection flags follow the modules reported now. Saved under their own keys, they let
  // HasLaminator and HasKiosk answer after the next LoadCapabilities, before the printer has been
  // asked.
  LaminatorDetected = laminatorOption;
  KioskDetected = Kiosk;
  RearInputDetected = RearPick;
  for (const Published& p : detected)
    if (*p.member != p.before) WriteSetting(p.key, *p.member);
  WriteSetting(u"PrintEngine", PrintEngine);
  PublishDsDriverProperties(PrintEngine, printerName, Color600x600 != 0, Monochrome600x600 != 0);
  for (const Published& p : capabilities)
    if (*p.member != p.before) WriteSetting(p.key, *p.member);

  VersionParts version;
  // Holds for prefix Q7 from version 18.2 on: 18.1 fails, 18.2 and 19.0 pass. It only ever raises
  // the flag, so a value set by PrintEngineType3 or PrintEngineType4 remains with other firmware.
  if (SplitFirmwareVersion(firmwareVersion, version) && version.Prefix == u"Q7" &&
      (version.Major > 18 || (version.Major == 18 && version.Minor > 1)))
    HopperAutoDetect = 1;
  if (HopperAutoDetect != hopperAutoDetectBefore) WriteSetting(u"HopperAutoDetect", HopperAutoDetect);

  // The tunnel turns an installed reader into a single wire one but installs nothing by itself:
  // SmartCardTunnel alone leaves None. The contact switch alone does count as a reader and gives
  // Installed.
  if (smartCardKind == u"Installed" && SmartCardTunnel)
    smartCardKind = u"Single wire";
  else if (SmartCardContactSwitch)
    smartCardKind = SmartCardTunnel ? u"Single wire" : u"Installed";

  if (rewritableFeatureInstalled != rewritableBefore)
    WriteSetting(u"RewritableFeatureInstalled", rewritableFeatureInstalled);
  TRACE_INFO("CPrinterStateTracker::MapPrinterInformation: %ls: model %ls, %zu options", printerName.c_str(),
             modelName.c_str(), lastInfo.options.size());
}

bool CPrinterStateTracker::IsA1Model() {
  // Looks at the fifth and sixth characters, as in ABCDA1; the length test keeps both indexes in
  // range for a short or empty product code.
  return productCode.size() >= 6 && productCode[4] == u'A' && productCode[5] == u'1';
}

// The kiosk may be reported now or known from the settings, but one emboss or indent flag among
// those tested is enough to rule the model out.
bool CPrinterStateTracker::IsKioskOnlyA1() {
  return IsA1Model() && !EmbossModule && !EmbossModuleEmboss && !EmbossModuleExpected && !EmbossModuleIndent &&
         !Indent && (Kiosk || KioskDetected);
}

void CPrinterStateTracker::EnsureRibbonCode() {
  // A code already known is kept, so the settings are read only while it is 0. Callers that want a
  // fresh read must clear it first, as LoadCapabilities does.
  if (renderRibbonCode != 0) return;
  // The default for the print engine goes in first, and a stored RibbonCode then replaces it.
  renderRibbonCode = PrintEngine != 0 ? 0x9030001 : 0x1010001;
  ReadSetting(u"RibbonCode", renderRibbonCode);
}

// Gives two ribbon codes their laminator form on an A1 model with a laminator, for example
// 0x1450001 becomes 0x11450001. The new code matches neither test, so repeated calls change
// nothing more, and both mapping methods can call it.
void CPrinterStateTracker::RemapLaminatorRibbonCode() {
  if (!IsA1Model() || !(L1Laminate || L2Laminate || LaminatorDetected)) return;
  if (printRibbon.typeCode == 0x1450001) printRibbon.typeCode = 0x11450001;
  if (printRibbon.typeCode == 0x1480001) printRibbon.typeCode = 0x11480001;
}

// Clears the supply records and heater percentages but not renderRibbonCode, so rendering goes on
// with the last known ribbon until a status answer brings the supplies again.
void CPrinterStateTracker::ResetSupplyCache() {
  printRibbon = retransferFilm = indentRibbon = topperFoil = impresserFoil = l1Laminate = l2Laminate = TrackerSupply{};
  laminatorHeaterReady = retransferHeaterReady = impresserHeaterReady = 0;
}

// ---- events and job states ----

void CPrinterStateTracker::ProcessEvents() {
  const bool kiosk = Kiosk != 0 || KioskDetected != 0;
  for (std::size_t i = 0; i < lastStatus.conditions.size(); ++i) {
    const PrinterConditionEntry c = lastStatus.conditions[i];
    // Numbers below 100 are events, from 100 up conditions.
    if (c.code < 100) {
      // An event of severity 5 sets the job's result, with the event code as the result number.
      // The event still goes on to the tests below.
      if (c.severity == 5) SetJobEntryState(c.jobId, c.code);
      if (c.code == 4 || c.code == 7) {
        HandleActionEvent(i);
      } else if (c.code == 6 && jobList) {
        stateLock.Lock();
        // A park id of 0 means that no park is awaited. Without that test an event whose action id
        // is 0 would mark its job as parked.
        if (parkActionId != 0 && c.actionId == parkActionId) jobList->MarkParked(c.jobId);
        if (barcodeParkActionId != 0 && c.actionId == barcodeParkActionId) jobList->MarkParkedForBarcode(c.jobId);
        stateLock.Unlock();
      } else if (c.code == 11 && kiosk && jobList) {
        jobList->SetKioskJobStatus(c.jobId, 1);
      }
    } else if (kiosk && (c.code == 195 || c.code == 300) && jobList) {
      jobList->SetKioskJobStatus(c.jobId, 2);
    }
  }
}

// The event carries only ids, so the action's type is looked up in the job records of the same
// answer. If the job or the action is not listed there, the event has no effect here.
void CPrinterStateTracker::HandleActionEvent(std::size_t conditionIndex) {
  if (conditionIndex >= lastStatus.conditions.size() || !jobList) return;
  const PrinterConditionEntry c = lastStatus.conditions[conditionIndex];
  const PrinterActionEntry* action = nullptr;
  // Both searches run from the end, so of entries with the same id the last one counts. The search
  // stops at the first job that matches, even if that record lacks the action.
  for (auto job = lastStatus.jobs.rbegin(); job != lastStatus.jobs.rend() && !action; ++job) {
    if (job->id != c.jobId) continue;
    for (auto a = job->actions.rbegin(); a != job->actions.rend(); ++a) {
      if (a->id == c.actionId) {
        action = &*a;
        break;
      }
    }
    break;
  }
  if (!action) return;
  const std::string name = action->type;
  TRACE_VERBOSE("CPrinterStateTracker::HandleActionEvent: %ls: job %u action %u %s completed", printerName.c_str(),
                c.jobId, c.actionId, name.c_str());
  bool readBarcode = false;
  stateLock.Lock();
  if (name == "Pick" || name == "RearPick") {
    jobList->UpdateEntry(c.jobId, [](JobEntry& e) { e.picked = true; });
  } else if (name == "MagStripeRead") {
    jobList->UpdateEntry(c.jobId, [](JobEntry& e) { e.magStripeRead = true; });
  } else if (name == "MagStripeEncode") {
    jobList->UpdateEntry(c.jobId, [](JobEntry& e) { e.magStripeEncoded = true; });
  } else if (name == "Park") {
    if (parkActionId != 0 && c.actionId == parkActionId) jobList->MarkParked(c.jobId);
    if (barcodeParkActionId != 0 && c.actionId == barcodeParkActionId) jobList->MarkParkedForBarcode(c.jobId);
  } else if (name == "DISPENSE") {
    jobList->SetKioskJobStatus(c.jobId, 1);
  } else if (name == "ParkForBarcode") {
    jobList->MarkParkedForBarcode(c.jobId);
  } else if (name == "LaminatorReadBarCode" && c.code == 4) {
    // Only code 4 leads to a read, and only for the job list's current job; code 7 for the same
    // action is passed over. The decision is made under the lock and carried out after it.
    std::uint32_t current = 0;
    readBarcode = jobList->FindCurrentJob(current, protocolKind) && current == c.jobId;
  }
  stateLock.Unlock();
  // The barcode is read from the printer outside the lock that the job waits take.
  if (readBarcode) {
    ReadJobData(c.jobId, c.actionId);
    // Cleared only after ReadJobData has stored its result, so whoever sees the wait end finds the
    // outcome in the job list. The flag is set directly, which leaves barcodeJobId in place,
    // unlike SetBarcodeReadWait.
    barcodeReadWait = false;
  }
}

void CPrinterStateTracker::UpdateJobStates() {
  if (!jobList) return;
  for (const PrinterJobEntry& record : lastStatus.jobs) {
    // A finished job has no pending print action and takes no more actions, whatever its record
    // says: with state 12 both values are false even if takingActions is still set.
    const bool finished = IsFinalJobStateOfSecondGeneration(record.state);
    bool printPending = false;
    if (!finished) {
      // One action of the Printer module that is not finished is enough, so the search ends at the
      // first one found.
      for (auto a = record.actions.rbegin(); a != record.actions.rend(); ++a) {
        if (a->module == "Printer" && !IsFinishedActionState(a->state)) {
          printPending = true;
          break;
        }
      }
    }
    const bool taking = !finished && record.takingActions;
    TRACE_VERBOSE("CPrinterStateTracker::UpdateJobStates: job %u %s position %d", record.id,
                  JobStateName(record.state, 2), record.queuePosition);
    jobList->UpdateEntry(record.id, [&](JobEntry& e) {
      e.printerJobState = record.state;
      e.queuePosition = static_cast<std::uint32_t>(record.queuePosition);
      e.printActionPending = printPending;
      e.takingActions = taking;
    });
  }
}

void CPrinterStateTracker::SetJobEntryState(std::uint32_t printerJobId, std::uint32_t state) {
  if (!jobList || printerJobId == 0) return;
  jobList->SetEntryResult(printerJobId, state, 0);
  // Results that are not final are only recorded; the active job and the barcode waits end on a
  // final one.
  if (!IsFinalResult(state)) return;
  // SetPrinterJobActive clears the active id but not barcodeJobId, so the comparison below still
  // works when both are the same job.
  if (printerJobId == activePrinterJobId && printerJobActive) SetPrinterJobActive(false);
  if (printerJobId == barcodeJobId) {
    // While the verify wait is on, this call keeps barcodeJobId, and the next one then clears it.
    // After the pair neither wait nor id is left.
    SetBarcodeReadWait(false);
    SetBarcodeVerifyWait(false);
  }
}

void CPrinterStateTracker::ReadJobData(std::uint32_t printerJobId, std::uint32_t actionId) {
  if (!jobList) return;
  std::shared_ptr<IPrinter> current = CurrentPrinter();
  std::vector<char> buffer(kMaxJobDataBytes);
  std::uint32_t size = 0;
  const std::uint32_t rc =
      current ? current->ReadLaminatorBarocde(printerJobId, actionId, buffer.data(), kMaxJobDataBytes, &size) : 99;
  // Success also needs a size from 1 up to the buffer's length, so an empty answer counts as no
  // barcode and no length beyond the buffer is passed on.
  if (rc == 0 && size > 0 && size <= kMaxJobDataBytes) {
    jobList->SetJobData(printerJobId, true, buffer.data(), size);
  } else {
    TRACE_ERROR("CPrinterStateTracker::ReadJobData: %ls: no barcode for job %u (result %u)", printerName.c_str(),
                printerJobId, rc);
    // The failure is recorded for the job too, so the job list holds an outcome either way.
    jobList->SetJobData(printerJobId, false, nullptr, 0);
  }
}

// ---- colour profiles ----

bool CPrinterStateTracker::BuildColorProfileList() {
  VersionParts v;
  SplitFirmwareVersion(firmwareVersion, v);
  // Only firmware with these two prefixes has a profile list. For any other the saved list is
  // emptied as well, so that a later load does not bring back an old one.
  if (v.Prefix != u"J6" && v.Prefix != u"K6") {
    colorProfiles.clear();
    SaveColorProfiles();
    return false;
  }
  // The list is built only while the printer is idle; in any other state the saved one is used,
  // and the result is still true.
  if (printerState != PRINTER__Idle) {
    LoadColorProfiles();
    return true;
  }
  // Compares major first, then minor. For K6 the Adobe RGB entry appears from 11.2 through all of
  // 49 and again from 51.2: 12.0 has it, while 11.1, 50.9 and 51.1 do not. J6 gets the same list
  // for all its versions.
  auto atLeast = [&v](int major, int minor) { return v.Major > major || (v.Major == major && v.Minor >= minor); };
  if (v.Prefix == u"J6") {
    colorProfiles = u"TrueColor (ICC) | Vivid | NQ/HX | Custom";
  } else if ((atLeast(11, 2) && v.Major <= 49) || atLeast(51, 2)) {
    colorProfiles = u"TrueColor (ICC) | Legacy PV/KW | Legacy PV wLUT | Vivid | Adobe RGB";
  } else {
    colorProfiles = u"TrueColor (ICC) | Legacy PV/KW | Legacy PV wLUT | Vivid";
  }
  SaveColorProfiles();
  return true;
}

void CPrinterStateTracker::LoadColorProfiles() { colorProfiles = ReadSettingText(u"PrinterColorMode"); }

void CPrinterStateTracker::SaveColorProfiles() { WriteSettingText(u"PrinterColorMode", colorProfiles); }

// ---- settings ----

void CPrinterStateTracker::ReadSetting(const std::u16string& key, std::uint32_t& value) {
  // The current value goes in as the starting number, which is why callers set their default
  // before the call. The file routines work with int, and ribbon codes such as 0x11450001 fit into
  // it.
  int number = static_cast<int>(value);
  ReadIniInt(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), printerName, key, number);
  value = static_cast<std::uint32_t>(number);
}

std::u16string CPrinterStateTracker::ReadSettingText(const std::u16string& key) {
  std::u16string text;
  ReadIniString(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), printerName, key, text);
  return text;
}

void CPrinterStateTracker::WriteSetting(const std::u16string& key, std::uint32_t value) {
  WriteIniInt(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), printerName, key, static_cast<int>(value));
}

void CPrinterStateTracker::WriteSettingText(const std::u16string& key, const std::u16string& value) {
  WriteIniString(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), printerName, key, value);
}
