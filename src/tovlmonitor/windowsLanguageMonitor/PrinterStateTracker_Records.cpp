// The status records that the bidirectional reads answer with, filled from what the tracker has
// cached from the printer: printer information in its three versions, supplies, counters and the
// hopper status; and the printer's options for the renderer as the printer data value
// "PrintOptionsToRenderJobs".
#include <fstream>

#include "HopperStatus.h"
#include "PortAddressWatcher.h"
#include "PrinterStateTracker.h"
#include "StatusProgram.h"
#include "common/files/DriverFiles.h"
#include "common/status/CounterStatus.h"
#include "common/status/CounterStatus2.h"
#include "common/status/PrinterInfo.h"
#include "common/status/PrinterInfo2.h"
#include "common/status/PrinterInfo3.h"
#include "common/status/SuppliesStatus.h"
#include "common/system/CoInitializeGuard.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/GlobalMemory.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

// Marks an installed but unsupported supply in the type fields of the supplies record, so that it
// differs from 0, which means nothing is installed. FillPrinterInfo doesn't use the marker and
// writes 0 in both cases.
constexpr std::uint32_t kUnsupportedSupply = 999999;
// Cloaking is reported as 1 only while the installed ribbon has this type code and the cloaking
// option is set; FillPrinterInfo and PublishPrintOptionsToRenderJobs both test it.
constexpr std::uint32_t kCloakingRibbonCode = 0x1040003;

// A null BSTR is a valid empty string, so it is caught before the pointer reaches the constructor.
// The length comes from the BSTR and not from a search for a terminator, and the result is a copy
// that outlives the BSTR.
std::u16string TextOf(const CComBSTR& text) {
  return text.m_str ? std::u16string(text.m_str, text.Length()) : std::u16string();
}

// Both flags are needed: a supply can be installed without being supported, and its cached data
// then mostly stays out of the records.
bool InstalledAndSupported(const TrackerSupply& s) { return s.installed && s.supported; }

// Type and remaining of a supply as the supplies record shows them: the data when installed and
// supported, the unsupported marker and 0 when installed but not supported, else 0 and 0.
void SupplyTypeAndRemaining(const TrackerSupply& s, int& type, int& remaining) {
  if (InstalledAndSupported(s)) {
    type = static_cast<int>(s.typeCode);
    remaining = static_cast<int>(s.remaining);
  } else {
    // An unsupported supply with 60 remaining gives 999999 and 0: its remaining value is dropped,
    // not passed on.
    type = s.installed ? static_cast<int>(kUnsupportedSupply) : 0;
    remaining = 0;
  }
}

// A sum or difference of counters as the 32-bit signed value the record holds, computed without
// signed overflow.
int Signed32(std::uint32_t value) { return static_cast<int>(value); }

}  // namespace

std::u16string CPrinterStateTracker::GetPrinterOptionsXml(bool debugCopy) {
  CPrinterInfo record;
  return FillPrinterInfo(record, debugCopy);
}

// CPrinterInfo2 is passed as a CPrinterInfo reference, so a field added to FillPrinterInfo is set
// for both versions.
std::u16string CPrinterStateTracker::GetPrinterOptions2Xml(bool debugCopy) {
  CPrinterInfo2 record;
  return FillPrinterInfo(record, debugCopy);
}

std::u16string CPrinterStateTracker::GetPrinterOptions3Xml(bool debugCopy) {
  CPrinterInfo3 record;
  return FillPrinterInfo3(record, debugCopy);
}

