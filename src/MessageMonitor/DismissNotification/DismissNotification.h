// vlq07DismissNotification: closes, or only looks for, a top-level window by its caption (the
// notification client's message box, whose caption is the printer name).
//
//   vlq07DismissNotification <title>            close mode: WM_CLOSE, then 5 when the window is
//                                               still there 1000 ms later, 6 when it is not (or
//                                               was never found)
//   vlq07DismissNotification <title> <anything> query mode: 5 when the window exists, else 6
//
// No argument, or more than two, end with 0 (more than two after printing the title). The title
// is written to the standard output first.
#pragma once

#include <cstdio>

inline constexpr int kDismissNothingAsked = 0;
inline constexpr int kDismissWindowThere = 5;
inline constexpr int kDismissWindowGone = 6;

// The program's work on its narrow arguments (argv[0] the program), the title written to `out`;
// returns the exit code.
int RunDismissNotification(int argc, char** argv, std::FILE* out);
