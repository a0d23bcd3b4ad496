/*
 * Turns the fields of a printer record into an XML document in which most codes appear as words.
 * WriteXml passes a header and a callback to the inherited WriteDocument; the callback appends one
 * element after another, leaving out details of equipment that is not there. The word methods read
 * the record's fields without changing them, so a caller can also use them singly and in any
 * order. Two helpers hold what several of them share: joining resolutions and naming input hopper
 * codes.
 */
#include "common/status/PrinterInfo2.h"

#include <utility>

#include "common/status/PrinterInfoNames.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"

namespace {

// The words of the offered resolutions, in the given order, joined by " | "; "Unknown" for none.
std::u16string JoinResolutions(std::initializer_list<std::pair<int, const std::u16string*>> resolutions) {
  std::u16string words;
  for (const auto& [offered, word] : resolutions) {
    // Any value but 0 counts as offered, whereas the equipment flags in WriteXml are compared with
    // 1.
    if (offered == 0) continue;
    // The separator goes in only once a word is there, so skipped entries leave no stray bars:
    // flags 1, 0, 1, 0 give "300x300 | 600x300" for colour.
    if (!words.empty()) words += u" | ";
    words += *word;
  }
  return words.empty() ? kWordUnknown : words;
}

// Both input hopper fields use this code table and differ only in the word for code 6, which the
// caller supplies. Code 5 has no word.
std::u16string InputHopperWord(int code, const std::u16string& threeInWord) {
  switch (code) {
    case 0: return kWordSingleFeed;
    case 1: return kWordSingleHopper;
    case 2: return kWordSingleHopperWithExceptionSlot;
    case 3: return kWordMultiHopper6;
    case 4: return kWordMultiHopper6WithExceptionSlot;
    case 6: return threeInWord;
    default: return kWordUnknown;
  }
}

}  // namespace

CPrinterInfo2::CPrinterInfo2() : CPrinterInfo(kRecordPrinterInfo2) {}

