// Property sheet pages, the sheet and the common property sheet of the class driver.
#include "ui/PropertySheet.h"

#include <map>
#include <memory>
#include <mutex>

#include "resources/Resources.h"
#include "trace/Trace.h"
#include "ui/Frontend.h"
#include "ui/Window.h"

// A page handle: the description as given (texts copied) and the template it was checked against.
struct _PSP {
  // Its text pointers are redirected to the strings below, so a _PSP stays at one heap address and
  // must not be copied or moved.
  PROPSHEETPAGEW page{};
  std::u16string templateText, titleText;
  resources::DialogTemplate dialog;
  std::u16string title;
};

namespace ui {

namespace {

// A participant of a sheet. The address of info is its handle, so each Party is held by
// unique_ptr: growth of the vector moves the pointers and leaves the handles valid. A null
// function marks the root party or one that refused to join.
struct Party {
  PFNPROPSHEETUI function = nullptr;
  PROPSHEETUI_INFO info{};
};

// A page in its sheet. The party index tells whose function hears of the page's result, and dialog
// stays null until the page is first selected.
struct Page {
  HPROPSHEETPAGE page = nullptr;
  HWND dialog = nullptr;
  std::size_t party = 0;
  SheetPageCounts counts;
  bool changed = false;
};

// The state of one sheet, from CreateSheet to DestroySheet. Closing sets closed and result and
// destroys the dialogs but keeps the pages and parties, so the outcome can still be read and the
// parties told before the sheet is destroyed.
struct Sheet {
  HWND window = nullptr;
  std::vector<std::unique_ptr<Party>> parties;
  std::vector<Page> pages;
  // Index into pages, or -1 until the first selection.
  int current = -1;
  bool closed = false;
  LONG result = CPSUI_CANCEL;
  std::vector<std::pair<HANDLE, LRESULT>> setResults;
  std::u16string title;
};

struct Sheets {
  // Guards the two maps, not the contents of a Sheet. It is not recursive, so it must be released
  // before a party is called: a party may call SheetFunction, which takes it again.
  std::mutex lock;
  std::map<HWND, std::shared_ptr<Sheet>> byWindow;
  std::map<HANDLE, std::pair<HWND, std::size_t>> byParty;  // party handle: sheet and party index
};

Sheets& TheSheets() {
  static Sheets sheets;
  return sheets;
}

// Held per thread, so a runner set on one thread does not drive sheets opened on another.
thread_local SheetRunner t_runner;

// The shared pointer keeps the Sheet alive for its caller even if DestroySheet removes it from the
// map meanwhile.
std::shared_ptr<Sheet> FindSheet(HWND window) {
  Sheets& s = TheSheets();
  std::lock_guard guard(s.lock);
  auto it = s.byWindow.find(window);
  return it == s.byWindow.end() ? nullptr : it->second;
}

// The party's handle: its PROPSHEETUI_INFO's address, unique while the sheet lives.
HANDLE PartyHandle(const Party& party) { return const_cast<PROPSHEETUI_INFO*>(&party.info); }

LONG_PTR SheetFunction(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2);

// Registers a party without calling it; the caller sends INIT afterwards. The sheet's window must
// already be set, since byParty finds the sheet through it. Indexes follow the order of joining:
// the root gets 0, the first real party 1.
std::size_t AddParty(Sheet& sheet, PFNPROPSHEETUI function, LPARAM lParamInit) {
  auto party = std::make_unique<Party>();
  party->info.pfnComPropSheet = SheetFunction;
  party->function = function;
  party->info.cbSize = sizeof(PROPSHEETUI_INFO);
  party->info.Version = PROPSHEETUI_INFO_VERSION;
  party->info.lParamInit = lParamInit;
  sheet.parties.push_back(std::move(party));
  const std::size_t index = sheet.parties.size() - 1;
  Party& added = *sheet.parties[index];
  added.info.hComPropSheet = PartyHandle(added);
  Sheets& s = TheSheets();
  std::lock_guard guard(s.lock);
  s.byParty[PartyHandle(added)] = {sheet.window, index};
  return index;
}

LONG CallParty(Party& party, WORD reason, LPARAM lParam) {
  // A party without a function answers 1, which callers testing for <= 0 take as consent.
  if (!party.function) return 1;
  party.info.Reason = reason;
  return party.function(&party.info, lParam);
}

// A page that has no dialog yet answers 0, which counts as agreement, so pages never shown block
// neither a page change nor Apply.
LRESULT NotifyPage(const Sheet& sheet, const Page& page, UINT code, LPARAM lParam) {
  if (!page.dialog) return 0;
  PSHNOTIFY notify{};
  notify.hdr.hwndFrom = sheet.window;
  notify.hdr.idFrom = 0;
  notify.hdr.code = code;
  notify.lParam = lParam;
  return SendMessageW(page.dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
}

// Handles the messages by which a page's dialog, named in wParam, reports edits. Repeated
// PSM_CHANGED messages raise the count each time, but a single PSM_UNCHANGED clears the flag.
LRESULT SheetMessage(HWND window, UINT msg, WPARAM wParam, LPARAM) {
  auto sheet = FindSheet(window);
  if (!sheet || (msg != PSM_CHANGED && msg != PSM_UNCHANGED)) return 0;
  for (Page& page : sheet->pages) {
    if (page.dialog != reinterpret_cast<HWND>(wParam)) continue;
    if (msg == PSM_CHANGED) {
      ++page.counts.changed;
      page.changed = true;
    } else {
      ++page.counts.unchanged;
      page.changed = false;
    }
    NotifyStateChanged(window);
  }
  return 0;
}

// The sheet's function, called by the parties with the handle they were given.
LONG_PTR SheetFunction(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
  std::shared_ptr<Sheet> sheet;
  std::size_t partyIndex = 0;
  {
    Sheets& s = TheSheets();
    // The lock ends with this block, before the switch below calls into parties. The copied shared
    // pointer keeps the sheet alive from there on.
    std::lock_guard guard(s.lock);
    auto it = s.byParty.find(hComPropSheet);
    if (it != s.byParty.end()) {
      auto found = s.byWindow.find(it->second.first);
      if (found != s.byWindow.end()) sheet = found->second, partyIndex = it->second.second;
    }
  }
  if (!sheet) {
    TRACE_ERROR("common property sheet: function %u with an unknown sheet handle", function);
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (function) {
    case CPSFUNC_ADD_PROPSHEETPAGEW: {
      HPROPSHEETPAGE page = CreatePropertySheetPageW(reinterpret_cast<LPCPROPSHEETPAGEW>(lParam1));
      if (!page) {
        TRACE_ERROR("common property sheet: a page could not be made (%u); the sheet goes on without it",
                    GetLastError());
        return 0;
      }
      // The page goes last and belongs to the calling party; its dialog is built only when
      // SelectSheetPage first shows it.
      sheet->pages.push_back(Page{page, nullptr, partyIndex, {}, false});
      return reinterpret_cast<LONG_PTR>(page);
    }
    case CPSFUNC_ADD_HPROPSHEETPAGE: {
      auto page = reinterpret_cast<HPROPSHEETPAGE>(lParam1);
      if (!page) return 0;
      // The sheet takes over the page here: DestroySheet deletes it, so the giver must not destroy
      // it as well.
      sheet->pages.push_back(Page{page, nullptr, partyIndex, {}, false});
      return reinterpret_cast<LONG_PTR>(page);
    }
    case CPSFUNC_ADD_PFNPROPSHEETUIW: {
      auto fn = reinterpret_cast<PFNPROPSHEETUI>(lParam1);
      if (!fn) return 0;
      // The party is registered before INIT so that its own handle already works when it adds
      // pages from within that call.
      const std::size_t index = AddParty(*sheet, fn, lParam2);
      Party& party = *sheet->parties[index];
      if (CallParty(party, PROPSHEETUI_REASON_INIT, lParam2) <= 0) {
        TRACE_WARNING("common property sheet: a party refused to join");
        // The entry stays in the vector, because removing it would shift the indexes kept in pages
        // and byParty. Without a function, later calls to it do nothing.
        party.function = nullptr;
        return 0;
      }
      return reinterpret_cast<LONG_PTR>(PartyHandle(party));
    }
    case CPSFUNC_GET_PAGECOUNT: return static_cast<LONG_PTR>(sheet->pages.size());
    case CPSFUNC_SET_RESULT: {
      // Recorded before the search, so a result for a handle that matches no page is still listed
      // by SheetSetResults although the call returns 0.
      sheet->setResults.push_back({reinterpret_cast<HANDLE>(lParam1), static_cast<LRESULT>(lParam2)});
      for (const Page& page : sheet->pages) {
        if (reinterpret_cast<LPARAM>(page.page) != lParam1) continue;
        SETRESULT_INFO info{sizeof(SETRESULT_INFO), 0, reinterpret_cast<HANDLE>(lParam1),
                            static_cast<LRESULT>(lParam2)};
        // The result goes to the party that added the page, which need not be the one that
        // reported it.
        CallParty(*sheet->parties[page.party], PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&info));
        return 1;
      }
      return 0;
    }
    default:
      TRACE_WARNING("common property sheet: function %u is not supported", function);
      SetLastError(ERROR_NOT_SUPPORTED);
      return 0;
  }
}

// The first close decides the result; later calls change nothing. The window and the page handles
// are left for DestroySheet.
void CloseSheet(Sheet& sheet, LONG result) {
  if (sheet.closed) return;
  sheet.closed = true;
  sheet.result = result;
  for (Page& page : sheet.pages) {
    if (!page.dialog) continue;
    HWND dialog = page.dialog;
    // Cleared before the window goes, so code run by its destruction finds a page without a
    // dialog.
    page.dialog = nullptr;
    DestroyWindow(dialog);
  }
  NotifyStateChanged(sheet.window);
}

}  // namespace

// Makes an empty sheet whose root party has no function. The root exists to give the caller a
// handle with which it can add pages or parties itself through SheetFunction.
HWND CreateSheet(HWND owner, HANDLE* hComPropSheet, PFNCOMPROPSHEET* pfnComPropSheet) {
  auto window = AddWindow(WindowKind::Sheet, owner);
  window->sheetProc = SheetMessage;
  auto sheet = std::make_shared<Sheet>();
  sheet->window = window->handle;
  {
    Sheets& s = TheSheets();
    std::lock_guard guard(s.lock);
    // Entered before the root party is added, so a party handle never names a sheet that cannot be
    // found.
    s.byWindow[window->handle] = sheet;
  }
  const std::size_t root = AddParty(*sheet, nullptr, 0);
  if (hComPropSheet) *hComPropSheet = PartyHandle(*sheet->parties[root]);
  if (pfnComPropSheet) *pfnComPropSheet = SheetFunction;
  return window->handle;
}

// A sheet still open is cancelled first, with PSN_RESET to the pages that have dialogs; one
// already closed gets no second notification.
void DestroySheet(HWND window) {
  auto sheet = FindSheet(window);
  if (!sheet) return;
  if (!sheet->closed) {
    for (const Page& page : sheet->pages) NotifyPage(*sheet, page, PSN_RESET, 0);
    CloseSheet(*sheet, CPSUI_CANCEL);
  }
  // Pages are deleted only after their dialogs are gone, because WM_INITDIALOG gave each dialog a
  // pointer into its page.
  for (Page& page : sheet->pages) DestroyPropertySheetPage(page.page);
  sheet->pages.clear();
  {
    Sheets& s = TheSheets();
    std::lock_guard guard(s.lock);
    // From here on a call with one of these handles fails with ERROR_INVALID_HANDLE.
    for (const auto& party : sheet->parties) s.byParty.erase(PartyHandle(*party));
    s.byWindow.erase(window);
  }
  RemoveWindow(window);
}

int SheetPageCount(HWND window) {
  auto sheet = FindSheet(window);
  return sheet ? static_cast<int>(sheet->pages.size()) : 0;
}

// Null also for a valid index whose page has not been selected yet, and for every page once the
// sheet is closed.
HWND SheetPageDialog(HWND window, int index) {
  auto sheet = FindSheet(window);
  if (!sheet || index < 0 || static_cast<std::size_t>(index) >= sheet->pages.size()) return nullptr;
  return sheet->pages[static_cast<std::size_t>(index)].dialog;
}

std::u16string SheetPageTitle(HWND window, int index) {
  auto sheet = FindSheet(window);
  if (!sheet || index < 0 || static_cast<std::size_t>(index) >= sheet->pages.size()) return {};
  return sheet->pages[static_cast<std::size_t>(index)].page->title;
}

// The pointer leads into the page itself, so it is good only until DestroySheet.
const resources::DialogTemplate* SheetPageTemplate(HWND window, int index) {
  auto sheet = FindSheet(window);
  if (!sheet || index < 0 || static_cast<std::size_t>(index) >= sheet->pages.size()) return nullptr;
  return &sheet->pages[static_cast<std::size_t>(index)].page->dialog;
}

int SheetCurrentPage(HWND window) {
  auto sheet = FindSheet(window);
  return sheet ? sheet->current : -1;
}

// Leaves the current page, then builds the new one if needed and activates it. Selecting the
// current page again succeeds without any notification.
bool SelectSheetPage(HWND window, int index) {
  auto sheet = FindSheet(window);
  if (!sheet || sheet->closed || index < 0 || static_cast<std::size_t>(index) >= sheet->pages.size()) return false;
  if (sheet->current == index) return true;
  // A nonzero answer to PSN_KILLACTIVE keeps the current page, and the new one is not even built.
  if (sheet->current >= 0 &&
      NotifyPage(*sheet, sheet->pages[static_cast<std::size_t>(sheet->current)], PSN_KILLACTIVE, 0) != 0)
    return false;
  Page& page = sheet->pages[static_cast<std::size_t>(index)];
  // A dialog is built once and kept when its page is left. Going from page 0 to 1 and back sends
  // page 0 WM_INITDIALOG once but PSN_SETACTIVE twice.
  if (!page.dialog) {
    page.dialog = BuildDialog(page.page->dialog, window, page.page->page.pfnDlgProc);
    // lParam is the page's own copy of the description, not the structure its creator passed in.
    SendMessageW(page.dialog, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&page.page->page));
  }
  // Set before PSN_SETACTIVE, so a handler that asks for the current page gets the new one.
  sheet->current = index;
  NotifyPage(*sheet, page, PSN_SETACTIVE, 0);
  NotifyStateChanged(window);
  return true;
}

// Cancel cannot be refused. Ok and Apply need the consent of the current page and then of each
// page in turn; false means the sheet stays as it was, open or closed.
bool PressSheetButton(HWND window, SheetButton button) {
  auto sheet = FindSheet(window);
  if (!sheet || sheet->closed) return false;
  if (button == SheetButton::Cancel) {
    for (const Page& page : sheet->pages) NotifyPage(*sheet, page, PSN_RESET, 0);
    CloseSheet(*sheet, CPSUI_CANCEL);
    return true;
  }
  // Apply needs at least one changed page; Ok goes through without any.
  if (button == SheetButton::Apply && !SheetApplyEnabled(window)) return false;
  if (sheet->current >= 0 &&
      NotifyPage(*sheet, sheet->pages[static_cast<std::size_t>(sheet->current)], PSN_KILLACTIVE, 0) != 0)
    return false;
  const LPARAM closing = button == SheetButton::Ok ? TRUE : FALSE;
  // Pages apply in order and the first refusal stops the loop. If page 1 of three answers
  // PSNRET_INVALID, page 0 has already applied, page 1 is selected and page 2 hears nothing. The
  // changed flags stay set, so Apply remains enabled.
  for (std::size_t i = 0; i < sheet->pages.size(); ++i) {
    const LRESULT answer = NotifyPage(*sheet, sheet->pages[i], PSN_APPLY, closing);
    if (answer == PSNRET_INVALID || answer == PSNRET_INVALID_NOCHANGEPAGE) {
      TRACE_INFO("property sheet: page %zu refused to apply", i);
      if (answer == PSNRET_INVALID) SelectSheetPage(window, static_cast<int>(i));
      return false;
    }
  }
  for (Page& page : sheet->pages) page.changed = false;
  if (button == SheetButton::Ok) CloseSheet(*sheet, CPSUI_OK);
  NotifyStateChanged(window);
  return true;
}

bool SheetApplyEnabled(HWND window) {
  auto sheet = FindSheet(window);
  if (!sheet || sheet->closed) return false;
  for (const Page& page : sheet->pages)
    if (page.changed) return true;
  return false;
}

// An unknown or destroyed sheet counts as closed, so a loop waiting for the close ends.
bool SheetClosed(HWND window) {
  auto sheet = FindSheet(window);
  return !sheet || sheet->closed;
}

LONG SheetResult(HWND window) {
  auto sheet = FindSheet(window);
  return sheet ? sheet->result : CPSUI_CANCEL;
}

SheetPageCounts SheetPageMessageCounts(HWND window, int index) {
  auto sheet = FindSheet(window);
  if (!sheet || index < 0 || static_cast<std::size_t>(index) >= sheet->pages.size()) return {};
  return sheet->pages[static_cast<std::size_t>(index)].counts;
}

std::vector<std::pair<HANDLE, LRESULT>> SheetSetResults(HWND window) {
  auto sheet = FindSheet(window);
  return sheet ? sheet->setResults : std::vector<std::pair<HANDLE, LRESULT>>{};
}

std::u16string SheetTitle(HWND window) {
  auto sheet = FindSheet(window);
  return sheet ? sheet->title : std::u16string();
}

// Returns the runner that was set before, so the caller can put it back afterwards.
SheetRunner SetSheetRunner(SheetRunner runner) {
  SheetRunner previous = std::move(t_runner);
  t_runner = std::move(runner);
  return previous;
}

}  // namespace ui

