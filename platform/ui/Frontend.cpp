// The front end's loading, the answerer of message boxes, and cursors.
#include "ui/Frontend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "resources/Resources.h"
#include "trace/Trace.h"
#include "win32/Module.h"

namespace ui {

namespace {

// Shared by all threads of the process, with lock guarding the other fields.
struct FrontendState {
  std::mutex lock;
  bool tried = false;
  const Vlq07UiFrontend* frontend = nullptr;
  MessageBoxAnswerer answerer;
  HCURSOR cursor = nullptr;
};

FrontendState& State() {
  static FrontendState state;
  return state;
}

// The caller must hold s.lock. tried is set before loading, so a failed load is not repeated and
// later calls get null at once. The module stays loaded because the returned table points into it.
const Vlq07UiFrontend* Load(FrontendState& s) {
  if (s.tried) return s.frontend;
  s.tried = true;
  HMODULE module = LoadLibraryW(u"platform_ui_qt.dll");
  auto entry =
      module ? reinterpret_cast<Vlq07UiFrontendEntryFn>(GetProcAddress(module, "Vlq07UiFrontendEntry")) : nullptr;
  s.frontend = entry ? entry() : nullptr;
  if (!s.frontend) TRACE_ERROR("the window front end cannot be loaded (%u)", GetLastError());
  return s.frontend;
}

bool AskedByEnvironment() {
  const char* value = std::getenv("VLQ07_UI_FRONTEND");
  return value && std::strcmp(value, "qt") == 0;
}

}  // namespace

bool RequestWindows() {
  FrontendState& s = State();
  std::lock_guard guard(s.lock);
  return Load(s) != nullptr;
}

const Vlq07UiFrontend* Frontend() {
  FrontendState& s = State();
  std::lock_guard guard(s.lock);
  // When nobody asked for windows, tried stays false, so a later RequestWindows can still load the
  // front end.
  if (!s.tried && AskedByEnvironment()) return Load(s);
  return s.frontend;
}

SheetRunner FrontendSheetRunner() {
  const Vlq07UiFrontend* frontend = Frontend();
  if (!frontend || !frontend->runSheet) return nullptr;
  return [frontend](HWND sheet) { frontend->runSheet(sheet); };
}

MessageBoxAnswerer SetMessageBoxAnswerer(MessageBoxAnswerer answerer) {
  FrontendState& s = State();
  std::lock_guard guard(s.lock);
  MessageBoxAnswerer previous = std::move(s.answerer);
  s.answerer = std::move(answerer);
  return previous;
}

MessageBoxAnswerer CurrentMessageBoxAnswerer() {
  FrontendState& s = State();
  std::lock_guard guard(s.lock);
  // Returns a copy, so the caller can run the answerer without the lock, and the answerer may
  // itself call SetMessageBoxAnswerer.
  return s.answerer;
}

// A fixed value, so the same cursor compares equal on each call and nothing has to be loaded.
HCURSOR ArrowCursor() { return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(0x7F00) << 4); }
HCURSOR WaitCursor() { return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(0x7F02) << 4); }

}  // namespace ui

HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  if (!hInstance && lpCursorName == IDC_WAIT) return ui::WaitCursor();
  if (!hInstance && lpCursorName == IDC_ARROW) return ui::ArrowCursor();
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR hCursor) {
  ui::FrontendState& s = ui::State();
  HCURSOR previous;
  {
    // The lock must end with this block: Frontend() takes the same mutex, which is not recursive,
    // and would otherwise deadlock. cursorChanged also runs without it.
    std::lock_guard guard(s.lock);
    previous = s.cursor;
    s.cursor = hCursor;
  }
  const Vlq07UiFrontend* frontend = ui::Frontend();
  if (frontend && frontend->cursorChanged) frontend->cursorChanged(hCursor);
  return previous;
}

HCURSOR GetCursor() {
  ui::FrontendState& s = ui::State();
  std::lock_guard guard(s.lock);
  return s.cursor;
}
