/*
 * Keeps a process-wide table of callbacks and runs them when a WM_DEVMODECHANGE broadcast is sent.
 * Adding a listener, removing one and taking the list for a broadcast share one mutex. The
 * callbacks run in id order on the sender's thread, after that mutex is released.
 */
#include "spooler/DevModeBroadcast.h"

#include <map>
#include <mutex>
#include <vector>

#include "system/MachineState.h"
#include "win32/WinError.h"

namespace spooler {

namespace {
std::mutex g_mutex;
std::map<int, DevModeChangeListener>& Listeners() {
  static std::map<int, DevModeChangeListener> listeners;
  return listeners;
}
int g_next = 1;
}  // namespace

int AddDevModeChangeListener(DevModeChangeListener listener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Listeners()[g_next] = std::move(listener);
  return g_next++;
}

void RemoveDevModeChangeListener(int id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Listeners().erase(id);
}

}  // namespace spooler

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM, LPARAM lParam, UINT, UINT, PDWORD_PTR lpdwResult) {
  if (hWnd == HWND_BROADCAST && Msg == WM_FONTCHANGE) {
    sys::AppendJournal("broadcast WM_FONTCHANGE");
    if (lpdwResult) *lpdwResult = 0;
    return 1;
  }
  if (hWnd != HWND_BROADCAST || Msg != WM_DEVMODECHANGE || !lParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string name = reinterpret_cast<const WCHAR*>(lParam);
  // Works on a copy, so a callback may add or remove listeners without deadlocking on the mutex;
  // such a change counts from the next broadcast.
  std::vector<spooler::DevModeChangeListener> listeners;
  {
    std::lock_guard<std::mutex> lock(spooler::g_mutex);
    for (auto& [id, l] : spooler::Listeners()) listeners.push_back(l);
  }
  for (auto& l : listeners) l(name);
  if (lpdwResult) *lpdwResult = 0;
  return 1;
}