// Makes a page that needs none of the caller's strings afterwards. The caller owns it until it is
// added to a sheet or passed to DestroyPropertySheetPage.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW description) {
  if (!description || description->dwSize < sizeof(PROPSHEETPAGEW) || !description->pfnDlgProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (description->dwFlags & PSP_DLGINDIRECT) {
    TRACE_ERROR("CreatePropertySheetPageW: in-memory templates are not supported");
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto page = std::make_unique<_PSP>();
  // This copies pointers only; texts given as strings are replaced below by the page's own copies,
  // while resource numbers stay as they are.
  page->page = *description;
  page->page.dwSize = sizeof(PROPSHEETPAGEW);
  if (!IS_INTRESOURCE(description->pszTemplate)) {
    page->templateText = description->pszTemplate;
    page->page.pszTemplate = page->templateText.c_str();
  }
  if (!ui::LoadDialogTemplate(description->hInstance, description->pszTemplate, page->dialog)) return nullptr;
  if (description->dwFlags & PSP_USETITLE) {
    if (IS_INTRESOURCE(description->pszTitle)) {
      const WCHAR* text = nullptr;
      // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and
      // returns its length. That text need not end in a null, hence the assign with a length.
      const int length = LoadStringW(description->hInstance,
                                     static_cast<UINT>(reinterpret_cast<std::uintptr_t>(description->pszTitle)),
                                     reinterpret_cast<LPWSTR>(&text), 0);
      if (text && length > 0) page->title.assign(text, static_cast<std::size_t>(length));
    } else if (description->pszTitle) {
      page->titleText = description->pszTitle;
      page->page.pszTitle = page->titleText.c_str();
      page->title = page->titleText;
    }
  }
  return page.release();
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  delete page;
  return TRUE;
}

// Runs a whole sheet: the first party adds pages during INIT, a runner presses the buttons, and
// the parties then learn the result and leave. The call returns only after the sheet is destroyed.
LONG CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam, LPDWORD pResult) {
  // Set first, so that each failure below leaves a cancelled result with the caller.
  if (pResult) *pResult = static_cast<DWORD>(CPSUI_CANCEL);
  if (!pfnPropSheetUI) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERR_CPSUI_GETLASTERROR;
  }
  HWND window = ui::CreateSheet(hWndOwner, nullptr, nullptr);
  // This reference also keeps the parties reachable through the loops at the end.
  auto sheet = ui::FindSheet(window);
  const std::size_t first = ui::AddParty(*sheet, pfnPropSheetUI, lParam);
  if (ui::CallParty(*sheet->parties[first], PROPSHEETUI_REASON_INIT, lParam) <= 0) {
    TRACE_WARNING("CommonPropertySheetUIW: the sheet's owner refused INIT");
    ui::DestroySheet(window);
    return ERR_CPSUI_GETLASTERROR;
  }
  PROPSHEETUI_INFO_HEADER header{};
  header.cbSize = sizeof(header);
  header.hWndParent = hWndOwner;
  ui::CallParty(*sheet->parties[first], PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&header));
  if (header.pTitle) sheet->title = header.pTitle;
  PROPSHEETUI_GETICON_INFO icon{};
  icon.cbSize = sizeof(icon);
  icon.cxIcon = icon.cyIcon = 32;
  ui::CallParty(*sheet->parties[first], PROPSHEETUI_REASON_GET_ICON, reinterpret_cast<LPARAM>(&icon));
  // The icon stays its party's: the sheet shows it while it is open.

  LONG outcome = CPSUI_CANCEL;
  if (sheet->pages.empty()) {
    TRACE_WARNING("CommonPropertySheetUIW: no page was added");
    outcome = ERR_CPSUI_NO_PROPSHEETPAGE;
  } else {
    // Taking the runner out and putting a copy back is how its value is read here; it stays set
    // for the thread's next sheet.
    ui::SheetRunner runner = ui::SetSheetRunner(nullptr);
    ui::SetSheetRunner(runner);
    // A runner set for this thread goes before the frontend's.
    if (!runner) runner = ui::FrontendSheetRunner();
    // Done before the runner starts, so it finds the first page built and active.
    ui::SelectSheetPage(window, 0);
    if (runner) {
      runner(window);
    } else {
      TRACE_WARNING("CommonPropertySheetUIW: no window can be shown and no script drives the sheet: cancelled");
    }
    // A runner that returns without closing the sheet, or no runner at all, ends as a press of
    // Cancel, so the pages still get PSN_RESET.
    if (!ui::SheetClosed(window)) {
      if (runner) TRACE_WARNING("CommonPropertySheetUIW: the sheet was left open: cancelled");
      ui::PressSheetButton(window, ui::SheetButton::Cancel);
    }
    outcome = ui::SheetResult(window);
  }
  // Every party learns the result, then leaves, the last to join first.
  const std::size_t parties = sheet->parties.size();
  // A negative outcome is an error and not a result, so parties get no SET_RESULT but still get
  // DESTROY below.
  if (outcome >= 0) {
    for (std::size_t i = 0; i < parties; ++i) {
      ui::Party& party = *sheet->parties[i];
      SETRESULT_INFO info{sizeof(SETRESULT_INFO), 0, ui::PartyHandle(party), static_cast<LRESULT>(outcome)};
      ui::CallParty(party, PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&info));
    }
  }
  // The test comes before the decrement, which lets an unsigned index reach 0: three parties are
  // called as 2, 1, 0, the last being the root, which does nothing.
  for (std::size_t i = parties; i-- > 0;)
    ui::CallParty(*sheet->parties[i], PROPSHEETUI_REASON_DESTROY, outcome == CPSUI_OK ? TRUE : FALSE);
  // Comes after the DESTROY calls, so parties can still use their handles while leaving.
  ui::DestroySheet(window);
  if (outcome < 0) return outcome;
  if (pResult) *pResult = static_cast<DWORD>(outcome);
  return outcome;
}
