// The hopper status page: the user picks one of the printer's card hoppers and sees its type and
// state with an icon. Every activation, update and change of the chosen hopper asks the printer.
#pragma once

#include <memory>

#include "ui/HopperStatusPageData.h"
#include "ui/StatusPropertyPage.h"

inline constexpr WORD kHopperStatusTemplate = 340;
inline constexpr WORD kHopperStatusTitle = 1286;

inline constexpr int kHopperListLabel = 1284;
inline constexpr int kHopperList = 1287;
inline constexpr int kHopperTypeText = 1288;
inline constexpr int kHopperStateText = 1289;
inline constexpr int kHopperIcon = 1295;

class CHopperStatusPage : public CStatusPropertyPage {
 public:
  CHopperStatusPage(HANDLE printer, std::u16string printerName);
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
  HRESULT Refresh() override;
  HRESULT UpdateDisplay() override;

  const CHopperStatusPageData* Data() const { return _data.get(); }

 private:
  void FillHopperList();
  void ShowHopperControls(bool show);

  std::unique_ptr<CHopperStatusPageData> _data;
  bool _listNotFilled = true;
};
