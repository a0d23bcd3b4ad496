/*
 * Writes the record as a fixed list of elements, using the base class for the document frame and
 * the append operations. The list is spelled out in the callback, so the order of the statements
 * is the order of the elements. A failed append throws and ends the list there.
 */
#include "common/status/PrinterInfo1.h"

#include "common/status/PrinterInfoNames.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"

CPrinterInfo1::CPrinterInfo1() : CPrinterInfo(kRecordPrinterInfo) {}

CComBSTR CPrinterInfo1::WriteXml() {
  // WriteDocument expects COM to be initialised, so the guard must come first and stay in scope
  // until the document is built.
  CoInitializeGuard com;
  return WriteDocument({u"Printer options xml file.", kRecordPrinterInfo, u"\\PrinterInfo1.xml"}, [this] {
    // No early return follows for status 1, unlike in the base class: the remaining elements are
    // written for each status.
    THROW_IF_FAILED(AppendNumberElement(kNamePrinterStatus, PrinterStatus));
    THROW_IF_FAILED(AppendNumberElement(kNamePortType, PortType));
    THROW_IF_FAILED(AppendTextElement(kNamePrinterAddress, PrinterAddress));
    THROW_IF_FAILED(AppendNumberElement(kNameMessageNumber, MessageNumber));
    THROW_IF_FAILED(AppendNumberElement(kNamePrintRibbonType, PrintRibbonType));
    THROW_IF_FAILED(AppendNumberElement(kNameUVCurableRibbon, UVCurableRibbon));
    // Adds the count and one element per entry, so the positions of all later elements shift with
    // the length of RibbonSequence.
    AppendRibbonSequence();
    THROW_IF_FAILED(AppendNumberElement(kNameRibbonRemaining, RibbonRemaining));
    THROW_IF_FAILED(AppendTextElement(kNamePrinterModel, PrinterModel));
    THROW_IF_FAILED(AppendTextElement(kNamePrinterSerialNumber, PrinterSerialNumber));
    THROW_IF_FAILED(AppendNumberElement(kNameDuplex, Duplex));
    THROW_IF_FAILED(AppendTextElement(kNameMagstripe, Magstripe));
    THROW_IF_FAILED(AppendNumberElement(kNameUVCureModule, UVCureModule));
    // A single-wire smart card encoder is shown as installed.
    THROW_IF_FAILED(AppendTextElement(kNameSmartcard, Smartcard == u"Single wire" ? kWordInstalled : Smartcard));
    THROW_IF_FAILED(AppendNumberElement(kNameColor300x300, Color300x300));
    THROW_IF_FAILED(AppendNumberElement(kNameColor300x600, Color300x600));
    THROW_IF_FAILED(AppendNumberElement(kNameMonochrome300x300, Monochrome300x300));
    THROW_IF_FAILED(AppendNumberElement(kNameMonochrome300x600, Monochrome300x600));
    THROW_IF_FAILED(AppendNumberElement(kNameMonochrome300x1200, Monochrome300x1200));
    THROW_IF_FAILED(AppendNumberElement(kNameTopcoat300x300, Topcoat300x300));
    THROW_IF_FAILED(AppendTextElement(kNameFirmwareNumber, FirmwareNumber));
  });
}
