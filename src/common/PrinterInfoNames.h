// Names of the printer status documents: record names (the root element of each document),
// section names, element names and the value words of the word tables. The names are BSTRs, as
// the DOM takes them; a routine that hands one to an operation that consumes its argument passes
// a copy. The value words are wide strings.
#pragma once

#include <string>

#include "com/ComBSTR.h"

// Record names.
const CComBSTR kRecordPrinterInfo(u"PrinterInfo");
// "PrinterInfo" is also the beginning of this name and the next, so a record is identified only by
// its whole root name; a prefix test would take the three for the same one.
const CComBSTR kRecordPrinterInfo2(u"PrinterInfo2");
const CComBSTR kRecordPrinterInfo3(u"PrinterInfo3");
const CComBSTR kRecordPrinterSupplies(u"PrinterSupplies");
// As namespace-scope constants these have internal linkage: each source file that includes the
// header builds its own set during static initialization. A static object defined after the
// include can use them, but code called from another file's initializers may run before they
// exist.
const CComBSTR kRecordPrinterSupplies2(u"PrinterSupplies2");
const CComBSTR kRecordPrinterSupplies3(u"PrinterSupplies3");

// Section names of the sectioned supplies documents ("Laminator" is also an element name).
const CComBSTR kSectionPrinter(u"Printer");
const CComBSTR kSectionEmbosser(u"Embosser");
// Holds the same text as kNameLaminator in a separate BSTR. The two are equal by content, not by
// pointer, and editing one leaves the other as it was.
const CComBSTR kSectionLaminator(u"Laminator");

// Element names: printer identity and options.
const CComBSTR kNamePrinterStatus(u"PrinterStatus");
// Not the same element as "ConnectionPortType" further down: XML names match as a whole and by
// letter case.
const CComBSTR kNamePortType(u"PortType");
const CComBSTR kNameUSBPCD(u"USBPCD");
const CComBSTR kNamePrinterAddress(u"PrinterAddress");
const CComBSTR kNameMessageNumber(u"MessageNumber");
const CComBSTR kNamePrinterModel(u"PrinterModel");
const CComBSTR kNamePrinterSerialNumber(u"PrinterSerialNumber");
// Duplex, Magstripe and Smartcard each have a counterpart with "Option" in front among the names
// of the versioned documents. Looking up one form does not find an element written with the other.
const CComBSTR kNameDuplex(u"Duplex");
const CComBSTR kNameMagstripe(u"Magstripe");
const CComBSTR kNameOptionSecondaryMagstripeJIS(u"OptionSecondaryMagstripeJIS");
const CComBSTR kNameSmartcard(u"Smartcard");
// The modules do not follow one pattern here: the embosser's name also ends in "FirmwareNumber",
// the laminator's in "FirmwareVersion".
const CComBSTR kNameFirmwareNumber(u"FirmwareNumber");

// Element names: supported print resolutions per panel.
const CComBSTR kNameColor300x300(u"Color300x300");
// The resolution is part of the element name, so each pair of panel and resolution has an element
// of its own. The panel word has to come first, because an XML name cannot begin with a digit; the
// bare "300x600" exists only as a value word.
const CComBSTR kNameColor300x600(u"Color300x600");
const CComBSTR kNameMonochrome300x300(u"Monochrome300x300");
const CComBSTR kNameMonochrome300x600(u"Monochrome300x600");
// Only Monochrome has a 300x1200 name. The uneven pairs 300x600 and 600x300 exist for Color and
// Monochrome, while Topcoat, Fluorescent and Luster have just 300x300 and 600x600.
const CComBSTR kNameMonochrome300x1200(u"Monochrome300x1200");
const CComBSTR kNameTopcoat300x300(u"Topcoat300x300");
const CComBSTR kNameTopcoat600x600(u"Topcoat600x600");
const CComBSTR kNameFluorescent600x600(u"Fluorescent600x600");
const CComBSTR kNameColor600x600(u"Color600x600");
// The order of the numbers counts: Color600x300 and Color300x600 are two different elements.
const CComBSTR kNameColor600x300(u"Color600x300");
const CComBSTR kNameMonochrome600x600(u"Monochrome600x600");
const CComBSTR kNameMonochrome600x300(u"Monochrome600x300");
const CComBSTR kNameFluorescent300x300(u"Fluorescent300x300");
const CComBSTR kNameLuster300x300(u"Luster300x300");
const CComBSTR kNameLuster600x600(u"Luster600x600");

