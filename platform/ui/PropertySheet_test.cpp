// The property sheet and the common property sheet, driven through the sheet host.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "imaging/UserImages.h"
#include "ui/PropertySheetHost.h"
#include "ui/WindowTable.h"
#include "ui/compstui.h"
#include "win32/Clock.h"
#include "win32/Module.h"

namespace {

// One log for the page procedure, the parties and the scripts, so that a test can compare the
// order of events across all of them. It is global because the procedures are plain function
// pointers and can capture nothing.
std::vector<std::string> g_sheetLog;
// Loaded by SetUp; PageDescription takes its templates and titles from it.
HMODULE g_module = nullptr;
// What PageProc answers to PSN_KILLACTIVE: non-zero refuses to leave the page.
LONG_PTR g_killActiveAnswer = 0;
// What PageProc answers to PSN_APPLY; PSNRET_NOERROR lets the sheet go on.
LONG_PTR g_applyAnswer = PSNRET_NOERROR;

const char* NotificationName(UINT code) {
  switch (code) {
    case PSN_SETACTIVE: return "setactive";
    case PSN_KILLACTIVE: return "killactive";
    case PSN_APPLY: return "apply";
    case PSN_RESET: return "reset";
  }
  // An unexpected notification still gets a log entry, so a comparison of the whole log fails on
  // it.
  return "other";
}

// Each page's lParam is its name's first letter.
INT_PTR PageProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  // Null until WM_INITDIALOG has set the property, which is why that case takes the letter from
  // the page description instead.
  const auto name = std::string(1, static_cast<char>(reinterpret_cast<std::uintptr_t>(GetPropW(dialog, u"name"))));
  switch (message) {
    case WM_INITDIALOG: {
      const auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
      // The letter itself is kept as the handle value, 'a' as 97. Later messages do not carry the
      // page description, so this is where they get the name from.
      SetPropW(dialog, u"name", reinterpret_cast<HANDLE>(page->lParam));
      g_sheetLog.push_back(std::string(1, static_cast<char>(page->lParam)) + " init");
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const PSHNOTIFY*>(lParam);
      // For PSN_APPLY a non-zero lParam means the sheet is closing (OK) and zero that it stays
      // open (Apply), so the log tells the two buttons apart.
      g_sheetLog.push_back(name + " " + NotificationName(notify->hdr.code) +
                           (notify->hdr.code == PSN_APPLY ? (notify->lParam ? " closing" : " staying") : ""));
      // The answer travels in DWLP_MSGRESULT; the TRUE returned below only says that the message
      // was handled.
      if (notify->hdr.code == PSN_KILLACTIVE) SetWindowLongPtrW(dialog, DWLP_MSGRESULT, g_killActiveAnswer);
      if (notify->hdr.code == PSN_APPLY) SetWindowLongPtrW(dialog, DWLP_MSGRESULT, g_applyAnswer);
      return TRUE;
    }
    case WM_NCDESTROY: g_sheetLog.push_back(name + " ncdestroy"); return FALSE;
  }
  return FALSE;
}

// Describes a page of the test module. The letter goes into lParam, from where PageProc reads it
// back. PSP_USETITLE makes pszTitle count, and both identifiers are passed as integer resources.
PROPSHEETPAGEW PageDescription(int templateId, int titleId, char name) {
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof(page);
  page.dwFlags = PSP_USETITLE;
  page.hInstance = g_module;
  page.pszTemplate = MAKEINTRESOURCEW(static_cast<std::uintptr_t>(templateId));
  page.pszTitle = MAKEINTRESOURCEW(static_cast<std::uintptr_t>(titleId));
  page.pfnDlgProc = PageProc;
  page.lParam = name;
  return page;
}

const char* ReasonName(WORD reason) {
  switch (reason) {
    case PROPSHEETUI_REASON_INIT: return "INIT";
    case PROPSHEETUI_REASON_GET_INFO_HEADER: return "GET_INFO_HEADER";
    case PROPSHEETUI_REASON_GET_ICON: return "GET_ICON";
    case PROPSHEETUI_REASON_SET_RESULT: return "SET_RESULT";
    case PROPSHEETUI_REASON_DESTROY: return "DESTROY";
  }
  return "?";
}

