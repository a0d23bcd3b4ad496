/*
 * Shows the class driver's property sheets and stores the devmode the user accepts.
 * PrinterProperties and PrintingPreferences read the stored devmode, and RunSheet edits a copy of
 * it in a SheetSession that the "Advanced" page, the plug-in and the sheet callbacks share. The
 * items are built first, then the plug-in may adjust them in CommonUIProp, and only then are the
 * pages added, since the page shows what the plug-in left visible. Changes from either side go
 * through SelectionChanged, which keeps the devmode and the combo boxes in step. Only OK hands the
 * copy back to the caller.
 */
#include <algorithm>
#include <mutex>

#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver.h"
#include "printdriver/DocumentProperties.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "ui/PropertySheet.h"
#include "ui/WinUser.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace printdriver {

namespace {

// The "Advanced" page's template in the class driver's resource module: rows of a label
// (kFirstLabel + row) and a combo box (kFirstCombo + row).
constexpr char16_t kResourceModule[] = u"vlq07ClassDriverUI.dll";
constexpr int kAdvancedTemplate = 1;
constexpr int kFirstLabel = 2000;
constexpr int kFirstCombo = 2100;
// Labels use ids 2000 to 2063 and combos 2100 to 2163. More than 100 rows would make the two
// ranges overlap, and the template has to hold a pair of controls for each row.
constexpr int kRows = 64;
constexpr LPCWSTR kSessionProperty = u"Vlq07ClassDriverSheet";

// One showing of a sheet: the devmode being edited, the option items over it, the parameter
// block the plug-in sees, and the "Advanced" page's rows.
struct SheetSession {
  SheetSession(const DriverDescription& d, PluginHost& p, std::vector<BYTE> devmode, DWORD m)
      : description(d), plugin(p), edited(std::move(devmode)), mode(m) {}

  // Both references are borrowed, so the description and the plug-in host have to outlive the
  // session.
  const DriverDescription& description;
  PluginHost& plugin;
  std::vector<BYTE> edited;
  DWORD mode;
  std::vector<std::size_t> featureOf;  // item -> feature
  // The items point into params, types, userData and names. None of these vectors may be resized
  // once BuildItems has filled them, or the plug-in would follow dangling pointers.
  std::vector<std::vector<OPTPARAM>> params;
  std::vector<OPTTYPE> types;
  std::vector<USERDATA> userData;
  std::vector<OPTITEM> items;
  std::vector<std::u16string> names;
  std::u16string printerName;
  OEMCUIPPARAM param{};
  // Null until the "Advanced" page is initialized and again once it is destroyed.
  HWND advanced = nullptr;
  std::vector<std::size_t> rows;  // row -> item
  HMODULE resources = nullptr;
};

// Builds one option item for each feature that is not a parameter, then the parameter block that
// exposes the items to the plug-in.
void BuildItems(SheetSession& s) {
  const DriverDescription& d = s.description;
  // Item and feature numbers differ as soon as a parameter is skipped. With features 0, 1 and 2
  // where 1 is a parameter, featureOf is {0, 2}, so item 1 stands for feature 2.
  for (std::size_t i = 0; i < d.features.size(); ++i)
    if (!d.features[i].parameter) s.featureOf.push_back(i);
  const std::size_t n = s.featureOf.size();
  // All vectors get their final size before the loop takes addresses of their elements.
  s.params.resize(n);
  s.types.assign(n, OPTTYPE{});
  s.userData.assign(n, USERDATA{});
  s.items.assign(n, OPTITEM{});
  s.names.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const DescriptionFeature& f = d.features[s.featureOf[k]];
    for (const DescriptionOption& o : f.options) {
      OPTPARAM p{};
      p.cbSize = sizeof p;
      // The text stays owned by the description; the cast is there because the structure's field
      // is not const.
      p.pData = const_cast<LPWSTR>(o.text.c_str());
      s.params[k].push_back(p);
    }
    s.names[k] = f.text;
    s.types[k].cbSize = sizeof(OPTTYPE);
    s.types[k].Count = static_cast<WORD>(s.params[k].size());
    // Taken only after the options are all added, since push_back may move the array.
    s.types[k].pOptParam = s.params[k].data();
    s.userData[k].dwSize = sizeof(USERDATA);
    // The plug-in is given the feature's index in the description, not the item's position.
    s.userData[k].dwItemID = s.featureOf[k];
    s.userData[k].pKeyWordName = const_cast<LPSTR>(f.keyword.c_str());
    s.items[k].cbSize = sizeof(OPTITEM);
    s.items[k].UserData = reinterpret_cast<ULONG_PTR>(&s.userData[k]);
    s.items[k].pName = s.names[k].data();
    s.items[k].Sel = GetSelection(d, s.edited, s.featureOf[k]);
    s.items[k].pOptType = &s.types[k];
  }
  s.printerName = s.plugin.Printer();
  s.param.cbSize = sizeof(OEMCUIPPARAM);
  // Serves as the session's identity: the update handler in RunSheet rejects calls that carry
  // another pointer.
  s.param.poemuiobj = &s;
  s.param.hPrinter = s.plugin.PrinterHandle();
  s.param.pPrinterName = s.printerName.data();
  // Points into the edited copy itself, so the plug-in looks at the devmode being edited and not
  // at a snapshot.
  s.param.pPublicDM = reinterpret_cast<PDEVMODEW>(s.edited.data());
  s.param.pOEMDM = PluginPart(s.description, s.edited);
  s.param.dwFlags = 0;
  s.param.pDrvOptItems = s.items.empty() ? nullptr : s.items.data();
  s.param.cDrvOptItems = static_cast<DWORD>(s.items.size());
}

