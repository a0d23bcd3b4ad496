// Dialogs made from templates and the controls' behaviour, through the Windows calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/UserImages.h"
#include "imaging/wingdi.h"
#include "ui/DialogSurface.h"
#include "ui/WinUser.h"
#include "ui/Window.h"
#include "win32/Module.h"

namespace {

// What the dialog received, one line per message: "init", "command 1010 0", "notify 1002 -722".
std::vector<std::string> g_log;
// The check state of 1003 when its BN_CLICKED arrived.
UINT g_checkAtClick = 99;
// What the dialog answers to UDN_DELTAPOS through DWLP_MSGRESULT (non-zero refuses the change).
LONG_PTR g_refuseDelta = 0;

// Writes each message it handles to g_log as one line, so a test can compare both which messages
// came and in what order. TRUE for WM_INITDIALOG leaves the first focus to CreateDialogParamW.
INT_PTR RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: g_log.push_back("init " + std::to_string(lParam)); return TRUE;
    case WM_COMMAND:
      g_log.push_back("command " + std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam)));
      // The state is read while the notification is still running, which is how a test can tell
      // that the box toggled before its parent heard of it.
      if (LOWORD(wParam) == 1003) g_checkAtClick = IsDlgButtonChecked(dialog, 1003);
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // The code is unsigned in NMHDR; the cast to int logs UDN_DELTAPOS as -722 instead of a
      // number above four billion.
      g_log.push_back("notify " + std::to_string(header->idFrom) + " " +
                      std::to_string(static_cast<int>(header->code)));
      if (header->code == UDN_DELTAPOS) {
        // NMUPDOWN starts with the NMHDR read above, so the same lParam can be read as the larger
        // struct once the code is known.
        const auto* change = reinterpret_cast<const NMUPDOWN*>(lParam);
        g_log.back() += " " + std::to_string(change->iPos) + " " + std::to_string(change->iDelta);
        // A dialog procedure's return value says only that it handled the message. The answer for
        // the sender goes through DWLP_MSGRESULT, and TRUE must follow for it to count.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, g_refuseDelta);
        return TRUE;
      }
      return FALSE;
    }
    case WM_DESTROY: g_log.push_back("destroy"); return TRUE;
    case WM_NCDESTROY: g_log.push_back("ncdestroy"); return TRUE;
  }
  return FALSE;
}

// Gives each test a new dialog from template 100 and a log without the messages of its creation.
// g_checkAtClick is not reset here, so a test must click 1003 before reading it.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_refuseDelta = 0;
    module_ = LoadLibraryW(u"vlq07uitest.dll");
    ASSERT_NE(module_, nullptr);
    dialog_ = CreateDialogParamW(module_, MAKEINTRESOURCEW(100), nullptr, RecordingProc, 42);
    ASSERT_NE(dialog_, nullptr);
    // Drops what creation logged, such as "init 42", so that tests can compare the whole log with
    // their own messages.
    g_log.clear();
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, hence both checks. A test that
    // destroys the dialog itself must set dialog_ to null, or it would be destroyed a second time
    // here.
    if (dialog_) DestroyWindow(dialog_);
    if (module_) FreeLibrary(module_);
  }
  HWND Item(int id) { return GetDlgItem(dialog_, id); }
  // The picture's store after it was given the image.
  ui::ControlState ShowInPicture(UINT type, const void* image) {
    // The image type travels as wParam and the handle as lParam. The state returned is a copy
    // taken after the message, so a later call does not change it.
    SendMessageW(Item(1012), STM_SETIMAGE, type, reinterpret_cast<LPARAM>(image));
    return *ui::DialogSurface(dialog_).State(1012);
  }
  std::u16string Text(int id) {
    // Holds 63 characters and the terminator; a longer text would come back cut.
    WCHAR buffer[64] = {};
    GetDlgItemTextW(dialog_, id, buffer, 64);
    return buffer;
  }

  HMODULE module_ = nullptr;
  HWND dialog_ = nullptr;
};

