// Test support: a property sheet driven as a person would drive it. Either the host makes a sheet
// of its own (pages are added through Info()'s sheet handle and function, then Show(0)), or it
// drives the thread's modal sheets (CommonPropertySheetUIW) with a script while it lives.
// Every action goes to the page shown; every read reads that page's control store. The host also
// answers message boxes as scripted (recording each) and reads the cursor.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/DialogSurface.h"
#include "ui/Frontend.h"
#include "ui/PropertySheet.h"

namespace ui {

class PropertySheetHost {
 public:
  using Script = std::function<void(PropertySheetHost&)>;

  // A sheet of the host's own, destroyed with the host.
  PropertySheetHost();
  // Drives every modal sheet of the thread with the script while the host lives.
  explicit PropertySheetHost(Script script);
  ~PropertySheetHost();
  PropertySheetHost(const PropertySheetHost&) = delete;
  PropertySheetHost& operator=(const PropertySheetHost&) = delete;

  HWND Sheet() const { return _sheet; }
  // A PROPSHEETUI_INFO of the host's own sheet, as the class driver hands it to a plug-in.
  PROPSHEETUI_INFO& Info() { return _info; }

  // --- A person's actions ---
  bool Show(int page);
  bool Click(int id);
  bool Type(int id, const std::u16string& text);
  bool Choose(int id, int index);
  bool Arrow(int id, int delta);
  bool Ok();
  bool Apply();
  bool Cancel();

  // --- What the sheet shows ---
  int PageCount() const;
  int CurrentPage() const;
  HWND PageDialog(int page) const;
  std::u16string PageTitle(int page) const;
  DialogSurface Surface() const;  // of the page shown
  bool Has(int id) const;
  std::optional<ControlState> State(int id) const;
  std::u16string Text(int id) const;
  bool Checked(int id) const;
  bool Enabled(int id) const;
  bool Visible(int id) const;
  std::vector<std::u16string> Items(int id) const;
  int Selection(int id) const;
  int Position(int id) const;
  UINT Limit(int id) const;
  HANDLE Image(int id) const;
  bool ApplyEnabled() const;
  bool Closed() const;
  LONG Result() const;
  int Changed(int page) const;
  int Unchanged(int page) const;
  std::vector<std::pair<HANDLE, LRESULT>> SetResults() const;

  // --- Message boxes and the cursor ---
  // The answers to give, in order; a box beyond them is answered IDCANCEL.
  void AnswerMessageBoxes(std::vector<int> answers);
  const std::vector<MessageBoxRecord>& MessageBoxes() const { return _boxes; }
  HCURSOR Cursor() const;

  // Makes a control hold at most `capacity` items (CB_ERRSPACE / LB_ERRSPACE beyond them).
  bool SetListCapacity(int id, std::size_t capacity);

 private:
  HWND ControlOf(int id) const;

  HWND _sheet = nullptr;
  bool _ownSheet = false;
  PROPSHEETUI_INFO _info{};
  Script _script;
  SheetRunner _previousRunner;
  MessageBoxAnswerer _previousAnswerer;
  std::deque<int> _answers;
  std::vector<MessageBoxRecord> _boxes;
};

}  // namespace ui
