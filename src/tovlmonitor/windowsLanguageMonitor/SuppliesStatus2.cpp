/*
 * Supplies the elements of the "PrinterSupplies2" document in a fixed order, while the inherited
 * WriteDocument takes the title, record name and file name and the function that adds them.
 * THROW_IF_FAILED leaves that function at the first element that fails.
 */
#include "SuppliesStatus2.h"

#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"

CSuppliesStatus2::CSuppliesStatus2(CComBSTR recordName) : CSuppliesStatus(std::move(recordName)) {}

CComBSTR CSuppliesStatus2::WriteVersionXml() {
  CoInitializeGuard com;
  return WriteDocument({u"Printer Supplies2 xml file.", RecordName, u"\\PrinterSupplies2.xml"}, [this] {
    THROW_IF_FAILED(AppendTextElement(kNamePrinterStatus, GetPrinterStateName()));
    THROW_IF_FAILED(AppendTextElement(kNamePrintRibbonType, GetRibbonTypeName()));
    THROW_IF_FAILED(AppendNumberElement(kNameRibbonRemaining, RibbonRemaining));
    THROW_IF_FAILED(AppendTextElement(kNameRibbonSerialNumber, RibbonSerialNumber));
    THROW_IF_FAILED(AppendTextElement(kNameRibbonLotCode, RibbonLotCode));
    THROW_IF_FAILED(AppendNumberElement(kNameRibbonPartNumber, RibbonPartNumber));
    // Only the value 1 adds the four embosser elements. The return leaves just the lambda, so the
    // document then ends with the ribbon part number.
    if (EmbossModule != 1) return;
    THROW_IF_FAILED(AppendTextElement(kNameIndentRibbonType, GetInstalledName(IndentRibbonType)));
    THROW_IF_FAILED(AppendNumberElement(kNameIndentRibbonRemaining, IndentRibbonRemaining));
    THROW_IF_FAILED(AppendTextElement(kNameTopperRibbonType, GetRibbonColorName()));
    THROW_IF_FAILED(AppendNumberElement(kNameTopperRibbonRemaining, TopperRibbonRemaining));
  });
}