TEST_F(DialogTest, TemplateGivesControlsWithTheirIdsKindsAndFirstState) {
  ui::DialogSurface surface(dialog_);
  // Sizes and places in the store are the template's dialog units; BuildDialog copies them without
  // converting to pixels.
  EXPECT_EQ(surface.Width(), 300);
  EXPECT_EQ(surface.Height(), 200);
  EXPECT_EQ(surface.FontFace(), u"MS Shell Dlg");
  EXPECT_EQ(surface.Controls().size(), 14u);
  EXPECT_EQ(Text(1001), u"first");
  EXPECT_EQ(GetDlgCtrlID(Item(1008)), 1008);
  EXPECT_EQ(GetParent(Item(1008)), dialog_);
  EXPECT_EQ(surface.State(1008)->kind, ui::DialogItemKind::Combo);
  EXPECT_TRUE(surface.State(1008)->dropDownList);
  EXPECT_FALSE(IsWindowVisible(Item(1011)));
  EXPECT_FALSE(IsWindowEnabled(Item(1011)));
  // True although CreateDialogParamW leaves the dialog itself hidden: the answer for a control is
  // its own flag, not that of its parent.
  EXPECT_TRUE(IsWindowVisible(Item(1010)));
  EXPECT_EQ(surface.State(1003)->x, 8);
  EXPECT_EQ(surface.State(1003)->width, 100);
}

TEST_F(DialogTest, MissingIdsAndDeadWindowsAreErrors) {
  // Clears the thread's last error so that the code read below can only come from the failed
  // lookup.
  SetLastError(0);
  EXPECT_EQ(GetDlgItem(dialog_, 4242), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
  EXPECT_FALSE(SetDlgItemTextW(dialog_, 4242, u"x"));
  EXPECT_EQ(GetDlgItem(reinterpret_cast<HWND>(0x1234), 1001), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Fetched while the dialog lives, because afterwards GetDlgItem could no longer find it. The
  // checks below show that the controls die with their dialog.
  HWND edit = Item(1001);
  DestroyWindow(dialog_);
  dialog_ = nullptr;
  EXPECT_EQ(g_log, (std::vector<std::string>{"destroy", "ncdestroy"}));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 0);
}

// The two failures differ in their error: 999 is not in the module at all, while 102 is found but
// cannot be parsed. Both end before a window is built, so there is nothing to destroy.
TEST(DialogTemplates, MissingOrDamagedTemplatesMakeNoDialog) {
  HMODULE module = LoadLibraryW(u"vlq07uitest.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(CreateDialogParamW(module, MAKEINTRESOURCEW(999), nullptr, RecordingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(CreateDialogParamW(module, MAKEINTRESOURCEW(102), nullptr, RecordingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  FreeLibrary(module);
}

TEST_F(DialogTest, InitDialogCarriesTheInitParameter) {
  HWND second = CreateDialogParamW(module_, MAKEINTRESOURCEW(101), nullptr, RecordingProc, 7);
  ASSERT_NE(second, nullptr);
  // Both dialogs share RecordingProc and g_log. SetUp emptied the log, so the one line is the
  // second dialog's, with the 7 passed as the last argument.
  EXPECT_EQ(g_log, std::vector<std::string>{"init 7"});
  EXPECT_EQ(ui::DialogSurface(second).FontSize(), 9);
  DestroyWindow(second);
}

TEST_F(DialogTest, ButtonsNotifyBeforeTheClickReturnsAndOnlyWhileEnabled) {
  SendMessageW(Item(1010), BM_CLICK, 0, 0);
  // The 0 is BN_CLICKED. The log is compared right after SendMessageW returns, so a notification
  // that was only posted would fail here.
  EXPECT_EQ(g_log, std::vector<std::string>{"command 1010 0"});
  g_log.clear();
  SendMessageW(Item(1011), BM_CLICK, 0, 0);  // disabled
  EXPECT_TRUE(g_log.empty());
  EnableWindow(Item(1011), TRUE);
  // The template also hides 1011, and it stays hidden here: BM_CLICK needs an enabled button but
  // not a visible one, unlike ui::UserClick.
  SendMessageW(Item(1011), BM_CLICK, 0, 0);
  EXPECT_EQ(g_log, std::vector<std::string>{"command 1011 0"});
  // EnableWindow answers whether the window was disabled before the call, not whether the call
  // succeeded.
  EXPECT_FALSE(EnableWindow(Item(1011), FALSE));  // was enabled
  EXPECT_TRUE(EnableWindow(Item(1011), TRUE));    // was disabled
}

TEST_F(DialogTest, CheckBoxesToggleBeforeTheyNotify) {
  SendMessageW(Item(1003), BM_CLICK, 0, 0);
  EXPECT_EQ(g_checkAtClick, BST_CHECKED);
  SendMessageW(Item(1003), BM_CLICK, 0, 0);
  EXPECT_EQ(g_checkAtClick, BST_UNCHECKED);
  g_log.clear();
  CheckDlgButton(dialog_, 1003, BST_CHECKED);  // notifies nothing
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 1003), BST_CHECKED);
}

TEST_F(DialogTest, RadioButtonsClearTheirGroupOnly) {
  // 1004 to 1006 form one group and 1007 belongs to another. Checking 1007 by CheckDlgButton adds
  // nothing to the log, so only the two clicks are expected at the end.
  CheckDlgButton(dialog_, 1007, BST_CHECKED);
  SendMessageW(Item(1004), BM_CLICK, 0, 0);
  SendMessageW(Item(1006), BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 1004), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 1005), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 1006), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 1007), BST_CHECKED);
  EXPECT_EQ(g_log, (std::vector<std::string>{"command 1004 0", "command 1006 0"}));
}

TEST_F(DialogTest, SettingAnEditsTextSendsEnChange) {
  SetDlgItemTextW(dialog_, 1001, u"second");
  // 768 is EN_CHANGE, carried in the high word of wParam.
  EXPECT_EQ(g_log, std::vector<std::string>{"command 1001 768"});
  EXPECT_EQ(Text(1001), u"second");
  // Room for three characters and the terminator: "second" is cut to "sec", and the answer counts
  // the characters copied, not the length of the full text.
  WCHAR small[4];
  EXPECT_EQ(GetDlgItemTextW(dialog_, 1001, small, 4), 3u);
  EXPECT_EQ(std::u16string(small), u"sec");
  SetDlgItemTextW(dialog_, 1010, u"Go");  // a button's text notifies nothing
  EXPECT_EQ(g_log.size(), 1u);
}

TEST_F(DialogTest, EditLimitCutsWhatAPersonTypes) {
  SendDlgItemMessageW(dialog_, 1001, EM_LIMITTEXT, 3, 0);
  EXPECT_EQ(SendDlgItemMessageW(dialog_, 1001, EM_GETLIMITTEXT, 0, 0), 3);
  // Typing replaces the edit's former text, so "first" is gone. With a limit of 3, "12345" leaves
  // "123", and the call still answers true because something was typed.
  EXPECT_TRUE(ui::UserType(Item(1001), u"12345"));
  EXPECT_EQ(Text(1001), u"123");
  EnableWindow(Item(1001), FALSE);
  EXPECT_FALSE(ui::UserType(Item(1001), u"9"));
  EXPECT_EQ(Text(1001), u"123");
}

TEST_F(DialogTest, ComboBoxesAddSelectResetAndRunOutOfSpace) {
  HWND combo = Item(1008);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"A")), 0);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"B")), 1);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  // An index out of range is not merely refused: it also clears the selection, so the next
  // CB_GETCURSEL finds item 1 no longer selected.
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 5, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_TRUE(g_log.empty());  // CB_SETCURSEL notifies nothing
  EXPECT_TRUE(ui::UserChoose(combo, 0));
  // The 1 is CBN_SELCHANGE. It comes when a person chooses, not when the program sets the
  // selection by message.
  EXPECT_EQ(g_log, std::vector<std::string>{"command 1008 1"});
  EXPECT_FALSE(ui::UserChoose(combo, 2));
  // Sets the limit in the store to the two items already there, so the next add fails for lack of
  // space without filling the list first.
  ui::FindWindow(combo)->control.capacity = 2;
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"C")), CB_ERRSPACE);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  HWND list = Item(1009);
  // With room for one item, the first add gives index 0 and the second LB_ERRSPACE.
  ui::FindWindow(list)->control.capacity = 1;
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"one")), 0);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"two")), LB_ERRSPACE);
}

TEST_F(DialogTest, UpDownKeepsRangeAndPositionWithoutNotifying) {
  HWND spin = Item(1002);
  // WPARAM is unsigned, so the negative lower bound has to survive the cast; reading the range
  // back below proves it.
  SendMessageW(spin, UDM_SETRANGE32, static_cast<WPARAM>(-10), 10);
  EXPECT_EQ(SendMessageW(spin, UDM_SETPOS32, 0, 3), 0);
  // UDM_SETPOS32 answers the position before the call, here 3. The 25 lies above the range and is
  // stored as 10, as the next read shows.
  EXPECT_EQ(SendMessageW(spin, UDM_SETPOS32, 0, 25), 3);
  // Starts as TRUE so that the check below fails if the control never writes its success through
  // the pointer.
  BOOL failed = TRUE;
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed)), 10);
  EXPECT_FALSE(failed);
  int low = 0, high = 0;
  SendMessageW(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(low, -10);
  EXPECT_EQ(high, 10);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(DialogTest, ArrowSendsDeltaPosAndMovesUnlessRefused) {
  HWND spin = Item(1002);
  SendMessageW(spin, UDM_SETRANGE32, 0, 10);
  SendMessageW(spin, UDM_SETPOS32, 0, 4);
  EXPECT_TRUE(ui::UserArrow(spin, 1));
  // The notification carries the position before the move and the change asked for: 4 and 1. The
  // position becomes 5 only after the dialog has let it pass.
  EXPECT_EQ(g_log, std::vector<std::string>{"notify 1002 -722 4 1"});
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 5);
  g_refuseDelta = 1;
  // The arrow still answers true when the dialog refuses: the press took place, only the position
  // stays at 5.
  EXPECT_TRUE(ui::UserArrow(spin, -1));
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 5);
}

TEST_F(DialogTest, PictureReturnsTheImageHeldBefore) {
  HWND picture = Item(1012);
  // Any two distinct addresses will do as handles here, since the test only checks that the
  // control hands back the value it was given before.
  auto first = reinterpret_cast<LPARAM>(&g_log);
  auto second = reinterpret_cast<LPARAM>(&g_checkAtClick);
  EXPECT_EQ(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, first), 0);
  EXPECT_EQ(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, second), first);
  EXPECT_EQ(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0), second);
}

// The store keeps the pixels of the bitmap a picture is given, for a front end that cannot read
// the module's GDI objects; a handle no module knows, or none, leaves it without pixels.
TEST_F(DialogTest, PictureKeepsItsBitmapsPixels) {
  // With zero for both sizes and no flags, LoadImageW keeps the size of the resource, 6 by 3.
  auto bitmap = static_cast<HBITMAP>(LoadImageW(module_, MAKEINTRESOURCEW(180), IMAGE_BITMAP, 0, 0, 0));
  ASSERT_NE(bitmap, nullptr);
  ui::ControlState state = ShowInPicture(IMAGE_BITMAP, bitmap);
  ASSERT_EQ(state.imageWidth, 6);
  ASSERT_EQ(state.imageHeight, 3);
  std::vector<BYTE> want(6 * 3 * 4);
  BITMAPINFO info{};
  // The negative height asks for rows from the top down, the order the store keeps. At 32 bits a
  // row is 24 bytes without padding, so three rows fill the 72 bytes of the buffer.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 6, -3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC screen = GetDC(nullptr);
  ASSERT_EQ(GetDIBits(screen, bitmap, 0, 3, want.data(), &info, DIB_RGB_COLORS), 3);
  ReleaseDC(nullptr, screen);
  // GetDIBits gives no meaningful fourth byte for BI_RGB, while the store marks each pixel opaque.
  // Bytes 3, 7, 11 and so on are therefore set to 0xFF before comparing.
  for (std::size_t i = 3; i < want.size(); i += 4) want[i] = 0xFF;
  EXPECT_EQ(state.imagePixels, want);

  // Each of these follows a picture that may hold pixels, so the check also shows that the old
  // pixels are dropped and not kept beside the new handle.
  for (const void* other : {static_cast<const void*>(&g_log), static_cast<const void*>(nullptr)}) {
    state = ShowInPicture(IMAGE_BITMAP, other);
    EXPECT_EQ(state.imageWidth, 0);
    EXPECT_TRUE(state.imagePixels.empty());
  }
  DeleteObject(bitmap);
}

// An icon's pixels are kept as a bitmap's are: the status pages show their icons this way.
TEST_F(DialogTest, PictureKeepsItsIconsPixels) {
  auto icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(300), IMAGE_ICON, 24, 24, 0));
  ASSERT_NE(icon, nullptr);
  const ui::ControlState state = ShowInPicture(IMAGE_ICON, icon);
  EXPECT_EQ(state.imageType, IMAGE_ICON);
  ASSERT_EQ(state.imageWidth, 24);
  ASSERT_EQ(state.imageHeight, 24);
  int width = 0, height = 0;
  std::vector<BYTE> want;
  // The expected pixels come from the imaging module directly, so the test compares the store with
  // the icon's own data.
  ASSERT_TRUE(imaging::IconPixels(icon, width, height, want));
  EXPECT_EQ(state.imagePixels, want);

  // A handle that is no icon, or an icon destroyed already, leaves the picture without pixels.
  EXPECT_TRUE(ShowInPicture(IMAGE_ICON, &g_log).imagePixels.empty());
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_TRUE(ShowInPicture(IMAGE_ICON, icon).imagePixels.empty());
}

TEST_F(DialogTest, ShowAndHideAnswerTheStateBefore) {
  // ShowWindow answers whether the window was visible before: true for the first hide, false for
  // the second, and false again for the show that follows.
  EXPECT_TRUE(ShowWindow(Item(1010), SW_HIDE));
  EXPECT_FALSE(ShowWindow(Item(1010), SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(Item(1010)));
  EXPECT_FALSE(ui::UserClick(Item(1010)));  // a person cannot click what is hidden
  EXPECT_FALSE(ShowWindow(Item(1010), SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(Item(1010)));
}

TEST_F(DialogTest, PropertiesByAtomAndByName) {
  int value = 0;
  EXPECT_TRUE(SetPropW(dialog_, MAKEINTATOM(1000), &value));
  // Not a "#number" name because of the trailing x, so it must be kept apart from atom 1000. If it
  // were read as that atom, the null would replace &value.
  EXPECT_TRUE(SetPropW(dialog_, u"#1000x", nullptr));
  EXPECT_EQ(GetPropW(dialog_, MAKEINTATOM(1000)), &value);
  EXPECT_EQ(GetPropW(dialog_, MAKEINTATOM(1001)), nullptr);
  EXPECT_EQ(RemovePropW(dialog_, MAKEINTATOM(1000)), &value);
  EXPECT_EQ(GetPropW(dialog_, MAKEINTATOM(1000)), nullptr);
}

TEST_F(DialogTest, MessageResultOnlyForDialogs) {
  EXPECT_EQ(SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, 5), 0);
  EXPECT_EQ(SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, 6), 5);
  EXPECT_EQ(GetWindowLongPtrW(dialog_, DWLP_MSGRESULT), 6);
  // DWLP_MSGRESULT exists only on dialogs. Zero is also a valid former value, as the first call
  // above shows, so only the last error tells this failure apart.
  EXPECT_EQ(SetWindowLongPtrW(Item(1001), DWLP_MSGRESULT, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DialogTest, FocusMovesAndAnswersThePreviousWindow) {
  // Creating the dialog already gave a control the focus, so it is cleared first to make null the
  // known previous window.
  SetFocus(nullptr);
  EXPECT_EQ(SetFocus(Item(1001)), nullptr);
  EXPECT_EQ(SetFocus(Item(1003)), Item(1001));
  EXPECT_EQ(GetFocus(), Item(1003));
}

// One text for the edit, with the success flag and the number GetDlgItemInt must give for it; a
// text that is refused gives 0.
struct IntCase {
  const char16_t* text;
  BOOL translated;
  int value;
};

TEST_F(DialogTest, GetDlgItemIntReadsOnlyWholeDecimalNumbers) {
  // The limits are those of a signed 32-bit number: 2147483648 is one too large, -2147483648 just
  // fits. Spaces around the number are accepted, but not inside it, and neither is a plus sign.
  const IntCase cases[] = {
      {u"25", TRUE, 25},
      {u"-7", TRUE, -7},
      {u" 12 ", TRUE, 12},
      {u"", FALSE, 0},
      {u"-", FALSE, 0},
      {u"1e3", FALSE, 0},
      {u"99999999999", FALSE, 0},
      {u"2147483648", FALSE, 0},
      {u"-2147483648", TRUE, INT32_MIN},
      {u"1 2", FALSE, 0},
      {u"+3", FALSE, 0},
  };
  for (const auto& c : cases) {
    SetDlgItemTextW(dialog_, 1001, c.text);
    // Neither TRUE nor FALSE, so a call that leaves the flag unwritten cannot pass.
    BOOL translated = 2;
    // The function returns an unsigned value even when reading signed numbers; the cast brings -7
    // back.
    const int value = static_cast<int>(GetDlgItemInt(dialog_, 1001, &translated, TRUE));
    EXPECT_EQ(translated, c.translated) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(value, c.value);
  }
}

TEST(DialogUnits, ConvertFromTheFontsCharacterSize) {
  EXPECT_EQ(ui::DialogUnitsToPixelsX(400, 6), 600);
  // 258 * 13 / 8 is 419.25, which rounds down to 419; below, 1 * 7 / 4 is 1.75 and rounds up to 2.
  EXPECT_EQ(ui::DialogUnitsToPixelsY(258, 13), 419);
  EXPECT_EQ(ui::DialogUnitsToPixelsX(1, 7), 2);
}

}  // namespace
