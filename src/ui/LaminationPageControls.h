// The lamination page: debowing and each laminator station's lamination; a printer without
// station 2 shows "Not installed" for it.
#pragma once

#include "ui/PrintAreaPageControls.h"

class CLaminationPage : public CDocPropertyPage {
 public:
  // station2: the printer reports laminator station 2 (or the queue is pooled).
  explicit CLaminationPage(bool station2);
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
};
