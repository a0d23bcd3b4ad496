// Names of the printer status documents: record names (the root element of each document),
// section names, element names and the value words of the word tables. The names are BSTRs, as
// the DOM takes them; a routine that hands one to an operation that consumes its argument passes
// a copy. The value words are wide strings.
#pragma once

#include <string>

#include "com/ComBSTR.h"

// Record names.
inline const CComBSTR kRecordPrinterInfo(u"PrinterInfo");
// CPrinterInfo2 uses this name twice, for its base class and for the header of its document.
// Inline makes each name one object in the whole program, not one for each source file that
// includes this header.
inline const CComBSTR kRecordPrinterInfo2(u"PrinterInfo2");
// A reader of this record finds nothing under another root: a colour mode inside "PrinterInfo" is
// ignored.
inline const CComBSTR kRecordPrinterInfo3(u"PrinterInfo3");
inline const CComBSTR kRecordPrinterSupplies(u"PrinterSupplies");
inline const CComBSTR kRecordPrinterSupplies2(u"PrinterSupplies2");
inline const CComBSTR kRecordPrinterSupplies3(u"PrinterSupplies3");

// Section names of the sectioned supplies documents ("Laminator" is also an element name).
inline const CComBSTR kSectionPrinter(u"Printer");
inline const CComBSTR kSectionEmbosser(u"Embosser");
// A separate constant from kNameLaminator with the same text, so changing one leaves the other as
// it was. CPrinterInfo2 writes its laminator word under kNameLaminator.
inline const CComBSTR kSectionLaminator(u"Laminator");

// Element names: printer identity and options.
inline const CComBSTR kNamePrinterStatus(u"PrinterStatus");
// CPrinterInfo2 writes its PortType field as a word under kNameConnectionPortType instead.
inline const CComBSTR kNamePortType(u"PortType");
inline const CComBSTR kNameUSBPCD(u"USBPCD");
inline const CComBSTR kNamePrinterAddress(u"PrinterAddress");
// In the PrinterInfo2 document the MessageNumber field goes under kNamePrinterMessageNumber.
inline const CComBSTR kNameMessageNumber(u"MessageNumber");
inline const CComBSTR kNamePrinterModel(u"PrinterModel");
inline const CComBSTR kNamePrinterSerialNumber(u"PrinterSerialNumber");
// The names with an "Option" prefix further down are separate elements: CPrinterInfo2 writes its
// Duplex field under kNameOptionDuplex, and treats Magstripe and Smartcard in the same way.
inline const CComBSTR kNameDuplex(u"Duplex");
inline const CComBSTR kNameMagstripe(u"Magstripe");
// Already has the "Option" prefix, and CPrinterInfo2 uses it unchanged.
inline const CComBSTR kNameOptionSecondaryMagstripeJIS(u"OptionSecondaryMagstripeJIS");
inline const CComBSTR kNameSmartcard(u"Smartcard");
// CPrinterInfo2 writes this field under kNamePrinterVersion.
inline const CComBSTR kNameFirmwareNumber(u"FirmwareNumber");

// Element names: supported print resolutions per panel.
inline const CComBSTR kNameColor300x300(u"Color300x300");
// CPrinterInfo2 does not write an element for each resolution flag. It gathers the flags into one
// element per panel, so Color300x300 and Color600x300 become "300x300 | 600x300" under
// kNameColorPrintResolution.
inline const CComBSTR kNameColor300x600(u"Color300x600");
inline const CComBSTR kNameMonochrome300x300(u"Monochrome300x300");
inline const CComBSTR kNameMonochrome300x600(u"Monochrome300x600");
// Monochrome is the only panel here with a 1200 resolution.
inline const CComBSTR kNameMonochrome300x1200(u"Monochrome300x1200");
inline const CComBSTR kNameTopcoat300x300(u"Topcoat300x300");
inline const CComBSTR kNameTopcoat600x600(u"Topcoat600x600");
inline const CComBSTR kNameFluorescent600x600(u"Fluorescent600x600");
// The place of a name in this header has no effect on a document; the order of the append calls
// decides there.
inline const CComBSTR kNameColor600x600(u"Color600x600");
inline const CComBSTR kNameColor600x300(u"Color600x300");
inline const CComBSTR kNameMonochrome600x600(u"Monochrome600x600");
inline const CComBSTR kNameMonochrome600x300(u"Monochrome600x300");
inline const CComBSTR kNameFluorescent300x300(u"Fluorescent300x300");
inline const CComBSTR kNameLuster300x300(u"Luster300x300");
inline const CComBSTR kNameLuster600x600(u"Luster600x600");

// Element names: supported protocols.
inline const CComBSTR kNameTOVL1(u"TOVL1");
inline const CComBSTR kNameTOVL2(u"TOVL2");
inline const CComBSTR kNameTOVL1Secure(u"TOVL1Secure");
inline const CComBSTR kNameTOVL2Secure(u"TOVL2Secure");

// Element names: print engine and card path.
inline const CComBSTR kNamePrintEngineType(u"PrintEngineType");
inline const CComBSTR kNameEnhancedDTCPrinter(u"EnhancedDTCPrinter");
inline const CComBSTR kNameExceptionSlot(u"ExceptionSlot");
// The small "h" matters, because XML names are case-sensitive. The PrinterInfo2 names, such as
// kNameOptionInputHopper, have a capital "H".
inline const CComBSTR kNameInputhopper(u"Inputhopper");
inline const CComBSTR kNameSixInputhopper(u"SixInputhopper");
inline const CComBSTR kNameThreeInputThreeOutputHopper(u"ThreeInputThreeOutputHopper");
inline const CComBSTR kNameOutputhopper(u"Outputhopper");
inline const CComBSTR kNameRejecthopper(u"Rejecthopper");

// Element names: encoding options.
inline const CComBSTR kNameMagstripeAamvaEncoding(u"MagstripeAamvaEncoding");
inline const CComBSTR kNameMagstripeSaflokEncoding(u"MagstripeSaflokEncoding");
inline const CComBSTR kNameMagstripeTimeloxEncoding(u"MagstripeTimeloxEncoding");
inline const CComBSTR kNameMagstripeVingEncoding(u"MagstripeVingEncoding");
inline const CComBSTR kNameSmartCardContactSwitch(u"SmartCardContactSwitch");
inline const CComBSTR kNameSmartCardDualiDeAbcm(u"SmartCardDualiDeAbcm");
inline const CComBSTR kNameSmartCardTunnel(u"SmartCardTunnel");

// Element names: print ribbon.
inline const CComBSTR kNamePrintRibbon(u"PrintRibbon");
inline const CComBSTR kNamePrintRibbonType(u"PrintRibbonType");
inline const CComBSTR kNameRibbonRemaining(u"RibbonRemaining");
inline const CComBSTR kNameRibbonSequence(u"RibbonSequence");
inline const CComBSTR kNameRibbonSequenceNumber(u"RibbonSequenceNumber");
inline const CComBSTR kNameRibbonSerialNumber(u"RibbonSerialNumber");
inline const CComBSTR kNameRibbonLotCode(u"RibbonLotCode");
inline const CComBSTR kNameRibbonPartNumber(u"RibbonPartNumber");
inline const CComBSTR kNameRibbonRegionCode(u"RibbonRegionCode");
inline const CComBSTR kNameUVCurableRibbon(u"UVCurableRibbon");

// Element names: retransfer film and heater.
inline const CComBSTR kNameRetransferFilmPartNumber(u"RetransferFilmPartNumber");
inline const CComBSTR kNameRetransferFilmSupplyCode(u"RetransferFilmSupplyCode");
inline const CComBSTR kNameRetransferFilmPercentRemaining(u"RetransferFilmPercentRemaining");
inline const CComBSTR kNameRetransferFilmSerialNumber(u"RetransferFilmSerialNumber");
inline const CComBSTR kNameRetransferFilmLotCode(u"RetransferFilmLotCode");
inline const CComBSTR kNameRetransferHeaterPercentReady(u"RetransferHeaterPercentReady");

// Element names: print resolutions in use.
inline const CComBSTR kNameColorPrintResolution(u"ColorPrintResolution");
// CPrinterInfo2 writes this group only when its PrintHead field is 1. The text is then one
// resolution, a joined list or "Unknown".
inline const CComBSTR kNameMonochromePrintResolution(u"MonochromePrintResolution");
inline const CComBSTR kNameTopcoatPrintResolution(u"TopcoatPrintResolution");
inline const CComBSTR kNameFluorescentPrintResolution(u"FluorescentPrintResolution");

