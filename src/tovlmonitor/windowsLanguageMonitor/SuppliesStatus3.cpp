/*
 * Builds the PrinterSupplies3 text from the record's supply fields. WriteVersionXml passes
 * WriteDocument a lambda that adds the printer status and then the printer, embosser, laminator
 * and impresser groups, in that order. For each group, AddSupply first collects names and texts in
 * a plain vector without touching the XML, and AppendGroup then turns the vector into elements.
 * Document and RootElement must therefore exist by the time the lambda runs. The group elements
 * are held in members and released before the text is returned.
 */
#include "SuppliesStatus3.h"

#include "common/status/StatusDocument.h"
#include "common/status/XmlRoutines.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"

CSuppliesStatus3::CSuppliesStatus3(CComBSTR recordName) : CSuppliesStatus(std::move(recordName)) {}

// Adds to the vector without clearing it, so two supplies can share one group in the order of the
// calls. A Value holds just a pointer to its name, which must stay alive until AppendGroup has
// run. An indent ribbon of type 5 with 40 left adds the presence entry, "5" and "40"; type 0 adds
// the presence entry and two empty texts.
void CSuppliesStatus3::AddSupply(std::vector<Value>& values, const CComBSTR& presence, bool installed,
                                 const std::vector<Value>& installedForm,
                                 const std::vector<const CComBSTR*>& noneForm) {
  values.push_back({&presence, GetInstalledName(installed ? 1 : 0)});
  if (installed) {
    values.insert(values.end(), installedForm.begin(), installedForm.end());
  } else {
    for (const CComBSTR* name : noneForm) values.push_back({name, {}});
  }
}

void CSuppliesStatus3::AppendGroup(CComPtr<IXMLDOMElement>& group, const CComBSTR& name,
                                   const std::vector<Value>& values) {
  CComBSTR lineEnd(u"\n");
  THROW_IF_FAILED(XmlAppendTextNode(Document, lineEnd.Detach(), RootElement));
  // Lets go of an element still held from an earlier write, whose reference would otherwise be
  // overwritten by the new one.
  group.Release();
  // The name is a shared constant and Detach empties the string it is called on, so a copy is
  // given away instead.
  CComBSTR groupName(name);
  XmlCreateElement(Document, groupName.Detach(), &group);
  for (const Value& value : values) THROW_IF_FAILED(AppendStringElement(Document, group, *value.name, value.text));
  // A second string is needed because Detach left lineEnd empty.
  CComBSTR groupEnd(u"\n");
  THROW_IF_FAILED(XmlAppendTextNode(Document, groupEnd.Detach(), group));
  // The group joins the root last, so a value that fails to append throws before a half-filled
  // group can reach the root.
  XmlAppendChild(group, RootElement);
}

