// The print-area page of retransfer printers: where each side is printed (the front may leave out
// the smart card's area, the back a magnetic stripe's) and the additional retransfer passes.
#pragma once

#include "ui/PrintAreaPageControls.h"

class CRetransferPrintAreaPage : public CDocumentSettingsPage {
 public:
  CRetransferPrintAreaPage();
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
  HRESULT RestoreDefaults() override;

 private:
  CHookedCheckBox* _backPasses = nullptr;
};
