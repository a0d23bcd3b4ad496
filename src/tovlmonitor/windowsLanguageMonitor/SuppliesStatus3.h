// The "PrinterSupplies3" document: every supply of every module, grouped by module (Printer,
// Embosser, Laminator, TactileImpresser). Each supply opens with a presence element, "Installed"
// or "None"; an absent supply's other elements follow with empty text.
#pragma once

#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "common/status/PrinterInfoNames.h"
#include "common/status/SuppliesStatus.h"

class CSuppliesStatus3 : public CSuppliesStatus {
 public:
  explicit CSuppliesStatus3(CComBSTR recordName = kRecordPrinterSupplies3);

  // The document text; null when it could not be built. With the save flag a copy goes to
  // "PrinterSupplies3.xml" in the debug folder; a copy that cannot be saved is only traced.
  CComBSTR WriteVersionXml() override;

 private:
  // One value of a supply: a number, or a text.
  struct Value {
    const CComBSTR* name;
    std::u16string text;
  };

  // Appends a group element to the root: "\n" in the root, the group, then inside it each value
  // after "\n\t", and "\n" as its last child.
  void AppendGroup(CComPtr<IXMLDOMElement>& group, const CComBSTR& name, const std::vector<Value>& values);
  // The presence element of a supply and its values, or the empty form of the values.
  void AddSupply(std::vector<Value>& values, const CComBSTR& presence, bool installed,
                 const std::vector<Value>& installedForm, const std::vector<const CComBSTR*>& noneForm);

  CComPtr<IXMLDOMElement> PrinterElement;
  CComPtr<IXMLDOMElement> EmbosserElement;
  CComPtr<IXMLDOMElement> LaminatorElement;
  CComPtr<IXMLDOMElement> TactileImpresserElement;
};
