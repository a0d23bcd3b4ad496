// A dialog's control store as a front end shows it and a test reads it: every control of the
// dialog by id, in template order, with its kind, place and state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/Window.h"

namespace ui {

class DialogSurface {
 public:
  explicit DialogSurface(HWND dialog) : _dialog(dialog) {}

  HWND Dialog() const { return _dialog; }
  // False once the dialog is destroyed.
  bool Valid() const;
  // The dialog's size in dialog units and its font.
  int Width() const;
  int Height() const;
  int FontSize() const;
  std::u16string FontFace() const;
  // The controls in template order (texts without an id included, as -1).
  std::vector<HWND> Controls() const;
  HWND Control(int id) const;
  int Id(HWND control) const;
  // A copy of the control's state; empty for no such control.
  std::optional<ControlState> State(int id) const;
  std::optional<ControlState> State(HWND control) const;

 private:
  HWND _dialog;
};

// Dialog units to pixels, as Windows converts them from the dialog font's average character
// width and height in pixels (a horizontal unit is a quarter of the width, a vertical unit an
// eighth of the height, rounded to the nearest pixel).
int DialogUnitsToPixelsX(int units, int averageCharWidth);
int DialogUnitsToPixelsY(int units, int charHeight);

}  // namespace ui
