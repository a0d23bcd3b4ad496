// What a program's main window takes from its module beside its class: the class's icons and the
// program's accelerator table. WinUser.h includes this header.
#pragma once

#include "resources/Resources.h"
#include "win32/WinTypes.h"

struct HICON__;
struct HACCEL__;
using HACCEL = HACCEL__*;
struct tagMSG;

#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
inline constexpr DWORD ERROR_INVALID_ACCEL_HANDLE = 1403;

// An icon of the module's RT_GROUP_ICON resources at its own size, shared: it lives as long as
// the process (imaging/UserImages.cpp makes it). Null with ERROR_RESOURCE_NAME_NOT_FOUND.
HICON__* LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);

// The module's RT_ACCELERATOR table of that name, or null (with the resource lookup's error) when
// the module has none; a table of damaged size is refused with ERROR_INVALID_DATA. The table
// lives as long as the process.
HACCEL LoadAcceleratorsW(HINSTANCE hInstance, LPCWSTR lpTableName);
// Turns a key message of the table into WM_COMMAND. No keyboard reaches windows here, so no
// message is ever translated: 0, with ERROR_INVALID_ACCEL_HANDLE for a null or unknown table.
int TranslateAcceleratorW(HWND hWnd, HACCEL hAccTable, tagMSG* lpMsg);