// A second party with one page of its own, added at INIT under the handle this party was given.
// lParam is read as a SETRESULT_INFO for SET_RESULT alone, and the result is appended to the entry
// just logged, as in "nested SET_RESULT 0".
LONG NestedParty(PROPSHEETUI_INFO* info, LPARAM lParam) {
  g_sheetLog.push_back(std::string("nested ") + ReasonName(info->Reason));
  if (info->Reason == PROPSHEETUI_REASON_INIT) {
    PROPSHEETPAGEW page = PageDescription(101, 201, 'n');
    info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
  }
  if (info->Reason == PROPSHEETUI_REASON_SET_RESULT)
    g_sheetLog.back() += " " + std::to_string(reinterpret_cast<const SETRESULT_INFO*>(lParam)->Result);
  return 1;
}

// The sheet's owner: adds pages a (every control), b (one check), a damaged one, and a nested party.
LONG OwnerParty(PROPSHEETUI_INFO* info, LPARAM lParam) {
  g_sheetLog.push_back(std::string("owner ") + ReasonName(info->Reason));
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      // The third page names the damaged template 102. Its refusal is not checked here but shows
      // in the page count: 2 without the nested party, 3 with it.
      for (auto page : {PageDescription(100, 200, 'a'), PageDescription(101, 201, 'b'), PageDescription(102, 201, 'x')})
        info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
      // lParamInit is the third argument of CommonPropertySheetUIW, so a test passes 2 to get the
      // nested party and 1 to go without it.
      if (info->lParamInit == 2)
        info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PFNPROPSHEETUIW, reinterpret_cast<LPARAM>(NestedParty),
                              0);
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER:
      // A literal, so the pointer stays valid after this call returns.
      reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam)->pTitle = u"Printing Preferences";
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT:
      g_sheetLog.back() += " " + std::to_string(reinterpret_cast<const SETRESULT_INFO*>(lParam)->Result);
      return 1;
  }
  return 1;
}

class SheetTest : public ::testing::Test {
 protected:
  // The globals outlive each test, so the log and both answers are reset here. Without that, a
  // refusal set by one test would hold up the pages of the next.
  void SetUp() override {
    g_sheetLog.clear();
    g_killActiveAnswer = 0;
    g_applyAnswer = PSNRET_NOERROR;
    g_module = LoadLibraryW(u"vlq07uitest.dll");
    ASSERT_NE(g_module, nullptr);
  }
  void TearDown() override { FreeLibrary(g_module); }
};

TEST_F(SheetTest, ReasonsComeInWindowsOrderAndOkAppliesEveryPageMade) {
  std::u16string title;
  ui::PropertySheetHost host([&](ui::PropertySheetHost& sheet) {
    // Read inside the script, while the sheet is open.
    title = ui::SheetTitle(sheet.Sheet());
    EXPECT_EQ(sheet.PageCount(), 2);  // the damaged page is left out
    EXPECT_EQ(sheet.PageTitle(0), u"Every control");
    EXPECT_EQ(sheet.PageTitle(1), u"One check");
    EXPECT_NE(sheet.PageDialog(0), nullptr);
    EXPECT_EQ(sheet.PageDialog(1), nullptr);  // made when first shown
    // Page a is initialised and active before the script starts, so its first two entries stand
    // ahead of this mark.
    g_sheetLog.push_back("-- shown");
    EXPECT_TRUE(sheet.Show(1));
    EXPECT_TRUE(sheet.Show(0));
    EXPECT_TRUE(sheet.Ok());
  });
  // Preset to a value that is neither result, so the check below proves that the call wrote it.
  DWORD result = 99;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, OwnerParty, 1, &result), CPSUI_OK);
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_OK));
  EXPECT_EQ(title, u"Printing Preferences");
  // Coming back to page a gives "a setactive" without a second "a init", as its dialog is kept. OK
  // first asks the shown page with PSN_KILLACTIVE, then sends PSN_APPLY to both pages; the dialogs
  // are gone before the owner hears the result.
  EXPECT_EQ(g_sheetLog,
            (std::vector<std::string>{"owner INIT", "owner GET_INFO_HEADER", "owner GET_ICON", "a init", "a setactive",
                                      "-- shown", "a killactive", "b init", "b setactive", "b killactive",
                                      "a setactive", "a killactive", "a apply closing", "b apply closing",
                                      "a ncdestroy", "b ncdestroy", "owner SET_RESULT 1", "owner DESTROY"}));
}

