/*
 * Writes the colour mode as an XML document and reads it back, using the same element name both
 * ways; the inherited WriteDocument and ReadDocument run the callbacks given here.
 */
#include "common/status/PrinterInfo3.h"

#include "common/status/PrinterInfoNames.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "trace/Trace.h"

CPrinterInfo3::CPrinterInfo3() : CPrinterInfo(kRecordPrinterInfo3) {}

CComBSTR CPrinterInfo3::WriteXml() {
  CoInitializeGuard com;
  return WriteDocument({u"Printer options3 xml file.", kRecordPrinterInfo3, u"\\PrinterInfo3.xml"},
                       [this] { THROW_IF_FAILED(AppendTextElement(kNamePrinterColorMode, PrinterColorMode)); });
}

void CPrinterInfo3::ReadXml(CComBSTR xml) {
  // The document written above carries no PrinterStatus: the member keeps its value.
  ReadDocument(xml, [this] {
    THROW_IF_FAILED(ReadStringElement(kNamePrinterColorMode, PrinterColorMode));
    TRACE_VERBOSE(u"PrinterColorMode: %s", PrinterColorMode.c_str());
  });
}

HRESULT CPrinterInfo3::ReadIntElement(CComBSTR name, int& value) {
  // The qualified name is needed: without it the method would call itself endlessly.
  const HRESULT hr = CPrinterInfo::ReadIntElement(std::move(name), value);
  // Other results, even successful ones, are not traced as a number read.
  if (hr == S_OK) TRACE_VERBOSE("read the number %d", value);
  return hr;
}

HRESULT CPrinterInfo3::ReadStringElement(CComBSTR name, std::u16string& value) {
  return CPrinterInfo::ReadStringElement(std::move(name), value);
}
