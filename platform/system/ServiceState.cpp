/*
 * Keeps each service's running state in a small JSON file in the machine's services folder, named
 * after the service. Reading, updating and removing a state take an exclusive lock on one file in
 * that folder, so processes that change the same service do so in turn. An update reads the old
 * state, lets the caller change it and puts a new file in its place by renaming. Whether a
 * recorded process is still the same one is judged from /proc by its start time.
 */
#include "system/ServiceState.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace sys {

namespace {

using nlohmann::json;

std::string Folder() { return win32::MachineFolder("services"); }

// A file name for a service name: letters and digits in lower case (service names ignore case),
// every other character as "%xx" of its UTF-8 bytes.
std::string FileStem(std::u16string_view name) {
  // The lower-case hex digits cannot clash with a literal percent sign, which is itself escaped.
  // "My Svc" becomes "my%20svc", so a slash or dot in a name cannot alter the path.
  static const char* const digits = "0123456789abcdef";
  std::string stem;
  for (unsigned char c : win32::Utf16ToUtf8(name)) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_') {
      stem += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      stem += static_cast<char>(c + 32);
    } else {
      stem += '%';
      stem += digits[c >> 4];
      stem += digits[c & 15];
    }
  }
  return stem;
}

// Undoes the escapes of FileStem but not its lower-casing: "my%20svc" gives "my svc" even if the
// service was named "My Svc". Compare the result without regard to case.
std::u16string NameOfStem(const std::string& stem) {
  std::string name;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    if (stem[i] == '%' && i + 2 < stem.size()) {
      name += static_cast<char>(std::stoi(stem.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      name += stem[i];
    }
  }
  return win32::Utf8ToUtf16(name);
}

std::string StatePath(std::u16string_view name) { return Folder() + "/" + FileStem(name) + ".state"; }

class ServicesLock {
 public:
  ServicesLock() {
    // Close-on-exec keeps a program started meanwhile from inheriting the descriptor, which would
    // hold the lock beyond this object's life.
    m_fd = ::open((Folder() + "/services.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
      // A signal can interrupt the wait, so flock is tried again on EINTR.
      while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {}
    }
  }
  ~ServicesLock() {
    // Closing the descriptor also releases the lock.
    if (m_fd >= 0) ::close(m_fd);
  }
  ServicesLock(const ServicesLock&) = delete;
  ServicesLock& operator=(const ServicesLock&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// The caller takes the lock. A missing file, bad JSON or a value of the wrong type gives a default
// state (pid 0, state 0), never a half-filled one.
ServiceRunState ReadUnlocked(std::u16string_view name) {
  ServiceRunState s;
  std::ifstream in(StatePath(name));
  if (!in) return s;
  try {
    const json j = json::parse(in);
    s.pid = j.value("pid", std::int64_t{0});
    s.startTime = j.value("startTime", std::uint64_t{0});
    const json st = j.value("status", json::array());
    if (st.is_array() && st.size() == 7) {
      // The order must match the array that UpdateServiceState writes.
      DWORD* fields[] = {&s.status.dwServiceType,
                         &s.status.dwCurrentState,
                         &s.status.dwControlsAccepted,
                         &s.status.dwWin32ExitCode,
                         &s.status.dwServiceSpecificExitCode,
                         &s.status.dwCheckPoint,
                         &s.status.dwWaitHint};
      for (std::size_t i = 0; i < 7; ++i) *fields[i] = st[i].get<DWORD>();
    }
    s.arguments = j.value("arguments", std::vector<std::string>());
    for (const json& h : j.value("holders", json::array()))
      if (h.is_array() && h.size() == 2) s.holders[h[0].get<std::int64_t>()] = h[1].get<std::uint32_t>();
  } catch (const std::exception&) {
    return ServiceRunState{};
  }
  return s;
}

}  // namespace

std::u16string ServiceKeyPath(std::u16string_view name) {
  return u"SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(name);
}

std::string ServiceSocketPath(std::u16string_view name) { return Folder() + "/" + FileStem(name) + ".sock"; }

ServiceRunState ReadServiceState(std::u16string_view name) {
  ServicesLock lock;
  return ReadUnlocked(name);
}

// The callback runs with the lock held. It must not call this function, ReadServiceState or
// RemoveServiceState, because flock on a second descriptor would wait for the first forever.
bool UpdateServiceState(std::u16string_view name, const std::function<void(ServiceRunState&)>& change) {
  ServicesLock lock;
  if (!lock.Held()) return false;
  ServiceRunState s = ReadUnlocked(name);
  change(s);
  json j;
  j["pid"] = s.pid;
  j["startTime"] = s.startTime;
  const SERVICE_STATUS& st = s.status;
  j["status"] = {
      st.dwServiceType, st.dwCurrentState, st.dwControlsAccepted, st.dwWin32ExitCode, st.dwServiceSpecificExitCode,
      st.dwCheckPoint,  st.dwWaitHint};
  j["arguments"] = s.arguments;
  // Set first so that no holders is written as an empty array, not null. Entries whose count fell
  // to 0 are dropped here.
  j["holders"] = json::array();
  for (const auto& [pid, count] : s.holders)
    if (count > 0) j["holders"].push_back({pid, count});
  const std::string path = StatePath(name);
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << j.dump();
    if (!out.flush()) return false;
  }
  // The rename swaps the whole file at once, so a failure before it leaves the previous state
  // intact.
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

void RemoveServiceState(std::u16string_view name) {
  ServicesLock lock;
  ::unlink(StatePath(name).c_str());
}

std::vector<std::u16string> ServicesWithState() {
  std::vector<std::u16string> names;
  DIR* dir = ::opendir(Folder().c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string file = e->d_name;
    if (file.size() > 6 && file.compare(file.size() - 6, 6, ".state") == 0)
      names.push_back(NameOfStem(file.substr(0, file.size() - 6)));
  }
  ::closedir(dir);
  return names;
}

std::uint64_t ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or ")", so fields are
  // counted from the last ")". In "7 (a) b) S 1" the state read is "S".
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  // After the command: state (field 3) ... starttime (field 22).
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && field == "Z") return 0;
    if (i == 22) return std::stoull(field);
  }
  return 0;
}

bool ProcessRuns(std::int64_t pid, std::uint64_t startTime) {
  if (pid <= 0) return false;
  // Signal 0 only tests for existence. A failure other than ESRCH, such as EPERM, still means that
  // the process exists.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  const std::uint64_t now = ProcessStartTime(static_cast<pid_t>(pid));
  // A recorded start time of 0 accepts whichever process has the pid now.
  return now != 0 && (startTime == 0 || now == startTime);
}

bool ServiceRuns(const ServiceRunState& state) {
  // State 0, before the first report, counts as running while the process lives.
  return state.pid > 0 && state.status.dwCurrentState != SERVICE_STOPPED && ProcessRuns(state.pid, state.startTime);
}

}  // namespace sys