TEST_F(SheetTest, CancelResetsThePagesAndNestedPartiesLeaveFirst) {
  ui::PropertySheetHost host([](ui::PropertySheetHost& sheet) {
    // Pages a and b of the owner and n of the nested party.
    EXPECT_EQ(sheet.PageCount(), 3);
    g_sheetLog.push_back("-- shown");
    EXPECT_TRUE(sheet.Cancel());
    EXPECT_FALSE(sheet.Ok());  // closed already
  });
  DWORD result = 99;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, OwnerParty, 2, &result), CPSUI_CANCEL);
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_CANCEL));
  // Pages b and n were never shown, so they have no dialog and log nothing. SET_RESULT reaches the
  // owner before the nested party, while DESTROY goes the other way round.
  EXPECT_EQ(g_sheetLog,
            (std::vector<std::string>{"owner INIT", "nested INIT", "owner GET_INFO_HEADER", "owner GET_ICON", "a init",
                                      "a setactive", "-- shown", "a reset", "a ncdestroy", "owner SET_RESULT 0",
                                      "nested SET_RESULT 0", "nested DESTROY", "owner DESTROY"}));
}

TEST_F(SheetTest, WithoutScriptOrWindowTheSheetIsCancelled) {
  DWORD result = 99;
  // No host lives here, so no runner is set. The first page is made all the same, as its reset
  // shows.
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, OwnerParty, 1, &result), CPSUI_CANCEL);
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_CANCEL));
  EXPECT_NE(std::find(g_sheetLog.begin(), g_sheetLog.end(), "a reset"), g_sheetLog.end());
  EXPECT_EQ(g_sheetLog.back(), "owner DESTROY");
}

TEST_F(SheetTest, AScriptThatLeavesTheSheetOpenIsCancelled) {
  ui::PropertySheetHost host([](ui::PropertySheetHost&) {});
  // The result pointer may be null; the return value still tells how the sheet ended.
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, OwnerParty, 1, nullptr), CPSUI_CANCEL);
  EXPECT_NE(std::find(g_sheetLog.begin(), g_sheetLog.end(), "a reset"), g_sheetLog.end());
}

TEST_F(SheetTest, NullOwnerFunctionIsRefused) {
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, nullptr, 0, nullptr), ERR_CPSUI_GETLASTERROR);
}

TEST_F(SheetTest, ChangedAndUnchangedDriveApply) {
  ui::PropertySheetHost host;
  PROPSHEETUI_INFO& info = host.Info();
  for (auto page : {PageDescription(100, 200, 'a'), PageDescription(101, 201, 'b')})
    EXPECT_NE(info.pfnComPropSheet(info.hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0),
              0);
  ASSERT_TRUE(host.Show(0));
  HWND a = host.PageDialog(0);
  EXPECT_FALSE(host.ApplyEnabled());
  EXPECT_FALSE(host.Apply());  // disabled
  // The page reports to its parent, the sheet, and names itself in wParam.
  SendMessageW(GetParent(a), PSM_CHANGED, reinterpret_cast<WPARAM>(a), 0);
  EXPECT_TRUE(host.ApplyEnabled());
  SendMessageW(GetParent(a), PSM_UNCHANGED, reinterpret_cast<WPARAM>(a), 0);
  EXPECT_FALSE(host.ApplyEnabled());
  SendMessageW(GetParent(a), PSM_CHANGED, reinterpret_cast<WPARAM>(a), 0);
  // The counts only grow, while the mark follows the last message: changed, unchanged, changed
  // gives 2 and 1 and leaves Apply enabled.
  EXPECT_EQ(host.Changed(0), 2);
  EXPECT_EQ(host.Unchanged(0), 1);
  EXPECT_EQ(host.Changed(1), 0);
  g_sheetLog.clear();
  EXPECT_TRUE(host.Apply());
  // Page b was never shown, so it gets no PSN_APPLY. A successful Apply clears the mark and leaves
  // the sheet open.
  EXPECT_EQ(g_sheetLog, (std::vector<std::string>{"a killactive", "a apply staying"}));
  EXPECT_FALSE(host.ApplyEnabled());
  EXPECT_FALSE(host.Closed());
}