// Element names: locks and protocol.
inline const CComBSTR kNameLocks(u"Locks");
// In the PrinterInfo2 document the text is a word, so code 2 appears as "Version2".
inline const CComBSTR kNameConnectionProtocol(u"ConnectionProtocol");

// Element names: emboss module.
inline const CComBSTR kNameEmbossModule(u"EmbossModule");
// CPrinterInfo2 writes this field under kNameEmbosserVersion, and only with an emboss module.
inline const CComBSTR kNameEmbosserFirmwareNumber(u"EmbosserFirmwareNumber");
inline const CComBSTR kNameEmbossModuleIndent(u"EmbossModuleIndent");
inline const CComBSTR kNameEmbossModuleTop(u"EmbossModuleTop");
inline const CComBSTR kNameEmbossModuleLocks(u"EmbossModuleLocks");

// Element names: indent ribbon.
inline const CComBSTR kNameIndentRibbon(u"IndentRibbon");
inline const CComBSTR kNameIndentRibbonType(u"IndentRibbonType");
inline const CComBSTR kNameIndentRibbonRemaining(u"IndentRibbonRemaining");
inline const CComBSTR kNameIndentRibbonPartNumber(u"IndentRibbonPartNumber");

// Element names: topper ribbon.
inline const CComBSTR kNameTopperRibbon(u"TopperRibbon");
inline const CComBSTR kNameTopperRibbonType(u"TopperRibbonType");
inline const CComBSTR kNameTopperRibbonRemaining(u"TopperRibbonRemaining");
inline const CComBSTR kNameTopperRibbonPartNumber(u"TopperRibbonPartNumber");
inline const CComBSTR kNameTopperRibbonLotCode(u"TopperRibbonLotCode");
inline const CComBSTR kNameTopperRibbonSerialNumber(u"TopperRibbonSerialNumber");

// Element names: hoppers and printer states.
inline const CComBSTR kNameInputHopperType(u"InputHopperType");
inline const CComBSTR kNameHopperAutoDetect(u"HopperAutoDetect");
inline const CComBSTR kNamePrinterMode(u"PrinterMode");
inline const CComBSTR kNameJobQueueState(u"JobQueueState");
inline const CComBSTR kNamePowerState(u"PowerState");
// CPrinterInfo2 leaves this element out unless Locks is 1.
inline const CComBSTR kNameLockState(u"LockState");
// CPrinterInfo2 leaves this element out for protocol code 1, so its absence there does not mean
// that the print head is missing.
inline const CComBSTR kNamePrintHead(u"PrintHead");
// CPrinterInfo3 writes and reads with this one constant. Documents stored under an older name
// would no longer give a colour mode if the text were changed.
inline const CComBSTR kNamePrinterColorMode(u"PrinterColorMode");

// Element names: laminator.
inline const CComBSTR kNameLaminator(u"Laminator");
// In the PrinterInfo2 document this element, the impresser and the scanner come and go together,
// depending on whether either laminate field is 1.
inline const CComBSTR kNameLaminatorFirmwareVersion(u"LaminatorFirmwareVersion");
inline const CComBSTR kNameLaminatorHeaterPercentReady(u"LaminatorHeaterPercentReady");
// CPrinterInfo2 folds this field and L2Laminate into the single text of kNameLaminator.
inline const CComBSTR kNameL1Laminate(u"L1Laminate");
inline const CComBSTR kNameL1LaminateType(u"L1LaminateType");
inline const CComBSTR kNameL1LaminateRemaining(u"L1LaminateRemaining");
inline const CComBSTR kNameL1LaminatePartNumber(u"L1LaminatePartNumber");
inline const CComBSTR kNameL1LaminateLotCode(u"L1LaminateLotCode");
inline const CComBSTR kNameL1LaminateSerialNumber(u"L1LaminateSerialNumber");
inline const CComBSTR kNameL2Laminate(u"L2Laminate");
inline const CComBSTR kNameL2LaminateType(u"L2LaminateType");
inline const CComBSTR kNameL2LaminateRemaining(u"L2LaminateRemaining");
inline const CComBSTR kNameL2LaminatePartNumber(u"L2LaminatePartNumber");
inline const CComBSTR kNameL2LaminateLotCode(u"L2LaminateLotCode");
inline const CComBSTR kNameL2LaminateSerialNumber(u"L2LaminateSerialNumber");
inline const CComBSTR kNameLaminatorImpresser(u"LaminatorImpresser");
inline const CComBSTR kNameLaminatorScanner(u"LaminatorScanner");