CComBSTR CPrinterInfo2::WriteXml() {
  // Must outlive the WriteDocument call below; the result is built before the guard's destructor
  // runs.
  CoInitializeGuard com;
  // A failed append throws out of the callback, so no later element is attempted.
  return WriteDocument({u"Printer options2 xml file.", kRecordPrinterInfo2, u"\\PrinterInfo2.xml"}, [this] {
    THROW_IF_FAILED(AppendTextElement(kNamePrinterStatus, GetPrinterStateName()));
    // Leaves only the callback, not WriteXml. The test comes before the pooled one, so a pooled
    // printer in state 1 shows no port type either.
    if (PrinterStatus == 1) return;
    if (PortType == 4) {
      THROW_IF_FAILED(AppendTextElement(kNameConnectionPortType, GetPortTypeName()));
      return;
    }
    // Only 1 counts, as in GetLaminatorName, so the laminator details appear exactly when that
    // word is not "None".
    const bool laminator = L1Laminate == 1 || L2Laminate == 1;
    THROW_IF_FAILED(AppendTextElement(kNamePrinterAddress, PrinterAddress));
    THROW_IF_FAILED(AppendTextElement(kNamePrinterModel, PrinterModel));
    THROW_IF_FAILED(AppendTextElement(kNamePrinterSerialNumber, PrinterSerialNumber));
    THROW_IF_FAILED(AppendTextElement(kNamePrinterVersion, FirmwareNumber));
    // The one element written as a number; the others are text.
    THROW_IF_FAILED(AppendNumberElement(kNamePrinterMessageNumber, MessageNumber));
    THROW_IF_FAILED(AppendTextElement(kNameConnectionPortType, GetPortTypeName()));
    THROW_IF_FAILED(AppendTextElement(kNameConnectionProtocol, GetProtocolName()));
    THROW_IF_FAILED(AppendTextElement(kNameOptionInputHopper, GetInputHopperName()));
    THROW_IF_FAILED(AppendTextElement(kNameOptionInputHopperType, GetInputHopperTypeName()));
    THROW_IF_FAILED(AppendTextElement(kNameOptionOutputHopper, GetOutputHopperName()));
    THROW_IF_FAILED(AppendTextElement(kNameOptionMagstripe, GetMagstripeName()));
    THROW_IF_FAILED(AppendTextElement(kNameOptionRewritable, GetInstalledName(OptionRewritable)));
    // The same field also adds ", JIS" to the magstripe element above.
    THROW_IF_FAILED(AppendTextElement(kNameOptionSecondaryMagstripeJIS, GetInstalledName(OptionSecondaryMagstripeJIS)));
    THROW_IF_FAILED(AppendTextElement(kNameOptionSmartcard, Smartcard));
    THROW_IF_FAILED(AppendTextElement(kNameOptionDuplex, GetDuplexName()));
    THROW_IF_FAILED(AppendTextElement(kNameOptionPrinterBarcodeReader, GetInstalledName(OptionPrinterBarcodeReader)));
    THROW_IF_FAILED(AppendTextElement(kNameOptionLocks, GetInstalledName(Locks)));
    // Without locks the element is missing, rather than present with "Unknown".
    if (Locks == 1) THROW_IF_FAILED(AppendTextElement(kNameLockState, GetLockStateName()));
    THROW_IF_FAILED(AppendTextElement(kNamePrintEngineType, GetPrintEngineName()));
    // Protocol code 1 drops only this element. The next test looks at the PrintHead field, so the
    // resolutions can still follow.
    if (ConnectionProtocol != 1) THROW_IF_FAILED(AppendTextElement(kNamePrintHead, GetInstalledName(PrintHead)));
    if (PrintHead == 1) {
      THROW_IF_FAILED(AppendTextElement(kNameColorPrintResolution, GetColorResolutions()));
      THROW_IF_FAILED(AppendTextElement(kNameMonochromePrintResolution, GetMonochromeResolutions()));
      THROW_IF_FAILED(AppendTextElement(kNameTopcoatPrintResolution, GetTopcoatResolution()));
      // Only the 600x600 flag is consulted; without it the element stays and says "Unknown".
      THROW_IF_FAILED(
          AppendTextElement(kNameFluorescentPrintResolution, Fluorescent600x600 != 0 ? kWordRes600x600 : kWordUnknown));
    }
    THROW_IF_FAILED(AppendTextElement(kNameModuleEmbosser, GetInstalledName(EmbossModule)));
    if (EmbossModule == 1) THROW_IF_FAILED(AppendTextElement(kNameEmbosserVersion, EmbosserFirmwareNumber));
    // Only the exact text "Not Detected" suppresses the element; an empty version still produces
    // one.
    if (MultiHopperVersion != kWordNotDetected)
      THROW_IF_FAILED(AppendTextElement(kNameMultiHopperVersion, MultiHopperVersion));
    THROW_IF_FAILED(AppendTextElement(kNameLaminator, GetLaminatorName()));
    if (laminator) {
      THROW_IF_FAILED(AppendTextElement(kNameLaminatorFirmwareVersion, LaminatorFirmwareVersion));
      THROW_IF_FAILED(AppendTextElement(kNameLaminatorImpresser, GetInstalledName(LaminatorImpresser)));
      THROW_IF_FAILED(AppendTextElement(kNameLaminatorScanner, GetInstalledName(LaminatorScanner)));
    }
    THROW_IF_FAILED(AppendTextElement(kNameTactileImpresser, GetInstalledName(TactileImpresser)));
    THROW_IF_FAILED(AppendTextElement(kNameKiosk, GetInstalledName(Kiosk)));
    THROW_IF_FAILED(AppendTextElement(kNameRearPick, GetInstalledName(RearPick)));
    THROW_IF_FAILED(AppendTextElement(kNameMagstripeModule, GetInstalledName(MagstripeModule)));
    THROW_IF_FAILED(AppendTextElement(kNameUVCureModule, GetInstalledName(UVCureModule)));
    THROW_IF_FAILED(AppendTextElement(kNameLaserModule, GetInstalledName(LaserModule)));
    THROW_IF_FAILED(AppendTextElement(kNameLaserVisionRegistration, GetInstalledName(LaserVisionRegistration)));
    // Decided by the version text alone, whatever LaserModule holds.
    if (LaserVersion != kWordNotDetected) THROW_IF_FAILED(AppendTextElement(kNameLaserVersion, LaserVersion));
    THROW_IF_FAILED(AppendTextElement(kNameObscureBlackPanel, GetInstalledName(ObscureBlackPanel)));
  });
}

