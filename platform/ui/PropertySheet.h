// The property sheet behind CommonPropertySheetUIW: its pages, the page that is shown, its OK,
// Cancel and Apply buttons, and what the pages told it. A front end shows it and turns a person's
// actions into these calls; tests drive it through ui::PropertySheetHost.
//
// A page's dialog is made when the page is first shown (WM_INITDIALOG, then PSN_SETACTIVE);
// leaving a page sends it PSN_KILLACTIVE (a non-zero DWLP_MSGRESULT keeps it shown); OK and Apply
// send PSN_APPLY to every page made (a PSNRET_INVALID answer keeps the sheet open on that page);
// Cancel sends PSN_RESET to them; closing destroys the page dialogs (WM_NCDESTROY last).
// PSM_CHANGED marks a page changed, PSM_UNCHANGED unmarks it; Apply is enabled while a page is
// marked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "resources/DialogTemplate.h"
#include "ui/compstui.h"

namespace ui {

enum class SheetButton { Ok, Apply, Cancel };

// A sheet not yet shown, with one party of its own (no callback): `hComPropSheet` is the handle
// under which that party adds pages through `pfnComPropSheet`. CommonPropertySheetUIW makes one
// for each run; tests make one to add pages to directly.
HWND CreateSheet(HWND owner, HANDLE* hComPropSheet, PFNCOMPROPSHEET* pfnComPropSheet);
// Closes the sheet (as Cancel when it is still open), frees its pages and removes the window.
void DestroySheet(HWND sheet);

int SheetPageCount(HWND sheet);
// The page's dialog, null until the page was first shown.
HWND SheetPageDialog(HWND sheet, int index);
std::u16string SheetPageTitle(HWND sheet, int index);
// The template of the page (its size and font, for a front end's layout); null for no such page.
const resources::DialogTemplate* SheetPageTemplate(HWND sheet, int index);
int SheetCurrentPage(HWND sheet);  // -1 before the first page is shown
// Shows the page (see above); false when the sheet is closed, the index is wrong, the page shown
// refused to be left, or the page's dialog could not be made.
bool SelectSheetPage(HWND sheet, int index);
// Presses a button; false when the sheet is closed, the button is disabled (Apply) or a page
// refused.
bool PressSheetButton(HWND sheet, SheetButton button);
bool SheetApplyEnabled(HWND sheet);
bool SheetClosed(HWND sheet);
LONG SheetResult(HWND sheet);  // CPSUI_OK after OK, CPSUI_CANCEL otherwise

// What the pages sent: PSM_CHANGED and PSM_UNCHANGED counted per page.
struct SheetPageCounts {
  int changed = 0;
  int unchanged = 0;
};
SheetPageCounts SheetPageMessageCounts(HWND sheet, int index);
// The CPSFUNC_SET_RESULT calls, in order: the handle given and the result.
std::vector<std::pair<HANDLE, LRESULT>> SheetSetResults(HWND sheet);
// The title the parties gave in PROPSHEETUI_REASON_GET_INFO_HEADER.
std::u16string SheetTitle(HWND sheet);

// What shows a modal sheet (CommonPropertySheetUIW) from its first page until it closes: a test's
// script or a front end. Called with the sheet; a sheet still open when it returns is cancelled.
using SheetRunner = std::function<void(HWND sheet)>;
// The runner of the thread's modal sheets (empty: none). Returns the one set before.
SheetRunner SetSheetRunner(SheetRunner runner);

}  // namespace ui