// Null when the dialog has no session attached, as before WM_INITDIALOG; callers have to check.
SheetSession* SessionOf(HWND dialog) { return static_cast<SheetSession*>(GetPropW(dialog, kSessionProperty)); }

// Decides both which rows appear and whether the page is added at all, so the two cannot disagree.
bool ShownOnAdvanced(const OPTITEM& item) {
  return !(item.Flags & OPTIF_HIDE) && item.pOptType && item.pOptType->Count != 0;
}

// Shows every item that is not hidden and has options, in the description's order.
void FillAdvanced(SheetSession& s, HWND dialog) {
  // Rows are numbered without gaps, so a hidden item shifts the later ones up. If item 1 of three
  // is hidden, rows becomes {0, 2} and row 1 shows item 2.
  s.rows.clear();
  for (std::size_t k = 0; k < s.items.size(); ++k) {
    const OPTITEM& item = s.items[k];
    if (!ShownOnAdvanced(item)) continue;
    if (static_cast<int>(s.rows.size()) == kRows) {
      TRACE_WARNING("class driver: the Advanced page shows %d items; the others are left out", kRows);
      break;
    }
    const int row = static_cast<int>(s.rows.size());
    s.rows.push_back(k);
    SetDlgItemTextW(dialog, kFirstLabel + row, item.pName);
    SendDlgItemMessageW(dialog, kFirstCombo + row, CB_RESETCONTENT, 0, 0);
    for (WORD o = 0; o < item.pOptType->Count; ++o)
      SendDlgItemMessageW(dialog, kFirstCombo + row, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(item.pOptType->pOptParam[o].pData));
    SendDlgItemMessageW(dialog, kFirstCombo + row, CB_SETCURSEL, static_cast<WPARAM>(item.Sel), 0);
    ShowWindow(GetDlgItem(dialog, kFirstLabel + row), SW_SHOW);
    ShowWindow(GetDlgItem(dialog, kFirstCombo + row), SW_SHOW);
  }
  // The template's unused pairs are hidden; with 5 items shown, rows 5 to 63 disappear.
  for (int row = static_cast<int>(s.rows.size()); row < kRows; ++row) {
    ShowWindow(GetDlgItem(dialog, kFirstLabel + row), SW_HIDE);
    ShowWindow(GetDlgItem(dialog, kFirstCombo + row), SW_HIDE);
  }
}

// The item's selection shown on "Advanced" (when it is there) and held in the edited devmode.
void SelectionChanged(SheetSession& s, std::size_t item) {
  // The devmode is written first, so the choice is kept even when there is no "Advanced" page to
  // update.
  SetSelection(s.description, s.edited, s.featureOf[item], s.items[item].Sel);
  if (!s.advanced) return;
  // An item that is hidden or beyond the last row is not in rows, and then no combo box changes.
  for (std::size_t row = 0; row < s.rows.size(); ++row)
    if (s.rows[row] == item)
      SendDlgItemMessageW(s.advanced, kFirstCombo + static_cast<int>(row), CB_SETCURSEL,
                          static_cast<WPARAM>(s.items[item].Sel), 0);
}