// Element names: tactile impresser.
inline const CComBSTR kNameTactileImpresser(u"TactileImpresser");
inline const CComBSTR kNameTactileImpresserFoilType(u"TactileImpresserFoilType");
inline const CComBSTR kNameTactileImpresserFoilRemaining(u"TactileImpresserFoilRemaining");
inline const CComBSTR kNameTactileImpresserPartNumber(u"TactileImpresserPartNumber");
inline const CComBSTR kNameTactileImpresserLotCode(u"TactileImpresserLotCode");
inline const CComBSTR kNameTactileImpresserSerialNumber(u"TactileImpresserSerialNumber");

// Element names: further options.
inline const CComBSTR kNameRearIndent(u"RearIndent");
inline const CComBSTR kNameCustomMonoChromePanelSupport(u"CustomMonoChromePanelSupport");
inline const CComBSTR kNameOptionRewritable(u"OptionRewritable");
inline const CComBSTR kNameOptionPrinterBarcodeReader(u"OptionPrinterBarcodeReader");

// Element names: names of the versioned documents.
inline const CComBSTR kNamePrinterVersion(u"PrinterVersion");
// The text is a plain number, unlike the words of most PrinterInfo2 elements.
inline const CComBSTR kNamePrinterMessageNumber(u"PrinterMessageNumber");
// For a pooled port this is the last element of the PrinterInfo2 document.
inline const CComBSTR kNameConnectionPortType(u"ConnectionPortType");
inline const CComBSTR kNameOptionInputHopper(u"OptionInputHopper");
inline const CComBSTR kNameOptionOutputHopper(u"OptionOutputHopper");
// Takes the same codes as kNameOptionInputHopper, but code 6 has a different word in each.
inline const CComBSTR kNameOptionInputHopperType(u"OptionInputHopperType");
// The element is written even when the stripe value has no word; its text is then empty unless a
// secondary encoder adds to it.
inline const CComBSTR kNameOptionMagstripe(u"OptionMagstripe");
// CPrinterInfo2 passes its Smartcard text through without turning it into a word.
inline const CComBSTR kNameOptionSmartcard(u"OptionSmartcard");
inline const CComBSTR kNameOptionDuplex(u"OptionDuplex");
inline const CComBSTR kNameOptionLocks(u"OptionLocks");
inline const CComBSTR kNameModuleEmbosser(u"ModuleEmbosser");
inline const CComBSTR kNameEmbosserVersion(u"EmbosserVersion");
// Missing from the PrinterInfo2 document when the version text equals kWordNotDetected;
// kNameLaserVersion follows the same rule.
inline const CComBSTR kNameMultiHopperVersion(u"MultiHopperVersion");
inline const CComBSTR kNameLaserModule(u"LaserModule");
inline const CComBSTR kNameKiosk(u"Kiosk");
inline const CComBSTR kNameRearPick(u"RearPick");
inline const CComBSTR kNameLaserVisionRegistration(u"LaserVisionRegistration");
inline const CComBSTR kNameLaserVersion(u"LaserVersion");
inline const CComBSTR kNameObscureBlackPanel(u"ObscureBlackPanel");
inline const CComBSTR kNameCloaking(u"Cloaking");
inline const CComBSTR kNameIndent(u"Indent");
inline const CComBSTR kNameMagstripeModule(u"MagstripeModule");
inline const CComBSTR kNameUVCureModule(u"UVCureModule");

// Value words: printer state.
inline const std::u16string kWordUnknown = u"Unknown";
inline const std::u16string kWordReady = u"Ready";
inline const std::u16string kWordBusy = u"Busy";
inline const std::u16string kWordSuspended = u"Suspended";
inline const std::u16string kWordPaused = u"Paused";
inline const std::u16string kWordInitialize = u"Initialize";
inline const std::u16string kWordShutdown = u"Shutdown";
inline const std::u16string kWordUnavailable = u"Unavailable";

// Value words: lock state.
inline const std::u16string kWordLocked = u"Locked";
// Stands for lock state 1, and kWordLocked for 0. Reading 1 as "locked" would reverse the meaning.
inline const std::u16string kWordUnlocked = u"Unlocked";

