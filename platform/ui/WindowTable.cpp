// The machine's window table: entry files under the machine root, locked by their owners, and
// the socket each owning process takes posted messages on.
#include "ui/WindowTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "system/Sessions.h"
#include "trace/Trace.h"
#include "ui/Window.h"
#include "win32/DatagramSocket.h"
#include "win32/MachineRoot.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace ui {

namespace {

// Machine handles: far above the handles each process gives its own windows.
constexpr std::uintptr_t kMachineBase = 0x7E0000000000;
constexpr std::uintptr_t kMachineSpan = 0x10000000000;
constexpr std::uintptr_t kHandleStep = 0x10;

// A posted message on the wire: handle, message, wParam, lParam (8 + 4 + 8 + 8 bytes).
constexpr std::size_t kDatagram = 28;

std::string Folder() { return win32::MachineFolder("windows"); }

// The name is the handle in bare hexadecimal, which MachineWindows parses back: 0x7E0000000010
// gives "7e0000000010.window".
std::string EntryPath(const std::string& folder, std::uintptr_t handle) {
  char name[32];
  std::snprintf(name, sizeof name, "%llx", static_cast<unsigned long long>(handle));
  return folder + "/" + name + ".window";
}

std::string SocketPath(DWORD pid) { return Folder() + "/" + std::to_string(pid) + ".sock"; }

std::string Utf8(const std::u16string& text) { return win32::Utf16ToUtf8(text); }
std::u16string Wide(const nlohmann::json& value) {
  return value.is_string() ? win32::Utf8ToUtf16(value.get<std::string>()) : std::u16string();
}

std::string Serialise(const TableWindow& w) {
  nlohmann::json buttons = nlohmann::json::array();
  for (const TableButton& b : w.buttons) buttons.push_back({{"id", b.id}, {"text", Utf8(b.text)}});
  const nlohmann::json entry{{"process", w.process},       {"session", w.session}, {"class", Utf8(w.className)},
                             {"caption", Utf8(w.caption)}, {"text", Utf8(w.text)}, {"style", w.style},
                             {"buttons", buttons}};
  // With the replace handler, text that is not valid UTF-8 gets replacement characters instead of
  // making dump throw.
  return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The handle comes from the file's name, not its contents. Bytes that are not a JSON object give
// false; absent fields become zero or empty.
bool Parse(const std::string& bytes, std::uintptr_t handle, TableWindow& w) {
  const nlohmann::json entry = nlohmann::json::parse(bytes, nullptr, false);
  if (!entry.is_object()) return false;
  w.handle = reinterpret_cast<HWND>(handle);
  w.process = entry.value("process", 0u);
  w.session = entry.value("session", 0u);
  // Fetched as raw JSON so that Wide can turn a value that is not a string into empty text.
  w.className = Wide(entry.value("class", nlohmann::json()));
  w.caption = Wide(entry.value("caption", nlohmann::json()));
  w.text = Wide(entry.value("text", nlohmann::json()));
  w.style = entry.value("style", 0u);
  const nlohmann::json buttons = entry.value("buttons", nlohmann::json::array());
  if (buttons.is_array()) {
    for (const nlohmann::json& b : buttons)
      if (b.is_object()) w.buttons.push_back({b.value("id", 0), Wide(b.value("text", nlohmann::json()))});
  }
  return true;
}

// A read error ends the loop like the end of the file does; an object cut short this way then
// fails in Parse.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// A write may take only part of the bytes, so the loop goes on from where the last one stopped.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one entry; a file no live process holds is removed and gives nothing.
std::optional<TableWindow> ReadEntry(const std::string& path, std::uintptr_t handle) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The owner keeps a shared lock, so an exclusive one is granted only when no descriptor holds
  // the file any more. Locks belong to the open file, not the process, so this process's own
  // entries also refuse it and read as live. LOCK_NB keeps the reader from waiting for a living
  // owner.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {  // its owner is gone
    ::unlink(path.c_str());
    ::close(fd);
    return std::nullopt;
  }
  TableWindow w;
  const bool read = Parse(ReadAll(fd), handle, w);
  ::close(fd);
  // An entry that is held but cannot be parsed is skipped and its file left in place.
  if (!read) return std::nullopt;
  return w;
}

