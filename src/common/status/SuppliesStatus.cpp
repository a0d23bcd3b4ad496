/*
 * Turns the supply members of a printer information record into two XML documents and reads one of
 * them back. A single table of element names and member pointers drives both WriteXml and ReadXml,
 * so the numbers document has the same elements in both directions. WriteVersionXml names its
 * elements one by one instead, because it puts words in place of codes and leaves out the modules
 * that are not fitted. The document methods hand WriteDocument or ReadDocument a lambda that deals
 * with the elements.
 */
#include "common/status/SuppliesStatus.h"

#include "common/status/PrinterInfoNames.h"
#include "common/status/RibbonTypeTable.h"
#include "common/status/StatusDocument.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "trace/Trace.h"

namespace {

using S = CSuppliesStatus;

// One row of the table. The member pointer is bound to a record only at use, through
// this->*member, so one constant table serves every object.
struct SupplyElement {
  // The address of the name constant, not its value, so the table can be filled before those
  // constants are constructed.
  const CComBSTR* name;
  int CPrinterInfo::*member;
};

// The SuppliesStatus document after PrinterStatus, in document order; Indent travels as RearIndent.
const SupplyElement kSupplyElements[] = {
    {&kNamePrintEngineType, &S::PrintEngineType},
    {&kNamePrintRibbonType, &S::PrintRibbonType},
    {&kNameRibbonRemaining, &S::RibbonRemaining},
    {&kNameRibbonPartNumber, &S::RibbonPartNumber},
    {&kNameRibbonRegionCode, &S::RibbonRegionCode},
    {&kNameUVCurableRibbon, &S::UVCurableRibbon},
    {&kNameRetransferFilmSupplyCode, &S::RetransferFilmSupplyCode},
    {&kNameRetransferFilmPartNumber, &S::RetransferFilmPartNumber},
    {&kNameRetransferFilmPercentRemaining, &S::RetransferFilmPercentRemaining},
    {&kNameEmbossModule, &S::EmbossModule},
    {&kNameEmbossModuleIndent, &S::EmbossModuleIndent},
    {&kNameIndentRibbonRemaining, &S::IndentRibbonRemaining},
    {&kNameIndentRibbonType, &S::IndentRibbonType},
    {&kNameIndentRibbonPartNumber, &S::IndentRibbonPartNumber},
    {&kNameRearIndent, &S::Indent},
    {&kNameEmbossModuleTop, &S::EmbossModuleTop},
    {&kNameTopperRibbonType, &S::TopperRibbonType},
    {&kNameTopperRibbonRemaining, &S::TopperRibbonRemaining},
    {&kNameTopperRibbonPartNumber, &S::TopperRibbonPartNumber},
    {&kNameL1Laminate, &S::L1Laminate},
    {&kNameL1LaminateType, &S::L1LaminateType},
    {&kNameL1LaminateRemaining, &S::L1LaminateRemaining},
    {&kNameL1LaminatePartNumber, &S::L1LaminatePartNumber},
    {&kNameL2Laminate, &S::L2Laminate},
    {&kNameL2LaminateType, &S::L2LaminateType},
    {&kNameL2LaminateRemaining, &S::L2LaminateRemaining},
    {&kNameL2LaminatePartNumber, &S::L2LaminatePartNumber},
    {&kNameLaminatorImpresser, &S::LaminatorImpresser},
    {&kNameLaminatorScanner, &S::LaminatorScanner},
    {&kNameTactileImpresser, &S::TactileImpresser},
    {&kNameTactileImpresserFoilType, &S::TactileImpresserFoilType},
    {&kNameTactileImpresserFoilRemaining, &S::TactileImpresserFoilRemaining},
    {&kNameTactileImpresserPartNumber, &S::TactileImpresserPartNumber},
    {&kNameEnhancedDTCPrinter, &S::EnhancedDTCPrinter},
};

const OLECHAR kComment[] = u"Printer Supplies xml file.";

}  // namespace

CSuppliesStatus::CSuppliesStatus(CComBSTR recordName) : CPrinterInfo(std::move(recordName)) {}

CComBSTR CSuppliesStatus::WriteXml() {
  // Declared first so that COM stays initialised on this thread until WriteDocument has returned
  // its text.
  CoInitializeGuard com;
  return WriteDocument({kComment, RecordName, u"\\SuppliesStatus.xml"}, [this] {
    THROW_IF_FAILED(AppendNumberElement(kNamePrinterStatus, PrinterStatus));
    // For status 1 the document ends here, whatever the supply members hold. The return leaves the
    // lambda only, and WriteDocument still completes the document.
    if (PrinterStatus == 1) return;
    for (const SupplyElement& element : kSupplyElements)
      THROW_IF_FAILED(AppendNumberElement(*element.name, this->*element.member));
  });
}