// Fills the record from the cached state and returns it as XML. When no status can be had, the
// record still goes out, with PrinterStatus 1 and the connection data, so the caller gets a text
// in both cases.
std::u16string CPrinterStateTracker::FillPrinterInfo(CPrinterInfo& record, bool debugCopy) {
  record.SetSaveToDisk(debugCopy);
  // EnsureStatus runs only while statusOk is false; with a good status the cached values are used
  // as they are.
  if (!statusOk && !EnsureStatus()) {
    record.PrinterStatus = 1;
  } else {
    // Taken once, because the ribbon fields and the Cloaking flag below all depend on the same
    // test.
    const bool ribbon = InstalledAndSupported(printRibbon);
    record.PrintRibbonType = ribbon ? static_cast<int>(printRibbon.typeCode) : 0;
    record.RibbonRemaining = ribbon ? static_cast<int>(printRibbon.remaining) : 0;
    record.UVCurableRibbon = ribbon ? static_cast<int>(printRibbon.uvCurable) : 0;
    // Without a usable ribbon the part number is left untouched in the record, while the ribbon
    // fields around it are set to 0 or to an empty text.
    if (ribbon) record.RibbonPartNumber = static_cast<int>(printRibbon.partNumber);
    record.RibbonDescription = ribbon ? RibbonDisplayName(printRibbon.typeCode) : std::string();
    if (InstalledAndSupported(retransferFilm)) {
      record.RetransferFilmSupplyCode = static_cast<int>(retransferFilm.typeCode);
      record.RetransferFilmPercentRemaining = static_cast<int>(retransferFilm.remaining);
      record.RetransferHeaterPercentReady = static_cast<int>(retransferFilm.percentReady);
    } else {
      // The heater's percent ready isn't written on this path, so it keeps the value the record
      // was created with.
      record.RetransferFilmSupplyCode = 0;
      record.RetransferFilmPercentRemaining = 0;
    }
    // Differs from SupplyTypeAndRemaining for an installed but unsupported supply: this gives type
    // 0, the other gives 999999. The two can't be swapped without changing what readers of the
    // record see.
    const auto typeAndRemaining = [](const TrackerSupply& s, int& type, int& remaining) {
      const bool present = InstalledAndSupported(s);
      type = present ? static_cast<int>(s.typeCode) : 0;
      remaining = present ? static_cast<int>(s.remaining) : 0;
    };
    typeAndRemaining(indentRibbon, record.IndentRibbonType, record.IndentRibbonRemaining);
    typeAndRemaining(topperFoil, record.TopperRibbonType, record.TopperRibbonRemaining);
    typeAndRemaining(impresserFoil, record.TactileImpresserFoilType, record.TactileImpresserFoilRemaining);
    typeAndRemaining(l1Laminate, record.L1LaminateType, record.L1LaminateRemaining);
    typeAndRemaining(l2Laminate, record.L2LaminateType, record.L2LaminateRemaining);

    record.PrinterStatus = static_cast<int>(GetPrinterStatusCode());
    {
      // The lock covers the null test, the empty test and the read of the first element together,
      // so the list can't change between them through code that takes the same mutex. The inner
      // block releases it before the long run of copies below.
      std::lock_guard<std::mutex> hold(messageMutex);
      // The first pending message wins over the current error. With no list or an empty one,
      // currentErrorMessageId is reported; the tests must come first, since front() on an empty
      // container is undefined.
      record.MessageNumber = pendingMessages && !pendingMessages->empty() ? pendingMessages->front().messageNumber
                                                                          : static_cast<int>(currentErrorMessageId);
    }
    record.OptionRewritable = static_cast<int>(rewritableFeatureInstalled);
    // Copied without the installed and supported test, unlike the ribbon fields above.
    record.RibbonRegionCode = static_cast<int>(printRibbon.regionCode);
    record.FirmwareNumber = firmwareVersion;
    record.EmbosserFirmwareNumber = embossFirmwareVersion;
    record.LaserVersion = laserSoftwareVersion;
    record.MultiHopperVersion = multiHopperFirmwareVersion;
    record.PrinterSerialNumber = serialNumber;
    record.Magstripe = magStripeKind;
    record.OptionSecondaryMagstripeJIS = static_cast<int>(OptionSecondaryMagstripeJIS);
    record.Duplex = static_cast<int>(Duplex);
    record.PrinterModel = modelName;
    record.Smartcard = smartCardKind;
    record.Color300x300 = static_cast<int>(Color300x300);
    record.Color300x600 = static_cast<int>(Color300x600);
    record.Monochrome300x300 = static_cast<int>(Monochrome300x300);
    record.Monochrome300x600 = static_cast<int>(Monochrome300x600);
    record.Monochrome300x1200 = static_cast<int>(Monochrome300x1200);
    record.Topcoat300x300 = static_cast<int>(Topcoat300x300);
    record.Topcoat600x600 = static_cast<int>(Topcoat600x600);
    record.Fluorescent600x600 = static_cast<int>(Fluorescent600x600);
    record.Color600x300 = static_cast<int>(Color600x300);
    record.Color600x600 = static_cast<int>(Color600x600);
    record.Monochrome600x600 = static_cast<int>(Monochrome600x600);
    record.Monochrome600x300 = static_cast<int>(Monochrome600x300);
    record.ConnectionProtocol = static_cast<int>(protocolKind.load());
    record.TOVL1 = static_cast<int>(TOVL1);
    record.TOVL2 = static_cast<int>(TOVL2);
    record.TOVL1Secure = static_cast<int>(TOVL1Secure);
    record.TOVL2Secure = static_cast<int>(TOVL2Secure);
    record.ExceptionSlot = static_cast<int>(ExceptionSlot);
    record.Inputhopper = static_cast<int>(GetInputHopperKind());
    // Copied from the field above instead of asking GetInputHopperKind again, so the two fields
    // agree within one record.
    record.InputHopperType = record.Inputhopper;
    record.ThreeInputHopper = static_cast<int>(ThreeInputHopper);
    record.SixInputhopper = static_cast<int>(SixInputHopper);
    record.HopperAutoDetect = static_cast<int>(HopperAutoDetect);
    record.Locks = static_cast<int>(hasLocksOption);
    record.Indent = static_cast<int>(Indent);
    record.MagstripeModule = static_cast<int>(MagstripeModule);
    record.UVCureModule = uvCureModule ? 1 : 0;
    // WriteHopperStatusXml sets this member from the hopper layout, so the value here can change
    // after a hopper status read.
    record.Outputhopper = threeInputThreeOutputHopper ? 1 : 0;
    record.Rejecthopper = static_cast<int>(Rejecthopper);
    record.MagstripeAamvaEncoding = static_cast<int>(MagstripeAamvaEncoding);
    record.MagstripeSaflokEncoding = static_cast<int>(MagstripeSaflokEncoding);
    record.MagstripeTimeloxEncoding = static_cast<int>(MagstripeTimeloxEncoding);
    record.MagstripeVingEncoding = static_cast<int>(MagstripeVingEncoding);
    record.SmartCardContactSwitch = static_cast<int>(SmartCardContactSwitch);
    record.SmartCardDualiDeAbcm = static_cast<int>(SmartCardDualiDeAbcm);
    record.SmartCardTunnel = static_cast<int>(SmartCardTunnel);
    record.ObscureBlackPanel = static_cast<int>(ObscureBlackPanel);
    record.PrintEngineType = static_cast<int>(PrintEngine);
    record.EnhancedDTCPrinter = static_cast<int>(EnhancedDTCPrinter);
    record.EmbossModule = static_cast<int>(EmbossModule);
    record.EmbossModuleIndent = static_cast<int>(EmbossModuleIndent);
    record.EmbossModuleTop = static_cast<int>(EmbossModuleTop);
    record.EmbossModuleLocks = static_cast<int>(EmbossModuleLocks);
    record.PrinterMode = static_cast<int>(printerMode);
    record.PowerState = static_cast<int>(powerState);
    record.JobQueueState = static_cast<int>(jobQueueState);
    record.LockState = static_cast<int>(lockState);
    record.PrintHead = static_cast<int>(printHeadState);
    record.LaminatorHeaterPercentReady = static_cast<int>(laminatorHeaterReady);
    record.L1Laminate = static_cast<int>(L1Laminate);
    record.L2Laminate = static_cast<int>(L2Laminate);
    record.LaminatorImpresser = static_cast<int>(LaminatorImpresser);
    record.TactileImpresser = static_cast<int>(TactileImpresser);
    record.LaminatorScanner = static_cast<int>(LaminatorScanner);
    record.LaminatorFirmwareVersion = laminatorVersion;
    record.Kiosk = static_cast<int>(Kiosk);
    record.RearPick = static_cast<int>(RearPick);
    record.LaserModule = static_cast<int>(LaserModule);
    record.LaserVisionRegistration = static_cast<int>(LaserVisionRegistration);
    // Needs the printer option, a usable ribbon and the matching ribbon code at once; replacing
    // the ribbon with another type turns the flag to 0 although the option stays.
    record.Cloaking = cloakingOption && ribbon && printRibbon.typeCode == kCloakingRibbonCode ? 1 : 0;
    record.CustomMonoChromePanelSupport = static_cast<int>(CustomMonoChromePanelSupport);
    // The reader is reported only for print engine 0; for other engines the field is 0 whatever
    // the cached option says.
    record.OptionPrinterBarcodeReader = PrintEngine == 0 ? static_cast<int>(OptionPrinterBarcodeReader) : 0;
  }
  // Stands after the branch, so it also runs when the status couldn't be read. It needs an address
  // watcher with an instance name, and starts nothing if the USB status program is already
  // running.
  if (addressWatcher && addressWatcher->HasInstanceName() && !IsUsbPrinterStatusRunning()) EnsureStatusProgramRunning();
  FillConnectionInfo(record);
  // The guard has to live until WriteXml has returned. TextOf copies the text, so the returned
  // string doesn't depend on the guard or on the BSTR.
  CoInitializeGuard com;
  return TextOf(record.WriteXml());
}