// Posted messages from other processes, handed to the window's own thread. The socket goes with
// the process.
class Receiver {
 public:
  bool Start() {
    return m_listener.Start(SocketPath(static_cast<DWORD>(::getpid())),
                            [](const std::uint8_t* bytes, std::size_t size) {
                              if (size != kDatagram) return;  // not a message: dropped
                              std::uint64_t handle = 0, w = 0, l = 0;
                              std::uint32_t message = 0;
                              // Copied bytewise because the 8-byte values at offsets 12 and 20 are
                              // unaligned. The byte order is the machine's own, as both ends run
                              // on it; the offsets must match those in PostToMachineWindow.
                              std::memcpy(&handle, bytes, 8);
                              std::memcpy(&message, bytes + 8, 4);
                              std::memcpy(&w, bytes + 12, 8);
                              std::memcpy(&l, bytes + 20, 8);
                              HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
                              if (!IsMachineHandle(window) || !FindWindow(window))
                                return;  // only our own table windows
                              PostMessageW(window, message, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
                            });
  }

 private:
  win32::DatagramListener m_listener;
};

Receiver& TheReceiver() {
  static Receiver receiver;
  return receiver;
}

// The entry files this process holds, by handle.
struct Entries {
  std::mutex lock;
  // The open descriptor carries the shared lock that marks the entry as live, so it must stay open
  // until WithdrawWindow.
  std::map<std::uintptr_t, std::pair<int, std::string>> held;  // descriptor, path
};

Entries& TheEntries() {
  static Entries entries;
  return entries;
}

}  // namespace

// The file lock spans reading, adding and writing back, so two processes cannot draw the same
// number.
HWND NewMachineHandle() {
  const std::string path = Folder() + "/next";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    TRACE_ERROR("the window counter %s cannot be opened (%d)", path.c_str(), errno);
    return nullptr;
  }
  ::flock(fd, LOCK_EX);
  std::uint64_t next = 0;
  // A new, empty counter file reads short and counts as 0. The first number is then 1 and the
  // first handle 0x7E0000000010; kMachineBase itself is not given out.
  if (::pread(fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next)) next = 0;
  ++next;
  const bool written = ::pwrite(fd, &next, sizeof next, 0) == static_cast<ssize_t>(sizeof next);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  // The span has room for 0x1000000000 steps. The last number accepted, 0xFFFFFFFFF, gives a
  // handle 0x10 below the end of the range, which IsMachineHandle still takes.
  if (!written || next >= kMachineSpan / kHandleStep) {
    TRACE_ERROR("the window counter %s cannot be moved on", path.c_str());
    return nullptr;
  }
  return reinterpret_cast<HWND>(kMachineBase + next * kHandleStep);
}

// Tests the number alone, without touching the table: 0x7E0000000010 passes, 0x7E0000000018 is off
// the step and fails.
bool IsMachineHandle(HWND handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  return value > kMachineBase && value < kMachineBase + kMachineSpan && value % kHandleStep == 0;
}

bool EnterWindow(const TableWindow& window) {
  if (!IsMachineHandle(window.handle)) return false;
  // Started before the entry appears, so whoever finds the window can already post to it. A
  // failure here only warns; the window is entered all the same.
  if (!TheReceiver().Start()) TRACE_WARNING("windows of this process take no messages from other processes");
  const std::string folder = Folder();
  const auto handle = reinterpret_cast<std::uintptr_t>(window.handle);
  const std::string path = EntryPath(folder, handle);
  // The entry is built under a name that MachineWindows does not match, and the rename then shows
  // it complete.
  const std::string partial = path + ".new";
  const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    TRACE_ERROR("the window entry %s cannot be made (%d)", partial.c_str(), errno);
    return false;
  }
  // Locked before it can be seen, so a reader never takes a new entry for a dead one.
  if (::flock(fd, LOCK_SH) != 0 || !WriteAll(fd, Serialise(window)) || ::rename(partial.c_str(), path.c_str()) != 0) {
    TRACE_ERROR("the window entry %s cannot be written (%d)", path.c_str(), errno);
    ::unlink(partial.c_str());
    ::close(fd);
    return false;
  }
  Entries& e = TheEntries();
  std::lock_guard guard(e.lock);
  // The lock stays with the file through the rename, so the descriptor is kept here rather than
  // closed.
  e.held[handle] = {fd, path};
  return true;
}