// Element names: supported protocols.
const CComBSTR kNameTOVL1(u"TOVL1");
const CComBSTR kNameTOVL2(u"TOVL2");
// Begins with the whole of "TOVL1", so a prefix or substring search for the plain name would also
// hit the secure one.
const CComBSTR kNameTOVL1Secure(u"TOVL1Secure");
const CComBSTR kNameTOVL2Secure(u"TOVL2Secure");

// Element names: print engine and card path.
const CComBSTR kNamePrintEngineType(u"PrintEngineType");
const CComBSTR kNameEnhancedDTCPrinter(u"EnhancedDTCPrinter");
const CComBSTR kNameExceptionSlot(u"ExceptionSlot");
// The "h" is lower case here and in the output and reject names, but upper case in
// "InputHopperType" and "OptionInputHopper". XML names are case-sensitive, so making the spelling
// uniform would name a different element.
const CComBSTR kNameInputhopper(u"Inputhopper");
const CComBSTR kNameSixInputhopper(u"SixInputhopper");
const CComBSTR kNameThreeInputThreeOutputHopper(u"ThreeInputThreeOutputHopper");
const CComBSTR kNameOutputhopper(u"Outputhopper");
const CComBSTR kNameRejecthopper(u"Rejecthopper");

// Element names: encoding options.
const CComBSTR kNameMagstripeAamvaEncoding(u"MagstripeAamvaEncoding");
const CComBSTR kNameMagstripeSaflokEncoding(u"MagstripeSaflokEncoding");
const CComBSTR kNameMagstripeTimeloxEncoding(u"MagstripeTimeloxEncoding");
const CComBSTR kNameMagstripeVingEncoding(u"MagstripeVingEncoding");
// "SmartCard" has a capital C in these three names, unlike "Smartcard" and "OptionSmartcard".
const CComBSTR kNameSmartCardContactSwitch(u"SmartCardContactSwitch");
const CComBSTR kNameSmartCardDualiDeAbcm(u"SmartCardDualiDeAbcm");
const CComBSTR kNameSmartCardTunnel(u"SmartCardTunnel");

// Element names: print ribbon.
const CComBSTR kNamePrintRibbon(u"PrintRibbon");
const CComBSTR kNamePrintRibbonType(u"PrintRibbonType");
// Names that start with "Ribbon" belong to the print ribbon; the indent and topper ribbons repeat
// the ending behind their own prefix. "IndentRibbonRemaining" therefore contains this whole name,
// and a substring search would mix the supplies up.
const CComBSTR kNameRibbonRemaining(u"RibbonRemaining");
const CComBSTR kNameRibbonSequence(u"RibbonSequence");
const CComBSTR kNameRibbonSequenceNumber(u"RibbonSequenceNumber");
const CComBSTR kNameRibbonSerialNumber(u"RibbonSerialNumber");
const CComBSTR kNameRibbonLotCode(u"RibbonLotCode");
const CComBSTR kNameRibbonPartNumber(u"RibbonPartNumber");
const CComBSTR kNameRibbonRegionCode(u"RibbonRegionCode");
const CComBSTR kNameUVCurableRibbon(u"UVCurableRibbon");

// Element names: retransfer film and heater.
const CComBSTR kNameRetransferFilmPartNumber(u"RetransferFilmPartNumber");
const CComBSTR kNameRetransferFilmSupplyCode(u"RetransferFilmSupplyCode");
// The film's name says "PercentRemaining", where the ribbons, laminates and foil say just
// "Remaining"; the ending cannot be carried over from one supply to another.
const CComBSTR kNameRetransferFilmPercentRemaining(u"RetransferFilmPercentRemaining");
const CComBSTR kNameRetransferFilmSerialNumber(u"RetransferFilmSerialNumber");
const CComBSTR kNameRetransferFilmLotCode(u"RetransferFilmLotCode");
const CComBSTR kNameRetransferHeaterPercentReady(u"RetransferHeaterPercentReady");

