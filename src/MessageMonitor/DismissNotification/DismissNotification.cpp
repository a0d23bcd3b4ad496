/*
 * Looks up a top-level window by the caption in the first argument and reports through the exit
 * code whether it is there. With the caption alone it first asks the window to close and gives it
 * a fixed time to go; a second argument limits it to looking.
 */
#include "DismissNotification.h"

#include <string>

#include "trace/Trace.h"
#include "ui/WinUser.h"
#include "win32/Clock.h"
#include "win32/CodePage.h"
#include "win32/WideText.h"

namespace {

constexpr DWORD kCloseWaitMs = 1000;

// The argument in UTF-16 by the ANSI code page.
std::u16string Wide(const char* text) {
  // The length -1 makes the size include the terminator: "Orvanta" gives 8, and the resize below
  // brings it back to 7.
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (size <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(size), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

}  // namespace

int RunDismissNotification(int argc, char** argv, std::FILE* out) {
  TRACE_INFO("%d arguments", argc);
  for (int i = 0; i < argc; ++i) TRACE_INFO("argument %d: %s", i, argv[i]);
  if (argc < 2) return kDismissNothingAsked;
  const std::u16string title = Wide(argv[1]);
  std::fprintf(out, "%s\n", win32::Utf16ToUtf8(title).c_str());
  std::fflush(out);
  if (argc == 2) {
    HWND window = FindWindowW(nullptr, title.c_str());
    if (!window) {
      TRACE_INFO(u"no window %s", title.c_str());
      return kDismissWindowGone;
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    // PostMessageW returns before the window has handled WM_CLOSE, so the check has to wait.
    Sleep(kCloseWaitMs);
    // Tests the handle and not the caption, so a second window of the same caption doesn't count
    // as this one.
    const bool there = IsWindow(window) != FALSE;
    TRACE_INFO(u"window %s %s", title.c_str(), there ? u"still there" : u"closed");
    return there ? kDismissWindowThere : kDismissWindowGone;
  }
  if (argc == 3) return FindWindowW(nullptr, title.c_str()) ? kDismissWindowThere : kDismissWindowGone;
  return kDismissNothingAsked;
}
