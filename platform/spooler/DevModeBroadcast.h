// The message that tells every top-level window of the session that a printer's device mode
// changed (WM_DEVMODECHANGE with the queue's name as text). Sent synchronously here: each
// listener of the process (a window's handler) has run when SendMessageTimeoutW returns, so the
// text may be freed afterwards.
#pragma once

#include <functional>
#include <string>

#include "win32/WinTypes.h"

using PDWORD_PTR = DWORD_PTR*;

constexpr UINT WM_DEVMODECHANGE = 0x001B;
constexpr UINT WM_FONTCHANGE = 0x001D;
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<std::intptr_t>(0xffff)))
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// Only the broadcasts of WM_DEVMODECHANGE (lParam: the queue name, a wide text) and of
// WM_FONTCHANGE (the fonts of the session changed; journalled in the machine journal as
// "broadcast WM_FONTCHANGE", system/MachineState.h) are delivered; anything else fails (0,
// ERROR_INVALID_PARAMETER).
LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult);

namespace spooler {
using DevModeChangeListener = std::function<void(const std::u16string& printerName)>;
// A window that handles WM_DEVMODECHANGE; the id removes it again.
int AddDevModeChangeListener(DevModeChangeListener listener);
void RemoveDevModeChangeListener(int id);
}  // namespace spooler
