// What the front end reads of a message box window (MessageBoxIndirectW, WinUser.h): its style,
// and its buttons in the order they are shown. The box's caption is its window text, its text the
// static control 0xFFFF.
#pragma once

#include <string>
#include <vector>

#include "ui/WinUser.h"

namespace ui {

inline constexpr int kMessageBoxTextId = 0xFFFF;
inline constexpr WCHAR kMessageBoxClass[] = u"#32770";

struct MessageBoxButton {
  int id = 0;
  std::u16string text;
};

// Whether the window is an open message box of this process, with its style and buttons.
bool ReadMessageBox(HWND box, UINT& style, std::vector<MessageBoxButton>& buttons);

// A message was posted to the window: a box that waits on the front end's thread looks at it.
void MessageBoxPosted(HWND window);

}  // namespace ui