// Element names: print resolutions in use.
const CComBSTR kNameColorPrintResolution(u"ColorPrintResolution");
// These names give the panel but no resolution, unlike the names of the supported ones. Luster has
// no name in this group.
const CComBSTR kNameMonochromePrintResolution(u"MonochromePrintResolution");
const CComBSTR kNameTopcoatPrintResolution(u"TopcoatPrintResolution");
const CComBSTR kNameFluorescentPrintResolution(u"FluorescentPrintResolution");

// Element names: locks and protocol.
const CComBSTR kNameLocks(u"Locks");
const CComBSTR kNameConnectionProtocol(u"ConnectionProtocol");

// Element names: emboss module.
const CComBSTR kNameEmbossModule(u"EmbossModule");
const CComBSTR kNameEmbosserFirmwareNumber(u"EmbosserFirmwareNumber");
const CComBSTR kNameEmbossModuleIndent(u"EmbossModuleIndent");
const CComBSTR kNameEmbossModuleTop(u"EmbossModuleTop");
// One of several lock names: "Locks", "OptionLocks" and "LockState" are separate elements, and
// none of them stands in for another.
const CComBSTR kNameEmbossModuleLocks(u"EmbossModuleLocks");

// Element names: indent ribbon.
const CComBSTR kNameIndentRibbon(u"IndentRibbon");
const CComBSTR kNameIndentRibbonType(u"IndentRibbonType");
const CComBSTR kNameIndentRibbonRemaining(u"IndentRibbonRemaining");
const CComBSTR kNameIndentRibbonPartNumber(u"IndentRibbonPartNumber");

// Element names: topper ribbon.
const CComBSTR kNameTopperRibbon(u"TopperRibbon");
const CComBSTR kNameTopperRibbonType(u"TopperRibbonType");
const CComBSTR kNameTopperRibbonRemaining(u"TopperRibbonRemaining");
const CComBSTR kNameTopperRibbonPartNumber(u"TopperRibbonPartNumber");
// The lot code and serial number have names for the topper ribbon but not for the indent ribbon,
// whose group ends at the part number.
const CComBSTR kNameTopperRibbonLotCode(u"TopperRibbonLotCode");
const CComBSTR kNameTopperRibbonSerialNumber(u"TopperRibbonSerialNumber");

// Element names: hoppers and printer states.
const CComBSTR kNameInputHopperType(u"InputHopperType");
const CComBSTR kNameHopperAutoDetect(u"HopperAutoDetect");
const CComBSTR kNamePrinterMode(u"PrinterMode");
const CComBSTR kNameJobQueueState(u"JobQueueState");
const CComBSTR kNamePowerState(u"PowerState");
const CComBSTR kNameLockState(u"LockState");
const CComBSTR kNamePrintHead(u"PrintHead");
const CComBSTR kNamePrinterColorMode(u"PrinterColorMode");

// Element names: laminator.
const CComBSTR kNameLaminator(u"Laminator");
const CComBSTR kNameLaminatorFirmwareVersion(u"LaminatorFirmwareVersion");
const CComBSTR kNameLaminatorHeaterPercentReady(u"LaminatorHeaterPercentReady");
const CComBSTR kNameL1Laminate(u"L1Laminate");
const CComBSTR kNameL1LaminateType(u"L1LaminateType");
const CComBSTR kNameL1LaminateRemaining(u"L1LaminateRemaining");
const CComBSTR kNameL1LaminatePartNumber(u"L1LaminatePartNumber");
const CComBSTR kNameL1LaminateLotCode(u"L1LaminateLotCode");
const CComBSTR kNameL1LaminateSerialNumber(u"L1LaminateSerialNumber");
// The L2 names repeat the six L1 names with only the digit changed, so a name added or respelled
// for one usually concerns its twin as well.
const CComBSTR kNameL2Laminate(u"L2Laminate");
const CComBSTR kNameL2LaminateType(u"L2LaminateType");
const CComBSTR kNameL2LaminateRemaining(u"L2LaminateRemaining");
const CComBSTR kNameL2LaminatePartNumber(u"L2LaminatePartNumber");
const CComBSTR kNameL2LaminateLotCode(u"L2LaminateLotCode");
const CComBSTR kNameL2LaminateSerialNumber(u"L2LaminateSerialNumber");
const CComBSTR kNameLaminatorImpresser(u"LaminatorImpresser");
const CComBSTR kNameLaminatorScanner(u"LaminatorScanner");

