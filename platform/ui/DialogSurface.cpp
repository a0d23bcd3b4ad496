/*
 * Answers questions about a dialog by looking its window up on each call, so nothing is cached and
 * a destroyed dialog gives zero or empty values. States are copies: changing one does not change
 * the control.
 */
#include "ui/DialogSurface.h"

namespace ui {

bool DialogSurface::Valid() const { return FindWindow(_dialog) != nullptr; }

int DialogSurface::Width() const {
  auto w = FindWindow(_dialog);
  return w ? w->dialogWidth : 0;
}

int DialogSurface::Height() const {
  auto w = FindWindow(_dialog);
  return w ? w->dialogHeight : 0;
}

int DialogSurface::FontSize() const {
  auto w = FindWindow(_dialog);
  return w ? w->fontSize : 0;
}

std::u16string DialogSurface::FontFace() const {
  auto w = FindWindow(_dialog);
  return w ? w->fontFace : std::u16string();
}

std::vector<HWND> DialogSurface::Controls() const {
  auto w = FindWindow(_dialog);
  return w ? w->children : std::vector<HWND>{};
}

HWND DialogSurface::Control(int id) const {
  auto c = FindChild(_dialog, id);
  return c ? c->handle : nullptr;
}

int DialogSurface::Id(HWND control) const {
  auto c = FindWindow(control);
  return c ? c->id : 0;
}

std::optional<ControlState> DialogSurface::State(int id) const {
  auto c = FindChild(_dialog, id);
  if (!c) return std::nullopt;
  return c->control;
}

std::optional<ControlState> DialogSurface::State(HWND control) const {
  auto c = FindWindow(control);
  // Refuses a control of another dialog, whereas Id answers for any window that exists.
  if (!c || c->parent != _dialog) return std::nullopt;
  return c->control;
}

// Adding half the divisor before dividing rounds to the nearest pixel: 3 units at width 6 give (18
// + 2) / 4 = 5.
int DialogUnitsToPixelsX(int units, int averageCharWidth) { return (units * averageCharWidth + 2) / 4; }
int DialogUnitsToPixelsY(int units, int charHeight) { return (units * charHeight + 4) / 8; }

}  // namespace ui
