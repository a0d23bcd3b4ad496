// The names under which the Qt front end's widgets can be found (the window tests read what each
// widget shows): the sheet's window carries the sheet's handle, each control's widget its
// control's handle, as quintptr properties; the buttons and the tabs are named.
#pragma once

inline constexpr char kQtSheetProperty[] = "vlq07Sheet";
// A message box's window (a QMessageBox) carries the box's handle; its buttons are named
// "vlq07Button<id>" (IDOK: "vlq07Button1", IDHELP: "vlq07Button9").
inline constexpr char kQtMessageBoxProperty[] = "vlq07MessageBox";
inline constexpr char kQtControlProperty[] = "vlq07Control";
// A top-level dialog's window carries the dialog's handle.
inline constexpr char kQtDialogProperty[] = "vlq07Dialog";
inline constexpr char kQtTabsName[] = "vlq07Tabs";
inline constexpr char kQtOkName[] = "vlq07Ok";
inline constexpr char kQtCancelName[] = "vlq07Cancel";
inline constexpr char kQtApplyName[] = "vlq07Apply";
// An up-down control: a widget with an up and a down arrow button (these object names) and its
// position as the property "position".
inline constexpr char kQtUpArrowName[] = "vlq07Up";
inline constexpr char kQtDownArrowName[] = "vlq07Down";