// Value words: print resolution.
inline const std::u16string kWordRes300x300 = u"300x300";
inline const std::u16string kWordRes300x600 = u"300x600";
inline const std::u16string kWordRes300x1200 = u"300x1200";
inline const std::u16string kWordRes600x600 = u"600x600";
// CPrinterInfo2 lists this word before 600x600 for colour and monochrome, so the order of the
// constants is not the order in a joined text.
inline const std::u16string kWordRes600x300 = u"600x300";

// Value words: port type.
inline const std::u16string kWordNetwork = u"Network";
// The order of this group is not that of the codes: USB is 1 and Network is 2.
inline const std::u16string kWordUsb = u"USB";
inline const std::u16string kWordShared = u"Shared";
// Belongs to port code 4, for which CPrinterInfo2 ends its document early.
inline const std::u16string kWordPooled = u"Pooled";

// Value words: connection protocol.
inline const std::u16string kWordVersion1 = u"Version1";
inline const std::u16string kWordVersion2 = u"Version2";
inline const std::u16string kWordVersion2Secure = u"Version2Secure";
// The four words of this group stand for protocol codes 1 to 4 in the order given.
inline const std::u16string kWordVersion2SecureWithCerts = u"Version2SecureWithCerts";

// Value words: input hopper configuration.
inline const std::u16string kWordSingleFeed = u"SingleFeed";
inline const std::u16string kWordSingleHopper = u"SingleHopper";
inline const std::u16string kWordSingleHopperWithExceptionSlot = u"SingleHopperWithExceptionSlot";
inline const std::u16string kWordMultiHopper6 = u"MultiHopper6";
inline const std::u16string kWordMultiHopper6WithExceptionSlot = u"MultiHopper6WithExceptionSlot";
inline const std::u16string kWordMultiHopper3WithExceptionSlot = u"MultiHopper3WithExceptionSlot";
// Code 6 gives this word for the hopper type and the word above for the hopper itself.
inline const std::u16string kWordMultiHopper3in3outWithExceptionSlot = u"MultiHopper3in3outWithExceptionSlot";

// Value words: input hopper type.
inline const std::u16string kWordHopperTypeSingleHopper = u"SingleHopper";
// CPrinterInfo2 takes the two words of this group for its output hopper, codes 0 and 1.
inline const std::u16string kWordHopperTypeMultiHopper3 = u"MultiHopper3";

// Value words: hopper detection.
inline const std::u16string kWordManual = u"Manual";
// CPrinterInfo2 takes these two words for its Duplex field: 0 is "Manual" and 1 is "Auto".
inline const std::u16string kWordAuto = u"Auto";

// Value words: option present.
inline const std::u16string kWordInstalled = u"Installed";
// GetLaminatorName returns this when neither laminate field is 1.
inline const std::u16string kWordNone = u"None";

// Value words: supply state.
inline const std::u16string kWordNoSupply = u"NoSupply";
inline const std::u16string kWordSupplyNotSupported = u"SupplyNotSupported";

// Value words: print engine.
inline const std::u16string kWordDirectToCardDyeSub = u"DirectToCard_DyeSub";
// Engine type 1. The same code makes CPrinterInfo2 report a single colour and a single monochrome
// resolution instead of a list.
inline const std::u16string kWordRetransferPigment = u"Retransfer_Pigment";

// Value words: magnetic stripe.
inline const std::u16string kWordMagstripeIso = u"MagstripeISO";
// This value and the one above are compared with the Magstripe field and not written out, so their
// spelling, capital "S" included, must match what the field holds.
inline const std::u16string kWordMagStripeJis = u"MagStripeJIS";
inline const std::u16string kWordIso = u"ISO";
inline const std::u16string kWordJis = u"JIS";
// Carries its own comma and space because it is appended directly: "ISO" becomes "ISO, JIS".
inline const std::u16string kWordCommaJis = u", JIS";

// Value words: laminators.
inline const std::u16string kWordL1 = u"L1";
// With both laminators the two words are joined by a comma and a space, giving "L1, L2".
inline const std::u16string kWordL2 = u"L2";

// Value words: empty and absent.
inline const std::u16string kWordEmpty = u"";
// A marker in the version fields rather than an output word: CPrinterInfo2 compares with it to
// leave an element out. It is not the same as kWordEmpty, since an empty version is still written.
inline const std::u16string kWordNotDetected = u"Not Detected";
