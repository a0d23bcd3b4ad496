// The card counts page: the printer's card counters (picked, completed, rejected, lost; current
// and total), the picked counts per input hopper and the cards since the last cleaning. A hidden
// control of the dialog asks the printer; "Ask Printer for Update" clicks it. "Clean Printer"
// opens the cleaning page of the printer's web dashboard.
#pragma once

#include <string>
#include <vector>

#include "common/status/CounterStatus.h"
#include "ui/DocPropertyPage.h"

inline constexpr WORD kCardCountsTemplate = 138;
inline constexpr WORD kCardCountsTitle = 136;

inline constexpr int kCountsQueryControl = 1124;
inline constexpr int kCountsHopperSelector = 1184;
inline constexpr int kCountsCleanButton = 1261;
inline constexpr int kCountsIcon = 1175;
inline constexpr int kCountsPickedCurrent = 1126;
inline constexpr int kCountsPickedTotal = 1132;
inline constexpr int kCountsCompletedCurrent = 1127;
inline constexpr int kCountsCompletedTotal = 1133;
inline constexpr int kCountsRejectedCurrent = 1128;
inline constexpr int kCountsRejectedTotal = 1134;
inline constexpr int kCountsLostCurrent = 1131;
inline constexpr int kCountsLostTotal = 1137;
inline constexpr int kCountsSinceCleaning = 1247;
inline constexpr int kCountsSelectorLabel = 1284;

// One entry of the hopper selector: its string and the counters it shows (0 all hoppers, 1 to 6
// input hopper n, 7 the exception slot, 8 the rear slot).
struct HopperSelectorEntry {
  UINT stringId;
  int slot;
};
// The entries for the printer's input hopper type; none for a type without a selector.
std::vector<HopperSelectorEntry> HopperSelectorEntries(int inputHopperType, bool rearInput);

class CHopperSelector;

class CCounterQueryControl : public CUiPushButton {
 public:
  CCounterQueryControl(HANDLE printer, std::u16string printerName, int enhancedPrinter);
  HRESULT OnInitDialog(HWND dialog) override;
  HRESULT OnClicked(HWND dialog) override { return Refresh(dialog); }

  HRESULT Refresh(HWND dialog);
  // Asks the printer; false (the record's status 1, traced) when the query failed.
  bool QueryCounters();
  void ShowUnavailable(HWND dialog);
  void ShowCounters(HWND dialog);
  HRESULT UpdateLastUpdateText(HWND dialog);
  void FillHopperSelector(HWND dialog);
  // Writes the picked counters of the selector's entry.
  void ShowPicked(HWND dialog, int entry);

  void SetSelector(CHopperSelector* selector) { _selector = selector; }
  const CCounterStatus& Record() const { return _record; }
  int DisplayStatus() const { return _displayStatus; }

 private:
  CCounterStatus _record;
  HANDLE _printer;
  std::u16string _printerName;
  CHopperSelector* _selector = nullptr;
  int _selectorType = 0;
  std::vector<HopperSelectorEntry> _entries;
  int _displayStatus = 0;
  int _enhancedPrinter;
};

class CHopperSelector : public CUiComboBox {
 public:
  explicit CHopperSelector(CCounterQueryControl* query)
      : CUiComboBox("MultiHopperComboBox", kCountsHopperSelector), _query(query) {}
  HRESULT OnSetActive(HWND) override { return S_OK; }
  HRESULT OnInitDialog(HWND) override { return S_OK; }
  HRESULT OnSelChange(HWND dialog) override;

 private:
  CCounterQueryControl* _query;
};

class CCardCountsPropertyPage : public CDocPropertyPage {
 public:
  CCardCountsPropertyPage(HANDLE printer, std::u16string printerName, int enhancedPrinter);
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
};