// Carries the color profiles and, unlike FillPrinterInfo, neither calls EnsureStatus nor fills the
// connection data.
std::u16string CPrinterStateTracker::FillPrinterInfo3(CPrinterInfo3& record, bool debugCopy) {
  record.SetSaveToDisk(debugCopy);
  // The list is built only while the printer is idle; in any other state the profiles are loaded
  // instead. Either call must come before colorProfiles is copied into the record.
  if (printerState == PRINTER__Idle)
    BuildColorProfileList();
  else
    LoadColorProfiles();
  record.PrinterColorMode = colorProfiles;
  CoInitializeGuard com;
  return TextOf(record.WriteXml());
}

// Fills the caller's record and leaves writing the XML to the caller, unlike the other fill
// methods here.
void CPrinterStateTracker::FillSuppliesStatus(bool debugCopy, CSuppliesStatus& record) {
  record.SetSaveToDisk(debugCopy);
  if (!statusOk && !EnsureStatus()) {
    record.PrinterStatus = 1;
    // The connection data is filled on this early return too, so a reader can still see how the
    // printer is attached when its status is unavailable.
    FillConnectionInfo(record);
    return;
  }
  record.PrinterStatus = static_cast<int>(GetPrinterStatusCode());

  // Texts and the data beyond type and remaining come only with an installed, supported supply.
  SupplyTypeAndRemaining(printRibbon, record.PrintRibbonType, record.RibbonRemaining);
  // Part number and region code are copied from the cached ribbon whatever its installed and
  // supported flags say.
  record.RibbonPartNumber = static_cast<int>(printRibbon.partNumber);
  record.RibbonRegionCode = static_cast<int>(printRibbon.regionCode);
  record.UVCurableRibbon = InstalledAndSupported(printRibbon) ? static_cast<int>(printRibbon.uvCurable) : 0;
  // Otherwise the lot code and serial number stay untouched in the record.
  if (InstalledAndSupported(printRibbon)) {
    record.RibbonLotCode = printRibbon.lotCode;
    record.RibbonSerialNumber = printRibbon.serialNumber;
  }
  record.EnhancedDTCPrinter = static_cast<int>(EnhancedDTCPrinter);

  SupplyTypeAndRemaining(retransferFilm, record.RetransferFilmSupplyCode, record.RetransferFilmPercentRemaining);
  // SupplyTypeAndRemaining has already set type and remaining for all three cases; this branch
  // adds what only a usable film has, including the heater's percent ready.
  if (InstalledAndSupported(retransferFilm)) {
    record.RetransferFilmPartNumber = static_cast<int>(retransferFilm.partNumber);
    record.RetransferFilmLotCode = retransferFilm.lotCode;
    record.RetransferFilmSerialNumber = retransferFilm.serialNumber;
    record.RetransferHeaterPercentReady = static_cast<int>(retransferFilm.percentReady);
  } else {
    record.RetransferFilmPartNumber = 0;
    record.RetransferFilmPercentRemaining = 0;
  }

  SupplyTypeAndRemaining(indentRibbon, record.IndentRibbonType, record.IndentRibbonRemaining);
  record.IndentRibbonPartNumber = InstalledAndSupported(indentRibbon) ? static_cast<int>(indentRibbon.partNumber) : 0;

  SupplyTypeAndRemaining(topperFoil, record.TopperRibbonType, record.TopperRibbonRemaining);
  record.TopperRibbonPartNumber = static_cast<int>(topperFoil.partNumber);
  if (InstalledAndSupported(topperFoil)) {
    record.TopperRibbonLotCode = topperFoil.lotCode;
    record.TopperRibbonSerialNumber = topperFoil.serialNumber;
  }

  // The impresser foil shows what it reports whenever it is installed.
  if (impresserFoil.installed) {
    // The type follows the same marker rule as the other supplies, but remaining is passed on even
    // when unsupported: an installed, unsupported foil with 40 remaining gives 999999 and 40,
    // where SupplyTypeAndRemaining would give 999999 and 0.
    record.TactileImpresserFoilType =
        impresserFoil.supported ? static_cast<int>(impresserFoil.typeCode) : static_cast<int>(kUnsupportedSupply);
    record.TactileImpresserFoilRemaining = static_cast<int>(impresserFoil.remaining);
    record.TactileImpresserPartNumber = static_cast<int>(impresserFoil.partNumber);
    record.TactileImpresserSerialNumber = impresserFoil.serialNumber;
    record.TactileImpresserLotCode = impresserFoil.lotCode;
  } else {
    // Part number, serial number and lot code aren't written here and keep the values the record
    // was created with.
    record.TactileImpresserFoilType = 0;
    record.TactileImpresserFoilRemaining = 0;
  }
  record.TactileImpresser = static_cast<int>(TactileImpresser);

  // Shared by both laminates and writes straight into the record through the references. The part
  // number is copied in every case; lot and serial are written only for a usable laminate and
  // otherwise stay as they were.
  const auto laminate = [](const TrackerSupply& s, int& type, int& remaining, int& part, std::u16string& lot,
                           std::u16string& serial) {
    SupplyTypeAndRemaining(s, type, remaining);
    part = static_cast<int>(s.partNumber);
    if (InstalledAndSupported(s)) {
      lot = s.lotCode;
      serial = s.serialNumber;
    }
  };
  laminate(l1Laminate, record.L1LaminateType, record.L1LaminateRemaining, record.L1LaminatePartNumber,
           record.L1LaminateLotCode, record.L1LaminateSerialNumber);
  laminate(l2Laminate, record.L2LaminateType, record.L2LaminateRemaining, record.L2LaminatePartNumber,
           record.L2LaminateLotCode, record.L2LaminateSerialNumber);

  record.EmbossModule = static_cast<int>(EmbossModule);
  record.EmbossModuleIndent = static_cast<int>(EmbossModuleIndent);
  record.EmbossModuleTop = static_cast<int>(EmbossModuleTop);
  record.Indent = static_cast<int>(Indent);
  // L1Laminate and L2Laminate are the cached option values; l1Laminate and l2Laminate, used above,
  // are the supplies. The names differ only in the case of the first letter.
  record.L1Laminate = static_cast<int>(L1Laminate);
  record.L2Laminate = static_cast<int>(L2Laminate);
  record.PrintEngineType = static_cast<int>(PrintEngine);
  record.Locks = static_cast<int>(hasLocksOption);
  record.MagstripeModule = static_cast<int>(MagstripeModule);
  FillConnectionInfo(record);
}