INT_PTR AdvancedProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // A property page gets its own PROPSHEETPAGEW in lParam, whose lParam field carries the
      // session DriverParty put there.
      auto* s = reinterpret_cast<SheetSession*>(reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
      SetPropW(dialog, kSessionProperty, s);
      s->advanced = dialog;
      FillAdvanced(*s, dialog);
      return TRUE;
    }
    case WM_COMMAND: {
      SheetSession* s = SessionOf(dialog);
      const int id = LOWORD(wParam);
      // Only selection changes of the page's own combos count; id 2103, for example, gives row 3.
      if (!s || HIWORD(wParam) != CBN_SELCHANGE || id < kFirstCombo || id >= kFirstCombo + kRows) return FALSE;
      const auto row = static_cast<std::size_t>(id - kFirstCombo);
      if (row >= s->rows.size()) return FALSE;
      OPTITEM& item = s->items[s->rows[row]];
      const auto chosen = static_cast<LONG>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
      // CB_GETCURSEL gives a negative value when nothing is selected, so the range is checked
      // before the option array is indexed.
      if (chosen < 0 || chosen >= item.pOptType->Count) return TRUE;
      // A disabled option is not taken: the combo goes back to the item's selection.
      if (item.pOptType->pOptParam[chosen].Flags & OPTPF_DISABLED) {
        SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(item.Sel), 0);
        return TRUE;
      }
      // Choosing the current option again neither flags the item nor marks the sheet as changed.
      if (chosen == item.Sel) return TRUE;
      item.Sel = chosen;
      item.Flags |= OPTIF_CHANGED;
      SelectionChanged(*s, s->rows[row]);
      // Tells the parent sheet that this page has unsaved changes.
      SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
      return TRUE;
    }
    case WM_NCDESTROY: {
      // The session can outlive the page, so its window handle is cleared here to keep
      // SelectionChanged from sending messages to a destroyed dialog.
      if (SheetSession* s = SessionOf(dialog)) s->advanced = nullptr;
      RemovePropW(dialog, kSessionProperty);
      return FALSE;
    }
  }
  return FALSE;
}

// The plug-in's party of the sheet: its pages come through its own property-sheet calls.
LONG PluginParty(PPROPSHEETUI_INFO info, LPARAM lParam) {
  auto* s = reinterpret_cast<SheetSession*>(info->lParamInit);
  if (!s || !s->plugin.Ui()) return -1;
  // The mode given to RunSheet picks the plug-in's document or device pages.
  const HRESULT hr = s->mode == OEMCUIP_DOCPROP ? s->plugin.Ui()->DocumentPropertySheets(info, lParam)
                                                : s->plugin.Ui()->DevicePropertySheets(info, lParam);
  if (FAILED(hr)) {
    TRACE_WARNING("class driver: the plug-in's property sheets (reason %u) gave 0x%08X", info->Reason,
                  static_cast<unsigned>(hr));
    // Only a failure at INIT rejects the party; for later reasons the failure is traced and the
    // sheet carries on.
    return info->Reason == PROPSHEETUI_REASON_INIT ? -1 : 1;
  }
  return 1;
}

// The class driver's own party: the "Advanced" page, then the plug-in's party.
LONG DriverParty(PPROPSHEETUI_INFO info, LPARAM lParam) {
  auto* s = reinterpret_cast<SheetSession*>(info->lParamInit);
  if (!s) return -1;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      // The page template lives in this module, so it stays loaded until the DESTROY reason
      // releases it.
      s->resources = LoadLibraryW(kResourceModule);
      if (!s->resources) {
        TRACE_ERROR("class driver: the module %s of its pages does not load",
                    win32::Utf16ToUtf8(kResourceModule).c_str());
        return -1;
      }
      PROPSHEETPAGEW page{};
      page.dwSize = sizeof page;
      page.dwFlags = PSP_USETITLE;
      page.hInstance = s->resources;
      page.pszTemplate = MAKEINTRESOURCEW(kAdvancedTemplate);
      page.pszTitle = MAKEINTRESOURCEW(100);
      page.pfnDlgProc = AdvancedProc;
      page.lParam = reinterpret_cast<LPARAM>(s);
      // "Advanced" shows the items the plug-in left; a sheet whose items it hid has no such page.
      const bool anyShown = std::any_of(s->items.begin(), s->items.end(), ShownOnAdvanced);
      // Failing to add "Advanced" ends the sheet, while a plug-in that adds no pages is only
      // traced below.
      if (anyShown &&
          !info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0))
        return -1;
      if (s->plugin.Ui() && !info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PFNPROPSHEETUIW,
                                                   reinterpret_cast<LPARAM>(&PluginParty), reinterpret_cast<LPARAM>(s)))
        TRACE_WARNING("class driver: the plug-in adds no pages");
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
      // The header borrows the session's string, which lives until RunSheet returns.
      if (header) header->pTitle = s->printerName.c_str();
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY:
      if (s->resources) FreeLibrary(s->resources);
      s->resources = nullptr;
      return 1;
    default: return 1;
  }
}