TEST_F(SheetTest, APageCanRefuseToBeLeftOrToApply) {
  ui::PropertySheetHost host;
  PROPSHEETUI_INFO& info = host.Info();
  for (auto page : {PageDescription(100, 200, 'a'), PageDescription(101, 201, 'b')})
    info.pfnComPropSheet(info.hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
  ASSERT_TRUE(host.Show(0));
  g_killActiveAnswer = TRUE;
  EXPECT_FALSE(host.Show(1));
  EXPECT_EQ(host.CurrentPage(), 0);
  // Leaving must be allowed again before OK is tried, because OK sends PSN_KILLACTIVE first; only
  // then does the refusal below come from PSN_APPLY.
  g_killActiveAnswer = FALSE;
  g_applyAnswer = PSNRET_INVALID_NOCHANGEPAGE;
  EXPECT_FALSE(host.Ok());
  EXPECT_FALSE(host.Closed());
  g_applyAnswer = PSNRET_NOERROR;
  // The refused OK left the sheet usable, so the same sheet can still close with CPSUI_OK.
  EXPECT_TRUE(host.Ok());
  EXPECT_EQ(host.Result(), CPSUI_OK);
}

TEST_F(SheetTest, SetResultReachesThePartyOfThePage) {
  ui::PropertySheetHost host;
  PROPSHEETUI_INFO& info = host.Info();
  PROPSHEETPAGEW page = PageDescription(101, 201, 'b');
  const LONG_PTR handle =
      info.pfnComPropSheet(info.hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
  ASSERT_NE(handle, 0);
  // The result is set under the handle that adding the page returned, not under hComPropSheet.
  EXPECT_EQ(info.pfnComPropSheet(info.hComPropSheet, CPSFUNC_SET_RESULT, handle, CPSUI_OK), 1);
  EXPECT_EQ(host.SetResults(), (std::vector<std::pair<HANDLE, LRESULT>>{{reinterpret_cast<HANDLE>(handle), CPSUI_OK}}));
  // A handle that names no party adds nothing and gives 0.
  EXPECT_EQ(info.pfnComPropSheet(reinterpret_cast<HANDLE>(0x77), CPSFUNC_ADD_PROPSHEETPAGEW,
                                 reinterpret_cast<LPARAM>(&page), 0),
            0);
}

TEST_F(SheetTest, PageDescriptionsAreChecked) {
  PROPSHEETPAGEW page = PageDescription(100, 200, 'a');
  page.dwSize = 100;
  EXPECT_EQ(CreatePropertySheetPageW(&page), nullptr);
  EXPECT_EQ(CreatePropertySheetPageW(nullptr), nullptr);
  // The size is right this time, so the missing template is what fails, and it sets the last
  // error.
  page = PageDescription(999, 200, 'a');
  EXPECT_EQ(CreatePropertySheetPageW(&page), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  page = PageDescription(100, 200, 'a');
  HPROPSHEETPAGE made = CreatePropertySheetPageW(&page);
  ASSERT_NE(made, nullptr);
  // This page was never added to a sheet, so the test frees it itself.
  EXPECT_TRUE(DestroyPropertySheetPage(made));
}

TEST_F(SheetTest, MessageBoxesAreAnsweredAsScriptedAndRecorded) {
  ui::PropertySheetHost host;
  host.AnswerMessageBoxes({IDYES});
  EXPECT_EQ(MessageBoxW(nullptr, u"Print a test card?", u"Orvanta", MB_YESNO), IDYES);
  // The single answer is used up, so this box gets IDCANCEL although a Yes/No box has no such
  // button.
  EXPECT_EQ(MessageBoxW(nullptr, u"Again?", u"Orvanta", MB_YESNO), IDCANCEL);
  ASSERT_EQ(host.MessageBoxes().size(), 2u);
  EXPECT_EQ(host.MessageBoxes()[0].text, u"Print a test card?");
  EXPECT_EQ(host.MessageBoxes()[0].type, MB_YESNO);
}

// Without a script or a front end a box is a window that waits for a press (from any process).
TEST_F(SheetTest, MessageBoxWithoutAnswerOrFrontEndWaitsForAPress) {
  // MessageBoxW returns only once a button is pressed, so it runs on a thread of its own while
  // this one looks for the box.
  auto answer = std::async(std::launch::async, [] { return MessageBoxW(nullptr, u"x", u"Unscripted", MB_YESNO); });
  HWND box = nullptr;
  // The box may not exist yet. Up to 30000 tries with a sleep of 1 ms between them give it at
  // least about 30 seconds.
  for (int i = 0; i < 30000 && !box; ++i) {
    box = FindWindowW(u"#32770", u"Unscripted");
    if (!box) Sleep(1);
  }
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(ui::PressButton(box, IDYES));
  EXPECT_EQ(answer.get(), IDYES);
}

TEST_F(SheetTest, WaitCursorIsSetAndRestored) {
  ui::PropertySheetHost host;
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  ASSERT_NE(wait, nullptr);
  // SetCursor hands back the cursor it replaced, which is what a caller needs to restore it.
  HCURSOR before = SetCursor(wait);
  EXPECT_EQ(host.Cursor(), wait);
  SetCursor(before);
  EXPECT_EQ(host.Cursor(), before);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
}

TEST_F(SheetTest, IconsAtTheirSizeAndBitmapsFromResources) {
  // Taken first and compared by difference, so handles that are already alive do not matter.
  const int icons = imaging::LiveIconCount();
  const int objects = imaging::LiveGdiObjectCount();
  auto icon = static_cast<HICON>(LoadImageW(g_module, MAKEINTRESOURCEW(300), IMAGE_ICON, 24, 24, LR_DEFAULTCOLOR));
  ASSERT_NE(icon, nullptr);
  int width = 0, height = 0;
  std::vector<BYTE> pixels;
  ASSERT_TRUE(imaging::IconPixels(icon, width, height, pixels));
  EXPECT_EQ(width, 24);
  EXPECT_EQ(height, 24);
  // Bytes run blue, green, red within a pixel, so index 2 is red.
  EXPECT_EQ(pixels[2], 200);  // red of the first pixel
  EXPECT_EQ(imaging::LiveIconCount(), icons + 1);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_EQ(imaging::LiveIconCount(), icons);
  EXPECT_FALSE(DestroyIcon(icon));  // destroyed already: refused, nothing freed twice
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The handle is stale by now, so reading its pixels must fail too.
  EXPECT_FALSE(imaging::IconPixels(icon, width, height, pixels));
  // A size of 0 x 0 keeps the bitmap's own size, 6 x 3 here.
  auto bitmap = static_cast<HBITMAP>(LoadImageW(g_module, MAKEINTRESOURCEW(180), IMAGE_BITMAP, 0, 0, 0));
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  ASSERT_GT(GetObjectW(bitmap, sizeof(info), &info), 0);
  EXPECT_EQ(info.bmWidth, 6);
  EXPECT_EQ(info.bmHeight, 3);
  DeleteObject(bitmap);
  // Back at the starting count, so DeleteObject released the bitmap and nothing else was left
  // behind.
  EXPECT_EQ(imaging::LiveGdiObjectCount(), objects);
  EXPECT_EQ(LoadImageW(g_module, MAKEINTRESOURCEW(301), IMAGE_ICON, 24, 24, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace
