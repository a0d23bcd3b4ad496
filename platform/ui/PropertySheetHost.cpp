/*
 * Turns a test's calls into calls on one property sheet and, while a host lives, answers message
 * boxes from a queue of scripted replies. Actions and reads on a control go through ControlOf or
 * State, which look the identifier up afresh on the page now shown, so Show decides which controls
 * the later calls reach. In script mode the sheet arrives through the runner, so sheet calls
 * belong inside the script. What a constructor replaced, the destructor puts back.
 */
#include "ui/PropertySheetHost.h"

namespace ui {

namespace {

// T is taken from the fallback alone, so the fallback fixes the return type: 0u makes Limit read a
// UINT. A missing control reads like one that holds the fallback; Has tells the two apart.
template <class T, class F>
T Read(const PropertySheetHost& host, int id, T fallback, F field) {
  auto state = host.State(id);
  return state ? field(*state) : fallback;
}

}  // namespace

PropertySheetHost::PropertySheetHost() : _ownSheet(true) {
  _info.cbSize = sizeof(PROPSHEETUI_INFO);
  _info.Version = PROPSHEETUI_INFO_VERSION;
  _sheet = CreateSheet(nullptr, &_info.hComPropSheet, &_info.pfnComPropSheet);
  // The box is recorded before an answer is picked, so a box beyond the script is recorded too.
  // With the answers {IDYES}, the first box gets IDYES and the second finds the queue empty and
  // gets IDCANCEL.
  _previousAnswerer = SetMessageBoxAnswerer([this](const MessageBoxRecord& box) {
    _boxes.push_back(box);
    if (_answers.empty()) return IDCANCEL;
    const int answer = _answers.front();
    _answers.pop_front();
    return answer;
  });
}

// The delegated constructor installs the message box answerer. The sheet it also made is not
// wanted here, so it is destroyed, and _info is cleared because its handle belonged to that sheet.
PropertySheetHost::PropertySheetHost(Script script) : PropertySheetHost() {
  DestroySheet(_sheet);
  _sheet = nullptr;
  _ownSheet = false;
  _info = {};
  _script = std::move(script);
  // _sheet is set before the script runs, since every action and read of the host works on it.
  _previousRunner = SetSheetRunner([this](HWND sheet) {
    _sheet = sheet;
    if (_script) _script(*this);
  });
}

// The sheet goes first, while this host still answers: a box that a page opens on PSN_RESET is
// then recorded here. Hosts that overlap must end in reverse order of their making, or a wrong
// runner or answerer is put back.
PropertySheetHost::~PropertySheetHost() {
  if (_ownSheet) DestroySheet(_sheet);
  if (!_ownSheet) SetSheetRunner(std::move(_previousRunner));
  SetMessageBoxAnswerer(std::move(_previousAnswerer));
}

HWND PropertySheetHost::ControlOf(int id) const { return Surface().Control(id); }

bool PropertySheetHost::Show(int page) { return SelectSheetPage(_sheet, page); }
bool PropertySheetHost::Click(int id) { return UserClick(ControlOf(id)); }
bool PropertySheetHost::Type(int id, const std::u16string& text) { return UserType(ControlOf(id), text); }
bool PropertySheetHost::Choose(int id, int index) { return UserChoose(ControlOf(id), index); }
bool PropertySheetHost::Arrow(int id, int delta) { return UserArrow(ControlOf(id), delta); }
bool PropertySheetHost::Ok() { return PressSheetButton(_sheet, SheetButton::Ok); }
bool PropertySheetHost::Apply() { return PressSheetButton(_sheet, SheetButton::Apply); }
bool PropertySheetHost::Cancel() { return PressSheetButton(_sheet, SheetButton::Cancel); }

int PropertySheetHost::PageCount() const { return SheetPageCount(_sheet); }
int PropertySheetHost::CurrentPage() const { return SheetCurrentPage(_sheet); }
HWND PropertySheetHost::PageDialog(int page) const { return SheetPageDialog(_sheet, page); }
std::u16string PropertySheetHost::PageTitle(int page) const { return SheetPageTitle(_sheet, page); }
DialogSurface PropertySheetHost::Surface() const { return DialogSurface(PageDialog(CurrentPage())); }
bool PropertySheetHost::Has(int id) const { return ControlOf(id) != nullptr; }
std::optional<ControlState> PropertySheetHost::State(int id) const { return Surface().State(id); }

std::u16string PropertySheetHost::Text(int id) const {
  return Read(*this, id, std::u16string(), [](const ControlState& c) { return c.text; });
}
bool PropertySheetHost::Checked(int id) const {
  return Read(*this, id, false, [](const ControlState& c) { return c.check == BST_CHECKED; });
}
bool PropertySheetHost::Enabled(int id) const {
  return Read(*this, id, false, [](const ControlState& c) { return c.enabled; });
}
bool PropertySheetHost::Visible(int id) const {
  return Read(*this, id, false, [](const ControlState& c) { return c.visible; });
}
std::vector<std::u16string> PropertySheetHost::Items(int id) const {
  return Read(*this, id, std::vector<std::u16string>(), [](const ControlState& c) { return c.items; });
}
int PropertySheetHost::Selection(int id) const {
  return Read(*this, id, -1, [](const ControlState& c) { return c.selection; });
}
int PropertySheetHost::Position(int id) const {
  return Read(*this, id, 0, [](const ControlState& c) { return c.position; });
}
UINT PropertySheetHost::Limit(int id) const {
  return Read(*this, id, 0u, [](const ControlState& c) { return c.limit; });
}
HANDLE PropertySheetHost::Image(int id) const {
  return Read(*this, id, static_cast<HANDLE>(nullptr), [](const ControlState& c) { return c.image; });
}

bool PropertySheetHost::ApplyEnabled() const { return SheetApplyEnabled(_sheet); }
bool PropertySheetHost::Closed() const { return SheetClosed(_sheet); }
LONG PropertySheetHost::Result() const { return SheetResult(_sheet); }
int PropertySheetHost::Changed(int page) const { return SheetPageMessageCounts(_sheet, page).changed; }
int PropertySheetHost::Unchanged(int page) const { return SheetPageMessageCounts(_sheet, page).unchanged; }
std::vector<std::pair<HANDLE, LRESULT>> PropertySheetHost::SetResults() const { return SheetSetResults(_sheet); }

// Replaces the answers still waiting; it does not add to them.
void PropertySheetHost::AnswerMessageBoxes(std::vector<int> answers) {
  _answers.assign(answers.begin(), answers.end());
}
HCURSOR PropertySheetHost::Cursor() const { return GetCursor(); }

// Reaches only the page shown, so Show must come first; false when that page has no such control.
bool PropertySheetHost::SetListCapacity(int id, std::size_t capacity) {
  auto w = FindWindow(ControlOf(id));
  if (!w) return false;
  w->control.capacity = capacity;
  return true;
}

}  // namespace ui