std::u16string CPrinterInfo2::GetPortTypeName() {
  switch (PortType) {
    case 1: return kWordUsb;
    case 2: return kWordNetwork;
    case 3: return kWordShared;
    case 4: return kWordPooled;
    default: return kWordUnknown;
  }
}

std::u16string CPrinterInfo2::GetProtocolName() {
  switch (ConnectionProtocol) {
    case 1: return kWordVersion1;
    case 2: return kWordVersion2;
    case 3: return kWordVersion2Secure;
    case 4: return kWordVersion2SecureWithCerts;
    default: return kWordUnknown;
  }
}

std::u16string CPrinterInfo2::GetInputHopperName() {
  return InputHopperWord(Inputhopper, kWordMultiHopper3WithExceptionSlot);
}

std::u16string CPrinterInfo2::GetInputHopperTypeName() {
  return InputHopperWord(InputHopperType, kWordMultiHopper3in3outWithExceptionSlot);
}

// Output codes have their own table: 1 is "MultiHopper3" here but "SingleHopper" for the input
// side.
std::u16string CPrinterInfo2::GetOutputHopperName() {
  switch (Outputhopper) {
    case 0: return kWordHopperTypeSingleHopper;
    case 1: return kWordHopperTypeMultiHopper3;
    default: return kWordUnknown;
  }
}

std::u16string CPrinterInfo2::GetMagstripeName() {
  // The comparison is exact, including case: the ISO value has a small "s" in "stripe", the JIS
  // value a capital one. Other text gives an empty word.
  std::u16string name = Magstripe == kWordMagstripeIso   ? kWordIso
                        : Magstripe == kWordMagStripeJis ? kWordJis
                                                         : kWordEmpty;
  if (OptionSecondaryMagstripeJIS == 1) name += kWordCommaJis;
  return name;
}

std::u16string CPrinterInfo2::GetDuplexName() {
  switch (Duplex) {
    case 0: return kWordManual;
    case 1: return kWordAuto;
    default: return kWordUnknown;
  }
}

// WriteXml asks for this word only when Locks is 1. Note that 0 means locked.
std::u16string CPrinterInfo2::GetLockStateName() {
  switch (LockState) {
    case 0: return kWordLocked;
    case 1: return kWordUnlocked;
    default: return kWordUnknown;
  }
}

std::u16string CPrinterInfo2::GetPrintEngineName() {
  switch (PrintEngineType) {
    case 0: return kWordDirectToCardDyeSub;
    case 1: return kWordRetransferPigment;
    default: return kWordUnknown;
  }
}

std::u16string CPrinterInfo2::GetColorResolutions() {
  // With engine type 1 the 300x300 flag alone decides; 600x600 is the answer even if no flag is
  // set, so "Unknown" cannot occur here.
  if (PrintEngineType == 1) return Color300x300 != 0 ? kWordRes300x300 : kWordRes600x600;
  // The order of this list is the order of the words. The pairs point at the shared word
  // constants, so no strings are copied to build it.
  return JoinResolutions({{Color300x300, &kWordRes300x300},
                          {Color300x600, &kWordRes300x600},
                          {Color600x300, &kWordRes600x300},
                          {Color600x600, &kWordRes600x600}});
}

std::u16string CPrinterInfo2::GetMonochromeResolutions() {
  // The other monochrome flags, 300x1200 included, have no effect for engine type 1.
  if (PrintEngineType == 1) return Monochrome300x300 != 0 ? kWordRes300x300 : kWordRes600x600;
  return JoinResolutions({{Monochrome300x300, &kWordRes300x300},
                          {Monochrome300x600, &kWordRes300x600},
                          {Monochrome300x1200, &kWordRes300x1200},
                          {Monochrome600x300, &kWordRes600x300},
                          {Monochrome600x600, &kWordRes600x600}});
}

std::u16string CPrinterInfo2::GetTopcoatResolution() {
  // One resolution is reported, not a list: 300x300 wins when both flags are set.
  if (Topcoat300x300 != 0) return kWordRes300x300;
  if (Topcoat600x600 != 0) return kWordRes600x600;
  return kWordUnknown;
}

std::u16string CPrinterInfo2::GetLaminatorName() {
  const bool l1 = L1Laminate == 1;
  const bool l2 = L2Laminate == 1;
  if (l1 && l2) return kWordL1 + u", " + kWordL2;
  if (l1) return kWordL1;
  if (l2) return kWordL2;
  return kWordNone;
}