// Runs the sheet of the mode over `devmode`; true with the devmode changed as chosen when the sheet
// ended with OK. No lock is held while the plug-in or the sheet runs.
LONG RunSheet(HWND parent, PluginHost& plugin, const DriverDescription& description, std::vector<BYTE>& devmode,
              DWORD mode) {
  // The session works on its own copy of the devmode, so the caller's stays unchanged unless the
  // sheet ends with OK.
  SheetSession session(description, plugin, devmode, mode);
  BuildItems(session);
  if (plugin.Ui()) {
    // Has to run before the sheet is shown, because the plug-in may hide items or change
    // selections here. A failure is traced and the sheet still opens.
    const HRESULT hr = plugin.Ui()->CommonUIProp(mode, &session.param);
    if (FAILED(hr))
      TRACE_WARNING("class driver: the plug-in's CommonUIProp(%u) gave 0x%08X", mode, static_cast<unsigned>(hr));
  }
  // Called when the plug-in changes an item itself. The item has to lie in this session's array
  // and its selection has to name an existing option: with two options, 0 and 1 pass and 2 gives
  // E_INVALIDARG.
  plugin.DriverInterface().SetUpdateHandler([&session](PVOID ui, OPTITEM* item, DWORD, DWORD) -> HRESULT {
    if (ui != &session) return E_INVALIDARG;
    if (item < session.items.data() || item >= session.items.data() + session.items.size()) return E_INVALIDARG;
    const auto index = static_cast<std::size_t>(item - session.items.data());
    const DescriptionFeature& f = session.description.features[session.featureOf[index]];
    if (item->Sel < 0 || static_cast<std::size_t>(item->Sel) >= f.options.size()) return E_INVALIDARG;
    SelectionChanged(session, index);
    return S_OK;
  });
  DWORD result = CPSUI_CANCEL;
  const LONG shown = CommonPropertySheetUIW(parent, &DriverParty, reinterpret_cast<LPARAM>(&session), &result);
  // The handler captures the session by reference, so it is removed before any return destroys the
  // session.
  plugin.DriverInterface().SetUpdateHandler(nullptr);
  if (shown < 0) {
    SetLastError(ERROR_CANCELLED);
    return -1;
  }
  if (result != static_cast<DWORD>(CPSUI_OK)) return IDCANCEL;
  // Writes every item once more, which also picks up selections the plug-in changed without
  // calling the update handler.
  for (std::size_t k = 0; k < session.items.size(); ++k) SelectionChanged(session, k);
  devmode = std::move(session.edited);
  return IDOK;
}

}  // namespace

LONG ShowDocumentSheet(HWND parent, PluginHost& plugin, const DriverDescription& description,
                       std::vector<BYTE>& devmode) {
  return RunSheet(parent, plugin, description, devmode, OEMCUIP_DOCPROP);
}

LONG ShowDeviceSheet(HWND parent, PluginHost& plugin, const DriverDescription& description,
                     std::vector<BYTE>& devmode) {
  return RunSheet(parent, plugin, description, devmode, OEMCUIP_PRNPROP);
}

}  // namespace printdriver

namespace {

// The sheet of the mode over the printer's (device) or the user's (document) devmode; OK stores
// it at level 8 or 9.
BOOL EditStoredDevMode(HWND hWnd, HANDLE hPrinter, bool document) {
  DWORD needed = 0;
  // The first call has no buffer and only asks for the size; zero means the printer cannot be
  // read.
  GetPrinterW(hPrinter, 2, nullptr, 0, &needed);
  if (needed == 0) return FALSE;
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(hPrinter, 2, buffer.data(), needed, &needed)) return FALSE;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  const std::u16string printer = info->pPrinterName ? info->pPrinterName : u"";
  std::shared_ptr<const printdriver::DriverDescription> description;
  std::string error;
  if (DWORD e = printdriver::QueueDescription(printer, description, error)) {
    SetLastError(e);
    return FALSE;
  }
  // Without a description there is nothing to build a sheet from, so this is an error here, unlike
  // for the events, which succeed.
  if (!description) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  printdriver::PluginHost plugin(printer, description.get());
  std::vector<BYTE> devmode =
      printdriver::ValidDevMode(*description, plugin, printdriver::StoredDevMode(printer, document));
  const LONG answer = document ? printdriver::ShowDocumentSheet(hWnd, plugin, *description, devmode)
                               : printdriver::ShowDeviceSheet(hWnd, plugin, *description, devmode);
  if (answer < 0) return FALSE;
  // Cancel is a normal end: the call succeeds and nothing is stored.
  if (answer != IDOK) return TRUE;
  // Levels 8 and 9 both consist of a single devmode pointer, so one structure serves for the
  // printer's and the user's settings.
  PRINTER_INFO_8W stored{reinterpret_cast<PDEVMODEW>(devmode.data())};
  return SetPrinterW(hPrinter, document ? 9 : 8, reinterpret_cast<LPBYTE>(&stored), 0);
}

}  // namespace

BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter) { return EditStoredDevMode(hWnd, hPrinter, false); }

BOOL PrintingPreferences(HWND hWnd, HANDLE hPrinter) { return EditStoredDevMode(hWnd, hPrinter, true); }
