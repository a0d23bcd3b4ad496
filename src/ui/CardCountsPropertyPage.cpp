/*
 * Asks the printer for its card counters and shows them, with the picked counts split by hopper
 * where the hopper type allows it. A hidden query control does the work: a click runs Refresh,
 * which fills one record, chooses a display status from it and then either writes the counters or
 * blanks them. The hopper selector reads the same record through a pointer to that control, so
 * changing the hopper does not ask the printer again. The query control must therefore be
 * registered before the selector.
 */
#include "ui/CardCountsPropertyPage.h"

#include "common/BidiPrinterInfo.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "ui/StatusPropertyPage.h"
#include "ui/SuppliesPage.h"
#include "win32/Format.h"

namespace {

constexpr HRESULT kNoItem = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
constexpr int kCountsPicture = 165;
// This value can also arrive as the status in the printer's record, and Refresh treats both
// sources alike. The connection status below is set by Refresh for network names.
constexpr int kStatusPooled = 9;
constexpr int kStatusConnection = 10;

std::u16string Number(int value) { return win32::FormatWide(u"%d", value); }

class CCleaningCardButton : public CUiPushButton {
 public:
  explicit CCleaningCardButton(std::u16string printerName)
      : CUiPushButton("CleaningCardButton", kCountsCleanButton), _printerName(std::move(printerName)) {}
  HRESULT OnClicked(HWND) override {
    OpenPrinterDashboardPage(_printerName, u"/printerdashboard/cleaning");
    TRACE_INFO("clean printer: done");
    return S_OK;
  }

 private:
  std::u16string _printerName;
};

}  // namespace

// A position in the selector is not a slot number. For type 6 the entry at position 1 is hopper 4,
// so readers must go through the entry's slot field.
std::vector<HopperSelectorEntry> HopperSelectorEntries(int type, bool rearInput) {
  std::vector<HopperSelectorEntry> entries;
  // Adds hoppers first to last, both included. Their string ids run in step with the slots: hopper
  // 4 uses 309 + 4 = 313.
  const auto inputs = [&](int first, int last) {
    for (int n = first; n <= last; ++n) entries.push_back({static_cast<UINT>(309 + n), n});
  };
  switch (type) {
    case 2:
      entries = {{309, 0}, {310, 1}, {316, 7}};
      // The rear slot's string lies outside the 309 to 316 run, so its id is given directly. It
      // comes last and only when a rear input was detected.
      if (rearInput) entries.push_back({108, 8});
      break;
    case 3:
      entries = {{309, 0}};
      inputs(1, 6);
      break;
    case 4:
      entries = {{309, 0}};
      inputs(1, 6);
      entries.push_back({316, 7});
      if (rearInput) entries.push_back({108, 8});
      break;
    case 6:
      // Each entry shows what it names: hoppers 4 to 6 and the exception slot.
      entries = {{309, 0}};
      inputs(4, 6);
      entries.push_back({316, 7});
      break;
    // Other types, such as 0, 1 and 5, give an empty list, which makes FillHopperSelector hide the
    // selector and its label.
    default: break;
  }
  return entries;
}

CCounterQueryControl::CCounterQueryControl(HANDLE printer, std::u16string printerName, int enhancedPrinter)
    : CUiPushButton("InitDialogHelper", kCountsQueryControl),
      _printer(printer),
      _printerName(std::move(printerName)),
      _enhancedPrinter(enhancedPrinter) {}

HRESULT CCounterQueryControl::OnInitDialog(HWND dialog) {
  ShowDialogIcon(dialog, kCountsIcon, kCountsPicture);
  return S_OK;
}

// Also false when the name could not be allocated or the printer is not bidirectional. In those
// two cases nothing is traced and the record keeps its earlier values.
bool CCounterQueryControl::QueryCounters() {
  // IsBidiPrinter takes the copy and frees it.
  BSTR name = SysAllocStringLen(_printerName.data(), static_cast<UINT>(_printerName.size()));
  // Allocation is tested first, so a null name is never passed on. After the call the name belongs
  // to IsBidiPrinter and must not be used or freed here.
  if (!name || !IsBidiPrinter(name)) return false;
  const HRESULT hr = BidiGetCounterStatus(_printerName, u"\\Printer.CounterStatusUI:Read", _record);
  if (SUCCEEDED(hr)) return true;
  TRACE_ERROR("card counts: the query failed: 0x%08X", static_cast<unsigned>(hr));
  _record.PrinterStatus = 1;
  return false;
}

