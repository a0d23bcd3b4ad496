/*
 * Lets a test read and operate a dialog by control id, as a person would. The host keeps only the
 * window handle, so reads go to the current window store, mostly through a new DialogSurface. An
 * id that is not there gives false, an empty value or -1. Actions find the control and pass it to
 * UserChoose or UserClick, whose answer comes back unchanged.
 */
#include "ui/DialogHost.h"

namespace ui {

bool DialogHost::Open() const { return Surface().Valid(); }

bool DialogHost::Shown() const { return IsWindowVisible(_dialog) != FALSE; }

std::u16string DialogHost::Caption() const {
  auto w = FindWindow(_dialog);
  return w ? w->text : std::u16string();
}

bool DialogHost::Has(int id) const { return Surface().Control(id) != nullptr; }

std::u16string DialogHost::Text(int id) const {
  const auto state = Surface().State(id);
  return state ? state->text : std::u16string();
}

bool DialogHost::Visible(int id) const {
  const auto state = Surface().State(id);
  return state && state->visible;
}

bool DialogHost::Enabled(int id) const {
  const auto state = Surface().State(id);
  return state && state->enabled;
}

bool DialogHost::Focused(int id) const {
  HWND control = Surface().Control(id);
  return control && GetFocus() == control;
}

std::vector<std::u16string> DialogHost::Items(int id) const {
  const auto state = Surface().State(id);
  return state ? state->items : std::vector<std::u16string>();
}

int DialogHost::Selection(int id) const {
  const auto state = Surface().State(id);
  return state ? state->selection : -1;
}

// Texts without an id appear as -1, so that value can occur more than once.
std::vector<int> DialogHost::VisibleIds() const {
  std::vector<int> ids;
  const DialogSurface surface = Surface();
  for (HWND control : surface.Controls()) {
    const auto state = surface.State(control);
    if (state && state->visible) ids.push_back(surface.Id(control));
  }
  return ids;
}

bool DialogHost::Choose(int id, int index) { return UserChoose(Surface().Control(id), index); }

bool DialogHost::Press(int id) { return UserClick(Surface().Control(id)); }

}  // namespace ui