// Serves both counter formats, since CCounterStatus2 is passed as a CCounterStatus reference. The
// connection data isn't part of this fill.
std::u16string CPrinterStateTracker::FillCounterStatus(CCounterStatus& record, bool debugCopy) {
  record.SaveToDisk = debugCopy;
  if (!statusOk && !EnsureStatus()) {
    record.PrinterStatus = 1;
    // Unlike the other fill methods here, this one also moves the tracker itself to the shutdown
    // state when no status can be had. A counter read can therefore change state that other
    // methods see.
    SetPrinterState(PRINTER__Shutdown);
  } else {
    // Indexes that start with k feed the Total fields and those with kr the Current fields; mixing
    // the two prefixes in one formula would combine different counting periods.
    const auto& c = counters;
    // Sums the six input hoppers, the exception slot and the rear slot. The sum is unsigned, so an
    // overflow wraps instead of being undefined; a new card source must be added here and in the
    // current sum below.
    const std::uint32_t totalPicked = c[kCardsPickedInputHopper1] + c[kCardsPickedInputHopper2] +
                                      c[kCardsPickedInputHopper3] + c[kCardsPickedInputHopper4] +
                                      c[kCardsPickedInputHopper5] + c[kCardsPickedInputHopper6] +
                                      c[kCardsPickedInputHopperException] + c[kCardsPickedRear];
    const std::uint32_t currentPicked = c[krCardsPickedInputHopper1] + c[krCardsPickedInputHopper2] +
                                        c[krCardsPickedInputHopper3] + c[krCardsPickedInputHopper4] +
                                        c[krCardsPickedInputHopper5] + c[krCardsPickedInputHopper6] +
                                        c[krCardsPickedInputHopperException] + c[krCardsPickedRear];
    record.TotalPicked = Signed32(totalPicked);
    record.CurrentPicked = Signed32(currentPicked);
    record.TotalCompleted = Signed32(c[kGoodCards]);
    record.CurrentCompleted = Signed32(c[krGoodCards]);
    record.TotalLost = Signed32(c[kLostCards]);
    record.CurrentLost = Signed32(c[krLostCards]);
    // Rejected cards are derived, not counted: 100 picks, less 10 second side picks of the same
    // card, 2 lost and 85 good, give 3. If the counters don't add up, such as 5 picks and 6 good,
    // the unsigned result wraps and Signed32 turns it into -1.
    record.TotalRejected = Signed32(totalPicked - c[kSameCardSecondSidePicks] - c[kLostCards] - c[kGoodCards]);
    // The same formula on the current counters; every term must come from the kr set.
    record.CurrentRejected = Signed32(currentPicked - c[krSameCardSecondSidePicks] - c[krLostCards] - c[krGoodCards]);
    record.PrinterStatus = static_cast<int>(GetPrinterStatusCode());
    record.TotalExitedOutputHopperMain = Signed32(c[kCardsExitedMainHopper]);
    record.CurrentExitedOutputHopperMain = Signed32(c[krCardsExitedMainHopper]);
    record.TotalExitedOutputHopper1 = Signed32(c[kCardsExitedOutputHopper1]);
    record.CurrentExitedOutputHopper1 = Signed32(c[krCardsExitedOutputHopper1]);
    record.TotalExitedOutputHopper2 = Signed32(c[kCardsExitedOutputHopper2]);
    record.CurrentExitedOutputHopper2 = Signed32(c[krCardsExitedOutputHopper2]);
    record.TotalExitedOutputHopper3 = Signed32(c[kCardsExitedOutputHopper3]);
    record.CurrentExitedOutputHopper3 = Signed32(c[krCardsExitedOutputHopper3]);
    record.TotalPickedInputHopper1 = Signed32(c[kCardsPickedInputHopper1]);
    record.CurrentPickedInputHopper1 = Signed32(c[krCardsPickedInputHopper1]);
    record.TotalPickedInputHopper2 = Signed32(c[kCardsPickedInputHopper2]);
    record.CurrentPickedInputHopper2 = Signed32(c[krCardsPickedInputHopper2]);
    record.TotalPickedInputHopper3 = Signed32(c[kCardsPickedInputHopper3]);
    record.CurrentPickedInputHopper3 = Signed32(c[krCardsPickedInputHopper3]);
    record.TotalPickedInputHopper4 = Signed32(c[kCardsPickedInputHopper4]);
    record.CurrentPickedInputHopper4 = Signed32(c[krCardsPickedInputHopper4]);
    record.TotalPickedInputHopper5 = Signed32(c[kCardsPickedInputHopper5]);
    record.CurrentPickedInputHopper5 = Signed32(c[krCardsPickedInputHopper5]);
    record.TotalPickedInputHopper6 = Signed32(c[kCardsPickedInputHopper6]);
    record.CurrentPickedInputHopper6 = Signed32(c[krCardsPickedInputHopper6]);
    record.TotalPickedExceptionSlot = Signed32(c[kCardsPickedInputHopperException]);
    record.CurrentPickedExceptionSlot = Signed32(c[krCardsPickedInputHopperException]);
    record.TotalPickedRearSlot = Signed32(c[kCardsPickedRear]);
    record.CurrentPickedRearSlot = Signed32(c[krCardsPickedRear]);
    record.InputHopperType = static_cast<int>(GetInputHopperKind());
    // This and the next counter are single values, without a Total and Current pair.
    record.CardsPickedSinceCleaningCard = Signed32(c[kCardsPickedSinceCleaningCard]);
    record.CleaningCardsRun = Signed32(c[kCleaningCardsRun]);
  }
  CoInitializeGuard com;
  return TextOf(record.WriteXml());
}