HRESULT CCounterQueryControl::Refresh(HWND dialog) {
  CWaitCursor wait;
  HRESULT result = S_FALSE;
  // Without a printer handle or an answer the dialog keeps whatever it showed before, and the
  // caller gets S_FALSE, which still counts as success for SUCCEEDED.
  if (!_printer || !QueryCounters()) return result;
  // The pool test comes first, so a pooled printer counts as pooled even when its name is a
  // network name.
  if (IsPrinterPooled(_printer)) {
    _displayStatus = kStatusPooled;
    ShowUnavailable(dialog);
  } else if (IsUncPrinterName(_printerName)) {
    // Replaces the status the printer reported. A network printer whose record says 1 therefore
    // still shows its counters, while a local one with 1 shows none.
    _displayStatus = kStatusConnection;
    ShowCounters(dialog);
  } else {
    _displayStatus = _record.PrinterStatus;
    if (_displayStatus == kStatusPooled || _displayStatus == 0 || _displayStatus == 1)
      ShowUnavailable(dialog);
    else
      ShowCounters(dialog);
  }
  // Must follow the branches above: ShowUnavailable blanks the update text and enables the Update
  // button, and this call then sets the final text and disables the button for a pooled printer.
  result = UpdateLastUpdateText(dialog);
  // Skipped when the dialog has no Update button, so the cleaning button then keeps the state it
  // had.
  if (SUCCEEDED(result)) EnableWindow(GetDlgItem(dialog, kCountsCleanButton), _enhancedPrinter == 1);
  return result;
}

void CCounterQueryControl::ShowUnavailable(HWND dialog) {
  for (int item :
       {kCountsPickedCurrent, kCountsPickedTotal, kCountsCompletedCurrent, kCountsCompletedTotal,
        kCountsRejectedCurrent, kCountsRejectedTotal, kCountsLostCurrent, kCountsLostTotal, kCountsSinceCleaning})
    SetDlgItemTextW(dialog, item, u" ");
  // The selector is hidden but not emptied. When the printer is available again with the same
  // hopper type, ShowCounters brings it back with the user's choice intact.
  ShowWindow(GetDlgItem(dialog, kCountsHopperSelector), SW_HIDE);
  ShowWindow(GetDlgItem(dialog, kCountsSelectorLabel), SW_HIDE);
  EnableWindow(GetDlgItem(dialog, kUpdateButtonId), TRUE);
  EnableWindow(GetDlgItem(dialog, kCountsCleanButton), _enhancedPrinter == 1);
  SetDlgItemTextW(dialog, kLastUpdateTextId, u" ");
}