// Element names: tactile impresser.
const CComBSTR kNameTactileImpresser(u"TactileImpresser");
// "Foil" stands in the type and remaining names only. The part number, lot code and serial number
// follow the prefix directly, so joining one prefix to each ending would not give all five names.
const CComBSTR kNameTactileImpresserFoilType(u"TactileImpresserFoilType");
const CComBSTR kNameTactileImpresserFoilRemaining(u"TactileImpresserFoilRemaining");
const CComBSTR kNameTactileImpresserPartNumber(u"TactileImpresserPartNumber");
const CComBSTR kNameTactileImpresserLotCode(u"TactileImpresserLotCode");
const CComBSTR kNameTactileImpresserSerialNumber(u"TactileImpresserSerialNumber");

// Element names: further options.
const CComBSTR kNameRearIndent(u"RearIndent");
// Spelled "MonoChrome" with a capital C, unlike "Monochrome" in the resolution names.
const CComBSTR kNameCustomMonoChromePanelSupport(u"CustomMonoChromePanelSupport");
const CComBSTR kNameOptionRewritable(u"OptionRewritable");
const CComBSTR kNameOptionPrinterBarcodeReader(u"OptionPrinterBarcodeReader");

// Element names: names of the versioned documents.
const CComBSTR kNamePrinterVersion(u"PrinterVersion");
const CComBSTR kNamePrinterMessageNumber(u"PrinterMessageNumber");
const CComBSTR kNameConnectionPortType(u"ConnectionPortType");
const CComBSTR kNameOptionInputHopper(u"OptionInputHopper");
const CComBSTR kNameOptionOutputHopper(u"OptionOutputHopper");
const CComBSTR kNameOptionInputHopperType(u"OptionInputHopperType");
const CComBSTR kNameOptionMagstripe(u"OptionMagstripe");
const CComBSTR kNameOptionSmartcard(u"OptionSmartcard");
const CComBSTR kNameOptionDuplex(u"OptionDuplex");
const CComBSTR kNameOptionLocks(u"OptionLocks");
// "Module" comes first here but last in "EmbossModule", "LaserModule" and "MagstripeModule";
// "EmbossModule" and "ModuleEmbosser" are two elements.
const CComBSTR kNameModuleEmbosser(u"ModuleEmbosser");
const CComBSTR kNameEmbosserVersion(u"EmbosserVersion");
const CComBSTR kNameMultiHopperVersion(u"MultiHopperVersion");
const CComBSTR kNameLaserModule(u"LaserModule");
const CComBSTR kNameKiosk(u"Kiosk");
const CComBSTR kNameRearPick(u"RearPick");
const CComBSTR kNameLaserVisionRegistration(u"LaserVisionRegistration");
const CComBSTR kNameLaserVersion(u"LaserVersion");
const CComBSTR kNameObscureBlackPanel(u"ObscureBlackPanel");
const CComBSTR kNameCloaking(u"Cloaking");
const CComBSTR kNameIndent(u"Indent");
const CComBSTR kNameMagstripeModule(u"MagstripeModule");
const CComBSTR kNameUVCureModule(u"UVCureModule");

// Value words: printer state.
const std::u16string kWordUnknown = u"Unknown";
// The value words are std::u16string objects, so == compares their text, with letter case
// counting.
const std::u16string kWordReady = u"Ready";
const std::u16string kWordBusy = u"Busy";
const std::u16string kWordSuspended = u"Suspended";
const std::u16string kWordPaused = u"Paused";
const std::u16string kWordInitialize = u"Initialize";
const std::u16string kWordShutdown = u"Shutdown";
const std::u16string kWordUnavailable = u"Unavailable";