// The flag picks only the record type, and with it the format; the counters are filled by the same
// code for both.
std::u16string CPrinterStateTracker::GetCounterStatus2Xml(bool debugCopy, bool firstFormat) {
  if (firstFormat) {
    CCounterStatus record;
    return FillCounterStatus(record, debugCopy);
  }
  CCounterStatus2 record;
  return FillCounterStatus(record, debugCopy);
}

std::u16string CPrinterStateTracker::WriteHopperStatusXml(bool saveFile) {
  // Must come before clientId is handed to GetHopperStatusXml below.
  RefreshClientId();
  std::u16string text;
  // The local copy shares ownership, so the object stays alive until this method returns even if
  // the member is reset during the calls.
  std::shared_ptr<CHopperStatus> hoppers = hopperStatus;
  // Without a hopper status the result is an empty text, threeInputThreeOutputHopper keeps its
  // earlier value and no debug copy is written.
  if (!hoppers) return text;
  // The text comes back through the first argument. The three and six hopper options are joined
  // into one flag, so the call doesn't learn which of them is set.
  hoppers->GetHopperStatusXml(text, printerAddress, clientId, HopperAutoDetect != 0,
                              ThreeInputHopper != 0 || SixInputHopper != 0, ExceptionSlot != 0);
  // Kept in the tracker because FillPrinterInfo and PublishPrintOptionsToRenderJobs build their
  // output hopper fields from it. It is asked after the XML call.
  threeInputThreeOutputHopper = hoppers->LayoutOk() ? 1 : 0;
  if (saveFile) {
    // Opening truncates the file, so it holds the latest read only. The copy is UTF-8 while the
    // returned text is UTF-16, and binary mode keeps line ends as they are in the text.
    std::ofstream copy(win32::MapPath(std::u16string_view(u"c:\\XPSDriverLog\\HopperStatus.xml")), std::ios::binary);
    copy << win32::Utf16ToUtf8(text);
    // A failed open leaves the stream in a failed state as well, so this one test covers opening
    // and writing. The failure is traced only and the text is still returned.
    if (!copy) TRACE_ERROR("WriteHopperStatusXml: the debug copy could not be saved");
  }
  return text;
}