void CCounterQueryControl::FillHopperSelector(HWND dialog) {
  HWND selector = GetDlgItem(dialog, kCountsHopperSelector);
  HWND label = GetDlgItem(dialog, kCountsSelectorLabel);
  // Remembered so that ShowCounters can tell whether the filled list still fits the hopper type of
  // a newer record.
  _selectorType = _record.InputHopperType;
  // Stays 0, meaning no rear input, when the settings hold no value for this printer.
  int rear = 0;
  ReadIniInt(GetPrinterSettingsFilePath(), _printerName, u"RearInputDetected", rear);
  // The entries are kept in the same order as the strings added below, because ShowPicked uses the
  // list position as an index into them.
  _entries = HopperSelectorEntries(_selectorType, rear == 1);
  ShowWindow(selector, _entries.empty() ? SW_HIDE : SW_SHOW);
  ShowWindow(label, _entries.empty() ? SW_HIDE : SW_SHOW);
  SendMessageW(selector, CB_RESETCONTENT, 0, 0);
  for (const HopperSelectorEntry& entry : _entries) {
    const std::u16string text = LoadPageString(entry.stringId);
    SendMessageW(selector, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Selects the entry for all hoppers. Setting the selection by message sends no change
  // notification, so the caller has to write the matching picked counts itself, as ShowCounters
  // does.
  if (!_entries.empty()) SendMessageW(selector, CB_SETCURSEL, 0, 0);
}

// Turns a list position into a slot and writes that slot's two counts. For type 6, position 2 is
// slot 5 and shows hopper 5. A position outside the entries, including the -1 of an empty
// selection, shows 0 and 0.
void CCounterQueryControl::ShowPicked(HWND dialog, int entry) {
  const CCounterStatus& r = _record;
  const int slot = entry >= 0 && static_cast<std::size_t>(entry) < _entries.size() ? _entries[entry].slot : -1;
  // Indexed by slot, so the order is fixed: all hoppers at 0, hoppers 1 to 6, the exception slot
  // at 7 and the rear slot at 8.
  const std::pair<int, int> counters[] = {
      {r.CurrentPicked, r.TotalPicked},
      {r.CurrentPickedInputHopper1, r.TotalPickedInputHopper1},
      {r.CurrentPickedInputHopper2, r.TotalPickedInputHopper2},
      {r.CurrentPickedInputHopper3, r.TotalPickedInputHopper3},
      {r.CurrentPickedInputHopper4, r.TotalPickedInputHopper4},
      {r.CurrentPickedInputHopper5, r.TotalPickedInputHopper5},
      {r.CurrentPickedInputHopper6, r.TotalPickedInputHopper6},
      {r.CurrentPickedExceptionSlot, r.TotalPickedExceptionSlot},
      {r.CurrentPickedRearSlot, r.TotalPickedRearSlot},
  };
  const auto [current, total] = slot >= 0 && slot <= 8 ? counters[slot] : std::pair<int, int>{0, 0};
  SetDlgItemTextW(dialog, kCountsPickedCurrent, Number(current).c_str());
  SetDlgItemTextW(dialog, kCountsPickedTotal, Number(total).c_str());
}

void CCounterQueryControl::ShowCounters(HWND dialog) {
  HWND selector = GetDlgItem(dialog, kCountsHopperSelector);
  const LRESULT held = SendMessageW(selector, CB_GETCOUNT, 0, 0);
  // Keeps the user's hopper across updates as long as the type is unchanged. A type without a
  // selector has no items, so it takes the other branch each time and shows the overall picked
  // counts.
  if (held > 0 && _record.InputHopperType == _selectorType) {
    ShowWindow(selector, SW_SHOW);
    ShowWindow(GetDlgItem(dialog, kCountsSelectorLabel), SW_SHOW);
    ShowPicked(dialog, static_cast<int>(SendMessageW(selector, CB_GETCURSEL, 0, 0)));
  } else {
    FillHopperSelector(dialog);
    SetDlgItemTextW(dialog, kCountsPickedCurrent, Number(_record.CurrentPicked).c_str());
    SetDlgItemTextW(dialog, kCountsPickedTotal, Number(_record.TotalPicked).c_str());
  }
  const CCounterStatus& r = _record;
  const std::pair<int, int> fields[] = {
      {kCountsCompletedCurrent, r.CurrentCompleted},
      {kCountsCompletedTotal, r.TotalCompleted},
      {kCountsRejectedCurrent, r.CurrentRejected},
      {kCountsRejectedTotal, r.TotalRejected},
      {kCountsLostCurrent, r.CurrentLost},
      {kCountsLostTotal, r.TotalLost},
      {kCountsSinceCleaning, r.CardsPickedSinceCleaningCard},
  };
  for (auto [item, value] : fields) SetDlgItemTextW(dialog, item, Number(value).c_str());
}

HRESULT CCounterQueryControl::UpdateLastUpdateText(HWND dialog) {
  HWND update = GetDlgItem(dialog, kUpdateButtonId);
  if (!update) return kNoItem;
  // Only a pooled or unavailable printer has a reason to show. Status 10, the network connection,
  // gives 0 and so counts as a successful update.
  const UINT reason = _displayStatus == kStatusPooled ? kStringPrinterPooling
                      : _displayStatus == 1           ? kStringPrinterUnavailable
                                                      : 0;
  const HRESULT hr = SetLastUpdateText(dialog, reason == 0, reason ? LoadPageString(reason) : std::u16string());
  // Asking again is blocked for a pooled printer but stays possible for an unavailable one.
  EnableWindow(update, _displayStatus != kStatusPooled);
  return hr;
}

HRESULT CHopperSelector::OnSelChange(HWND dialog) {
  // Uses the record of the last query, so the counts shown are as old as the last update.
  _query->ShowPicked(dialog, static_cast<int>(SendDlgItemMessageW(dialog, kCountsHopperSelector, CB_GETCURSEL, 0, 0)));
  return S_OK;
}

CCardCountsPropertyPage::CCardCountsPropertyPage(HANDLE printer, std::u16string printerName, int enhancedPrinter) {
  Register(kUpdateButtonId,
           [] { return new CTriggerUpdateButton("AskForPrinterUpdate", kUpdateButtonId, kCountsQueryControl); });
  Register(kCountsCleanButton, [&] { return new CCleaningCardButton(printerName); });
  Register(kCountsQueryControl, [&] { return new CCounterQueryControl(printer, printerName, enhancedPrinter); });
  // The lookup relies on the registration just above. The pointer is passed to the selector and
  // used again below, so this order cannot be changed.
  auto* query = static_cast<CCounterQueryControl*>(Control(kCountsQueryControl));
  Register(kCountsHopperSelector, [query] { return new CHopperSelector(query); });
  query->SetSelector(static_cast<CHopperSelector*>(Control(kCountsHopperSelector)));
}

HRESULT CCardCountsPropertyPage::GetTemplate(WORD* templateId, WORD* titleId) {
  // Both places are checked before either is written, so a failed call leaves the caller's values
  // untouched.
  if (!templateId || !titleId) {
    TRACE_ERROR("card counts page: no place for the template");
    return E_POINTER;
  }
  *templateId = kCardCountsTemplate;
  *titleId = kCardCountsTitle;
  return S_OK;
}