void WithdrawWindow(HWND handle) {
  std::pair<int, std::string> entry{-1, {}};
  {
    Entries& e = TheEntries();
    std::lock_guard guard(e.lock);
    auto it = e.held.find(reinterpret_cast<std::uintptr_t>(handle));
    // A handle this process does not hold, or one already withdrawn, is ignored.
    if (it == e.held.end()) return;
    entry = it->second;
    e.held.erase(it);
  }
  ::unlink(entry.second.c_str());
  ::close(entry.first);
}

std::vector<TableWindow> MachineWindows() {
  const std::string folder = Folder();
  // The directory comes in no set order; the map sorts by handle, and since the counter only
  // rises, that is oldest first. Gathering the paths first also means ReadEntry removes dead files
  // after the directory is closed.
  std::map<std::uintptr_t, std::string> paths;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      const std::string suffix = ".window";
      // Passes over the counter, the sockets and unfinished ".new" files, and a bare ".window"
      // with no number.
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      char* end = nullptr;
      const unsigned long long value = std::strtoull(name.c_str(), &end, 16);
      // The number must reach exactly to the suffix: "12x.window" stops at the x and is skipped.
      if (end != name.c_str() + name.size() - suffix.size()) continue;
      paths[static_cast<std::uintptr_t>(value)] = folder + "/" + name;
    }
    ::closedir(dir);
  }
  std::vector<TableWindow> windows;
  for (const auto& [handle, path] : paths)
    if (auto w = ReadEntry(path, handle)) windows.push_back(std::move(*w));
  return windows;
}

// Like the full listing, this removes the entry's file when its owner is gone.
std::optional<TableWindow> MachineWindow(HWND handle) {
  if (!IsMachineHandle(handle)) return std::nullopt;
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  return ReadEntry(EntryPath(Folder(), value), value);
}

bool PostToMachineWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto entry = MachineWindow(handle);
  if (!entry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Both parameters cross as plain numbers, so a pointer in them would mean nothing in the
  // receiving process.
  std::uint8_t bytes[kDatagram];
  const std::uint64_t h = reinterpret_cast<std::uintptr_t>(handle), w = wParam, l = static_cast<std::uint64_t>(lParam);
  const std::uint32_t m = message;
  std::memcpy(bytes, &h, 8);
  std::memcpy(bytes + 8, &m, 4);
  std::memcpy(bytes + 12, &w, 8);
  std::memcpy(bytes + 20, &l, 8);
  // Never waits: a receiver whose queue is full loses the message, as a full queue would.
  const bool sent = win32::SendDatagram(SocketPath(entry->process), bytes, sizeof bytes);
  if (!sent) {
    TRACE_WARNING("message 0x%04X to window %p of process %u not delivered (%d)", message, static_cast<void*>(handle),
                  entry->process, errno);
    SetLastError(ERROR_INVALID_THREAD_ID);
  }
  // True means the datagram was sent; the receiver still drops it if the window has gone by then.
  return sent;
}

// A window of this process is pressed through its button control; for one elsewhere the entry's
// button list is checked and WM_COMMAND posted.
bool PressButton(HWND window, int id) {
  if (auto local = FindWindow(window)) {
    auto button = FindChild(window, id);
    return button && UserClick(button->handle);
  }
  const auto entry = MachineWindow(window);
  if (!entry) return false;
  bool has = false;
  for (const TableButton& b : entry->buttons) has = has || b.id == id;
  // The id goes in the low word and BN_CLICKED, which is 0, in the high one, so button 6 gives
  // wParam 6. lParam is 0 as there is no control handle to pass.
  return has && PostToMachineWindow(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
}

}  // namespace ui

// --- The window functions over the table ---

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  const DWORD session = sys::CurrentSessionId();
  HWND found = nullptr;
  for (const ui::TableWindow& w : ui::MachineWindows()) {
    if (w.session != session) continue;
    // A null class or caption matches any window. Classes compare without regard to case, captions
    // exactly.
    if (lpClassName && !win32::EqualIgnoreCaseOrdinal(w.className, lpClassName)) continue;
    if (lpWindowName && w.caption != lpWindowName) continue;
    found = w.handle;  // of several, the newest
  }
  if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
  return found;
}