// Builds a reduced printer information record, stores its XML for this print queue and returns the
// same text. It doesn't call EnsureStatus or set PrinterStatus, so the options are published as
// they are cached.
std::u16string CPrinterStateTracker::PublishPrintOptionsToRenderJobs(bool debugCopy) {
  CPrinterInfo record;
  record.SetSaveToDisk(debugCopy);
  // Must run before renderRibbonCode is read on the next line. The renderer gets that code, not
  // printRibbon.typeCode, which FillPrinterInfo reports.
  EnsureRibbonCode();
  record.PrintRibbonType = static_cast<int>(renderRibbonCode);
  // Copied without the installed and supported test that FillPrinterInfo applies to the same
  // field.
  record.UVCurableRibbon = static_cast<int>(printRibbon.uvCurable);
  record.Color300x300 = static_cast<int>(Color300x300);
  record.Color300x600 = static_cast<int>(Color300x600);
  record.Monochrome300x300 = static_cast<int>(Monochrome300x300);
  record.Monochrome300x600 = static_cast<int>(Monochrome300x600);
  record.Monochrome300x1200 = static_cast<int>(Monochrome300x1200);
  record.Color600x300 = static_cast<int>(Color600x300);
  record.Color600x600 = static_cast<int>(Color600x600);
  record.Monochrome600x600 = static_cast<int>(Monochrome600x600);
  record.Monochrome600x300 = static_cast<int>(Monochrome600x300);
  record.Fluorescent300x300 = static_cast<int>(Fluorescent300x300);
  record.Luster300x300 = static_cast<int>(Luster300x300);
  record.Luster600x600 = static_cast<int>(Luster600x600);
  record.Topcoat600x600 = static_cast<int>(Topcoat600x600);
  record.Fluorescent600x600 = static_cast<int>(Fluorescent600x600);
  record.OptionRewritable = static_cast<int>(rewritableFeatureInstalled);
  record.PrintHead = static_cast<int>(printHeadState);
  record.ExceptionSlot = static_cast<int>(ExceptionSlot);
  record.Inputhopper = static_cast<int>(GetInputHopperKind());
  record.InputHopperType = record.Inputhopper;
  record.ThreeInputHopper = static_cast<int>(ThreeInputHopper);
  record.SixInputhopper = static_cast<int>(SixInputHopper);
  // The same member feeds two fields: here with its own value, in the next line reduced to 0 or 1.
  record.ThreeInputThreeOutputHopper = static_cast<int>(threeInputThreeOutputHopper);
  record.Outputhopper = threeInputThreeOutputHopper ? 1 : 0;
  record.HopperAutoDetect = static_cast<int>(HopperAutoDetect);
  record.ObscureBlackPanel = static_cast<int>(ObscureBlackPanel);
  record.OptionSecondaryMagstripeJIS = static_cast<int>(OptionSecondaryMagstripeJIS);
  record.Magstripe = magStripeKind;
  record.TactileImpresser = static_cast<int>(TactileImpresser);
  record.L1Laminate = static_cast<int>(L1Laminate);
  record.L2Laminate = static_cast<int>(L2Laminate);
  record.LaminatorImpresser = static_cast<int>(LaminatorImpresser);
  record.LaminatorScanner = static_cast<int>(LaminatorScanner);
  record.EmbossModuleTop = static_cast<int>(EmbossModuleTop);
  record.PrintEngineType = static_cast<int>(PrintEngine);
  record.EnhancedDTCPrinter = static_cast<int>(EnhancedDTCPrinter);
  record.CustomMonoChromePanelSupport = static_cast<int>(CustomMonoChromePanelSupport);
  // The same condition as in FillPrinterInfo; the two must change together, or the renderer and
  // the status readers would see different answers.
  record.Cloaking =
      cloakingOption && InstalledAndSupported(printRibbon) && printRibbon.typeCode == kCloakingRibbonCode ? 1 : 0;
  record.PrinterModel = modelName;
  record.FirmwareNumber = firmwareVersion;
  record.ConnectionProtocol = static_cast<int>(protocolKind.load());
  record.TOVL1 = static_cast<int>(TOVL1);
  record.TOVL2 = static_cast<int>(TOVL2);
  record.TOVL1Secure = static_cast<int>(TOVL1Secure);
  record.TOVL2Secure = static_cast<int>(TOVL2Secure);
  FillConnectionInfo(record);
  std::u16string text;
  {
    // The block ends the guard before the registry work, which needs no COM; the text is declared
    // outside so that it survives the block.
    CoInitializeGuard com;
    text = TextOf(record.WriteXml());
  }

  // The value is stored per queue: for a printer named Card1 the path ends in
  // Printers\Card1\PrinterDriverData.
  const std::u16string keyPath =
      u"System\\CurrentControlSet\\control\\Print\\Printers\\" + printerName + u"\\PrinterDriverData";
  HKEY key = nullptr;
  // Opens the key, or creates it if it doesn't exist. Writing below HKEY_LOCAL_MACHINE needs
  // matching rights, so this call can fail depending on the account the code runs under.
  LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR("PublishPrintOptionsToRenderJobs: %ls: opening the printer data failed (%ld)", printerName.c_str(),
                static_cast<long>(status));
    // No key was opened, so there is nothing to close. The caller gets the text even though it
    // wasn't published; only the trace tells the difference.
    return text;
  }
  // The whole text with its terminating null.
  status = RegSetValueExW(key, u"PrintOptionsToRenderJobs", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  // A failed write doesn't return early, so the key is closed below on this path too.
  if (status != ERROR_SUCCESS)
    TRACE_ERROR("PublishPrintOptionsToRenderJobs: %ls: writing the value failed (%ld)", printerName.c_str(),
                static_cast<long>(status));
  RegCloseKey(key);
  return text;
}