// Value words: lock state.
const std::u16string kWordLocked = u"Locked";
// Compare whole words: a search that ignores case would also find "Locked" inside "Unlocked".
const std::u16string kWordUnlocked = u"Unlocked";

// Value words: print resolution.
const std::u16string kWordRes300x300 = u"300x300";
const std::u16string kWordRes300x600 = u"300x600";
const std::u16string kWordRes300x1200 = u"300x1200";
const std::u16string kWordRes600x600 = u"600x600";
// The mirror image of "300x600" and a separate value; the two numbers cannot be swapped.
const std::u16string kWordRes600x300 = u"600x300";

// Value words: port type.
const std::u16string kWordNetwork = u"Network";
const std::u16string kWordUsb = u"USB";
const std::u16string kWordShared = u"Shared";
const std::u16string kWordPooled = u"Pooled";

// Value words: connection protocol.
const std::u16string kWordVersion1 = u"Version1";
const std::u16string kWordVersion2 = u"Version2";
const std::u16string kWordVersion2Secure = u"Version2Secure";
// "Version2" begins this word and "Version2Secure", which in turn begins this one. Code that tests
// prefixes has to try the longest word first, or it would report the plain protocol for a secure
// one.
const std::u16string kWordVersion2SecureWithCerts = u"Version2SecureWithCerts";

// Value words: input hopper configuration.
const std::u16string kWordSingleFeed = u"SingleFeed";
const std::u16string kWordSingleHopper = u"SingleHopper";
const std::u16string kWordSingleHopperWithExceptionSlot = u"SingleHopperWithExceptionSlot";
const std::u16string kWordMultiHopper6 = u"MultiHopper6";
const std::u16string kWordMultiHopper6WithExceptionSlot = u"MultiHopper6WithExceptionSlot";
const std::u16string kWordMultiHopper3WithExceptionSlot = u"MultiHopper3WithExceptionSlot";
// "3in3out" sets this word apart from "MultiHopper3WithExceptionSlot"; both begin with
// "MultiHopper3", which is itself a hopper type word.
const std::u16string kWordMultiHopper3in3outWithExceptionSlot = u"MultiHopper3in3outWithExceptionSlot";

// Value words: input hopper type.
const std::u16string kWordHopperTypeSingleHopper = u"SingleHopper";
// This table shares the text "SingleHopper" with the configuration table, so that word alone does
// not tell which table it came from.
const std::u16string kWordHopperTypeMultiHopper3 = u"MultiHopper3";

// Value words: hopper detection.
const std::u16string kWordManual = u"Manual";
const std::u16string kWordAuto = u"Auto";

// Value words: option present.
const std::u16string kWordInstalled = u"Installed";
// A real word of four letters, not an absent value: it differs from kWordEmpty, which has no
// characters, and from "NoSupply".
const std::u16string kWordNone = u"None";

// Value words: supply state.
const std::u16string kWordNoSupply = u"NoSupply";
const std::u16string kWordSupplyNotSupported = u"SupplyNotSupported";

// Value words: print engine.
const std::u16string kWordDirectToCardDyeSub = u"DirectToCard_DyeSub";
// The underscore is part of the word, here and in "DirectToCard_DyeSub".
const std::u16string kWordRetransferPigment = u"Retransfer_Pigment";

// Value words: magnetic stripe.
const std::u16string kWordMagstripeIso = u"MagstripeISO";
// "MagStripe" has a capital S here but not in "MagstripeISO", so the two do not share a common
// case-sensitive prefix beyond "Mag".
const std::u16string kWordMagStripeJis = u"MagStripeJIS";
const std::u16string kWordIso = u"ISO";
const std::u16string kWordJis = u"JIS";
// Starts with a comma and a space so that it can follow another word: "ISO" with this appended
// reads "ISO, JIS".
const std::u16string kWordCommaJis = u", JIS";

// Value words: laminators.
const std::u16string kWordL1 = u"L1";
const std::u16string kWordL2 = u"L2";

// Value words: empty and absent.
const std::u16string kWordEmpty = u"";
// The space rules this text out as an XML element name; it can only be content.
const std::u16string kWordNotDetected = u"Not Detected";