void CSuppliesStatus::ReadXml(CComBSTR xml) {
  ReadDocument(xml, [this, &xml] {
    // Elements are read in table order and the first failing one throws out of the loop. Nothing
    // is rolled back: if RibbonRemaining cannot be read, PrintRibbonType is already changed and
    // RibbonPartNumber keeps its old value.
    for (const SupplyElement& element : kSupplyElements) {
      // The row is recognised by its member pointer, so the special case holds wherever
      // PrintEngineType stands in the table.
      if (element.member == &S::PrintEngineType) {
        // A missing PrintEngineType reads as 0 (direct to card).
        int value = 0;
        // ReadIntElement leaves its target alone when the element is missing, which is how other
        // members keep their values. Here the target is a fresh 0, so an earlier 1 does not
        // survive.
        THROW_IF_FAILED(ReadIntElement(*element.name, value));
        PrintEngineType = value;
      } else {
        THROW_IF_FAILED(ReadIntElement(*element.name, this->*element.member));
      }
    }
    // Reached only when no element failed. A CComBSTR without text holds a null pointer, which
    // must not go to %s.
    TRACE_VERBOSE(u"%s", xml.m_str ? xml.m_str : u"");
  });
}

CComBSTR CSuppliesStatus::WriteVersionXml() {
  CoInitializeGuard com;
  // No shortcut for PrinterStatus 1: a printer without data reads "Unavailable" with its ribbon.
  return WriteDocument({kComment, kRecordPrinterSupplies, u"\\PrinterSupplies1.xml"}, [this] {
    THROW_IF_FAILED(AppendTextElement(kNamePrinterStatus, GetPrinterStateName()));
    THROW_IF_FAILED(AppendTextElement(kNamePrintRibbonType, GetRibbonTypeName()));
    THROW_IF_FAILED(AppendNumberElement(kNameRibbonRemaining, RibbonRemaining));
    // Engine type 0 prints direct to card, so a film percentage left in the member, say 60, stays
    // out of the document.
    if (PrintEngineType == 1)
      THROW_IF_FAILED(AppendNumberElement(kNameRetransferFilmPercentRemaining, RetransferFilmPercentRemaining));
    // One switch governs both the indent and the topper pair: with EmbossModule 1 all four
    // elements appear, with another value none of them.
    if (EmbossModule == 1) {
      THROW_IF_FAILED(AppendTextElement(kNameIndentRibbonType, GetIndentRibbonTypeName()));
      THROW_IF_FAILED(AppendNumberElement(kNameIndentRibbonRemaining, IndentRibbonRemaining));
      THROW_IF_FAILED(AppendTextElement(kNameTopperRibbonType, GetRibbonColorName()));
      THROW_IF_FAILED(AppendNumberElement(kNameTopperRibbonRemaining, TopperRibbonRemaining));
    }
  });
}

std::u16string CSuppliesStatus::GetRibbonTypeName() {
  const auto found = RibbonTypeTable.find(PrintRibbonType);
  if (found != RibbonTypeTable.end()) return found->second;
  TRACE_WARNING("ribbon code 0x%08X is not in the ribbon type table", static_cast<unsigned>(PrintRibbonType));
  return kWordUnknown;
}

std::u16string CSuppliesStatus::GetRibbonColorName() {
  // The code is compared whole. 0x3030000 gives "Gold", while 0, 999999 and 5 match no case and
  // get "NoSupply", "SupplyNotSupported" and "Unknown" from the default branch.
  switch (TopperRibbonType) {
    case 0x3010000: return u"Blue";
    case 0x3020000: return u"Black";
    case 0x3030000: return u"Gold";
    case 0x3040000: return u"White";
    case 0x3050000: return u"Silver";
    default: return GetSupplyStateName(TopperRibbonType);
  }
}

std::u16string CSuppliesStatus::GetIndentRibbonTypeName() {
  const std::u16string name = GetSupplyStateName(IndentRibbonType);
  // Compares the word, not the code, so the other state words pass through: 0 stays "NoSupply"
  // while 5 turns from "Unknown" into "Generic".
  return name == kWordUnknown ? u"Generic" : name;
}