CComBSTR CSuppliesStatus3::WriteVersionXml() {
  CoInitializeGuard com;
  CComBSTR text = WriteDocument({u"Printer Supplies3 xml file.", RecordName, u"\\PrinterSupplies3.xml"}, [this] {
    THROW_IF_FAILED(AppendTextElement(kNamePrinterStatus, GetPrinterStateName()));
    const auto number = [](int value) { return DecimalText(value); };

    // PrintRibbonType decides for ribbon and film together: at type 0 a film with 65 percent left
    // is written with empty text too. Both forms have eleven values, so a change to one list needs
    // a look at the other.
    std::vector<Value> printer;
    // The two forms of the print ribbon differ: the film's supply code stands only in the empty
    // form, the heater's readiness only in the filled one.
    AddSupply(
        printer, kNamePrintRibbon, PrintRibbonType != 0,
        {{&kNamePrintRibbonType, GetRibbonTypeName()},
         {&kNameRibbonRemaining, number(RibbonRemaining)},
         {&kNameRibbonSerialNumber, RibbonSerialNumber},
         {&kNameRibbonLotCode, RibbonLotCode},
         {&kNameRibbonPartNumber, number(RibbonPartNumber)},
         {&kNameRibbonRegionCode, number(RibbonRegionCode)},
         {&kNameRetransferFilmPartNumber, number(RetransferFilmPartNumber)},
         {&kNameRetransferFilmPercentRemaining, number(RetransferFilmPercentRemaining)},
         {&kNameRetransferFilmSerialNumber, RetransferFilmSerialNumber},
         {&kNameRetransferFilmLotCode, RetransferFilmLotCode},
         {&kNameRetransferHeaterPercentReady, number(RetransferHeaterPercentReady)}},
        {&kNamePrintRibbonType, &kNameRibbonRemaining, &kNameRibbonSerialNumber, &kNameRibbonLotCode,
         &kNameRibbonPartNumber, &kNameRibbonRegionCode, &kNameRetransferFilmPartNumber, &kNameRetransferFilmSupplyCode,
         &kNameRetransferFilmPercentRemaining, &kNameRetransferFilmSerialNumber, &kNameRetransferFilmLotCode});
    AppendGroup(PrinterElement, kSectionPrinter, printer);

    std::vector<Value> embosser;
    // The indent ribbon's type is written as a bare number, the topper's as a colour word.
    // EmbossModule plays no part here; the two ribbon types alone decide what counts as installed.
    AddSupply(embosser, kNameIndentRibbon, IndentRibbonType != 0,
              {{&kNameIndentRibbonType, number(IndentRibbonType)},
               {&kNameIndentRibbonRemaining, number(IndentRibbonRemaining)}},
              {&kNameIndentRibbonType, &kNameIndentRibbonRemaining});
    AddSupply(embosser, kNameTopperRibbon, TopperRibbonType != 0,
              {{&kNameTopperRibbonType, GetRibbonColorName()},
               {&kNameTopperRibbonRemaining, number(TopperRibbonRemaining)},
               {&kNameTopperRibbonSerialNumber, TopperRibbonSerialNumber},
               {&kNameTopperRibbonLotCode, TopperRibbonLotCode},
               {&kNameTopperRibbonPartNumber, number(TopperRibbonPartNumber)}},
              {&kNameTopperRibbonType, &kNameTopperRibbonRemaining, &kNameTopperRibbonSerialNumber,
               &kNameTopperRibbonLotCode, &kNameTopperRibbonPartNumber});
    AppendGroup(EmbosserElement, kSectionEmbosser, embosser);

    // The two laminates are judged separately, so L1 can be Installed while L2 is None within the
    // same group.
    std::vector<Value> laminator;
    AddSupply(laminator, kNameL1Laminate, L1LaminateType != 0,
              {{&kNameL1LaminateType, number(L1LaminateType)},
               {&kNameL1LaminateRemaining, number(L1LaminateRemaining)},
               {&kNameL1LaminateSerialNumber, L1LaminateSerialNumber},
               {&kNameL1LaminateLotCode, L1LaminateLotCode},
               {&kNameL1LaminatePartNumber, number(L1LaminatePartNumber)}},
              {&kNameL1LaminateType, &kNameL1LaminateRemaining, &kNameL1LaminateSerialNumber, &kNameL1LaminateLotCode,
               &kNameL1LaminatePartNumber});
    AddSupply(laminator, kNameL2Laminate, L2LaminateType != 0,
              {{&kNameL2LaminateType, number(L2LaminateType)},
               {&kNameL2LaminateRemaining, number(L2LaminateRemaining)},
               {&kNameL2LaminateSerialNumber, L2LaminateSerialNumber},
               {&kNameL2LaminateLotCode, L2LaminateLotCode},
               {&kNameL2LaminatePartNumber, number(L2LaminatePartNumber)}},
              {&kNameL2LaminateType, &kNameL2LaminateRemaining, &kNameL2LaminateSerialNumber, &kNameL2LaminateLotCode,
               &kNameL2LaminatePartNumber});
    AppendGroup(LaminatorElement, kSectionLaminator, laminator);

    // The impresser's presence element carries the group's own name.
    std::vector<Value> impresser;
    // Presence follows the module's own field and not the foil type, so an impresser with foil
    // type 0 is still Installed and shows the type as 0.
    AddSupply(impresser, kNameTactileImpresser, TactileImpresser != 0,
              {{&kNameTactileImpresserFoilType, number(TactileImpresserFoilType)},
               {&kNameTactileImpresserFoilRemaining, number(TactileImpresserFoilRemaining)},
               {&kNameTactileImpresserSerialNumber, TactileImpresserSerialNumber},
               {&kNameTactileImpresserLotCode, TactileImpresserLotCode},
               {&kNameTactileImpresserPartNumber, number(TactileImpresserPartNumber)}},
              {&kNameTactileImpresserFoilType, &kNameTactileImpresserFoilRemaining, &kNameTactileImpresserSerialNumber,
               &kNameTactileImpresserLotCode, &kNameTactileImpresserPartNumber});
    AppendGroup(TactileImpresserElement, kNameTactileImpresser, impresser);
  });
  // As members these elements would outlive the COM guard of this call, so they are released while
  // it is still in force.
  PrinterElement.Release();
  EmbosserElement.Release();
  LaminatorElement.Release();
  TactileImpresserElement.Release();
  return text;
}
