// How a window or a started program is shown (ShowWindow, ShellExecuteW, STARTUPINFOW): one
// definition for the window layer and the shell.
#pragma once

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWDEFAULT = 10;
