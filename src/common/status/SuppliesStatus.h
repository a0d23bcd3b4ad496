// The supplies view of a printer information record: the print ribbon, retransfer film, indent
// and topper ribbons, laminates and tactile impresser foil. Writes the SuppliesStatus document
// (numbers only, rooted at the record name, read back by ReadXml) and the PrinterSupplies
// document of version 1 (words for the user interface, always rooted at "PrinterSupplies").
// The record names in use are "PrinterSupplies", "PrinterSupplies2" and "PrinterSupplies3".
#pragma once

#include <string>

#include "common/status/PrinterInfo.h"

class CSuppliesStatus : public CPrinterInfo {
 public:
  explicit CSuppliesStatus(CComBSTR recordName);

  // The SuppliesStatus document; null when it could not be built.
  CComBSTR WriteXml() override;
  // Reads a SuppliesStatus document; a text that is not well-formed XML changes nothing.
  void ReadXml(CComBSTR xml) override;
  // The PrinterSupplies document of version 1; null when it could not be built. Replaced by the
  // writers of the later versions.
  virtual CComBSTR WriteVersionXml();

  // The name of PrintRibbonType from RibbonTypeTable, "Unknown" (and a warning) for a code it lacks.
  std::u16string GetRibbonTypeName();
  // The colour of TopperRibbonType; a code that is no colour gives GetSupplyStateName of it.
  std::u16string GetRibbonColorName();
  // GetSupplyStateName of IndentRibbonType, with "Generic" in place of "Unknown".
  std::u16string GetIndentRibbonTypeName();
};