// Sets how the printer is attached. The tests go from pooled (4) to shared (3) to the port itself
// (1 or 2) and the first match wins, so a queue that is both pooled and shared gives 4.
void CPrinterStateTracker::FillConnectionInfo(CPrinterInfo& record) {
  // The queue is opened on first need and the handle is kept in the tracker for later calls. If
  // opening fails, the pooled and shared tests are skipped and the port type comes from the
  // address watcher alone; the next call tries again.
  if (!queueHandle && !OpenPrinterW(printerName.c_str(), &queueHandle, nullptr))
    TRACE_ERROR("FillConnectionInfo: OpenPrinter of %ls failed (error %u)", printerName.c_str(), GetLastError());
  bool shared = false;
  if (queueHandle) {
    if (IsPrinterPooled(queueHandle)) {
      record.PortType = 4;
      // A pooled queue prints to several ports, so no single address is given. This return leaves
      // USBPCD untouched, as does the one for a shared queue.
      record.SetPortAddressText(u"");
      return;
    }
    // The returned block belongs to this method and must be released with GlobalFree, after the
    // attributes have been read from it. A null result counts as not shared.
    if (PRINTER_INFO_2W* info = GetPrinterInfo2(queueHandle)) {
      shared = (info->Attributes & PRINTER_ATTRIBUTE_SHARED) != 0;
      GlobalFree(info);
    }
  }
  if (shared) {
    record.PortType = 3;
    record.SetPortAddressText(u"");
    return;
  }
  const bool usb = addressWatcher && addressWatcher->IsUsbPort();
  // Type 1 needs a watcher that has an instance name or a USB port; without a watcher the result
  // is 2. A port with an instance name that isn't USB gives type 1 with USBPCD false, so the two
  // fields aren't interchangeable.
  record.PortType = addressWatcher && (addressWatcher->HasInstanceName() || usb) ? 1 : 2;
  record.USBPCD = usb;
  // The tracker holds the address as UTF-8, while the record takes UTF-16.
  record.SetPortAddressText(win32::Utf8ToUtf16(printerAddress));
}
