// Test support: a top-level dialog of this process driven as a person would drive it, the way
// PropertySheetHost drives a sheet. Every read reads the dialog's control store; every action
// changes the control as a person's would and notifies the dialog.
#pragma once

#include <string>
#include <vector>

#include "ui/DialogSurface.h"

namespace ui {

class DialogHost {
 public:
  explicit DialogHost(HWND dialog) : _dialog(dialog) {}

  HWND Dialog() const { return _dialog; }
  DialogSurface Surface() const { return DialogSurface(_dialog); }

  // --- What the dialog shows ---
  // False once the dialog is destroyed.
  bool Open() const;
  // The dialog itself is shown.
  bool Shown() const;
  std::u16string Caption() const;
  bool Has(int id) const;
  std::u16string Text(int id) const;
  bool Visible(int id) const;
  bool Enabled(int id) const;
  bool Focused(int id) const;
  std::vector<std::u16string> Items(int id) const;
  int Selection(int id) const;
  // The ids of the controls a person sees, in template order.
  std::vector<int> VisibleIds() const;

  // --- A person's actions ---
  bool Choose(int id, int index);
  bool Press(int id);

 private:
  HWND _dialog;
};

}  // namespace ui
