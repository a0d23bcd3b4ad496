// The manager's calls over the services' records (winsvc.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system/MachineServices.h"
#include "system/MachineState.h"
#include "system/Processes.h"
#include "system/ServiceControlFrames.h"
#include "system/ServiceState.h"
#include "system/winsvc.h"
#include "win32/Clock.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

// Keeps every service in two places: a registry record that says what it is, and a run state that
// says which process runs it, what status it reported and which processes hold handles. A handle
// carries the name and the rights asked for at open, which the start, control, delete and config
// calls test before they act. Starting launches the program and waits on a pipe for its
// dispatcher; controlling sends one frame over the service's socket and reads one answer. Deleting
// sets a flag, and the record goes later, when the service is stopped and its handles are closed.
constexpr DWORD kStartTimeoutMs = 30000;
// Serves twice: as the socket's send and receive timeout in ControlService, and as the longest
// wait for STOPPED in StopRunningServices.
constexpr DWORD kControlTimeoutMs = 30000;
// The descriptor on which a started service's dispatcher reports that it connected.
constexpr int kServiceReadyFd = 201;

class ManagerObject final : public win32::KernelObject {
 public:
  explicit ManagerObject(DWORD a) : access(a) {}
  const DWORD access;
};

// Holds a name and a mask but no copy of the record or the state. The calls look both up by name
// each time, so a handle sees what other processes changed since it was opened.
class ServiceObject final : public win32::KernelObject {
 public:
  ServiceObject(std::u16string n, DWORD a) : name(std::move(n)), access(a) {}
  const std::u16string name;
  const DWORD access;
};

// Gives null for a manager handle, which is how CloseServiceHandle tells the two kinds of handle
// apart.
std::shared_ptr<ServiceObject> ServiceOf(SC_HANDLE h) { return win32::ReferenceHandleAs<ServiceObject>(h); }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A name becomes one part of a registry path, so both slashes are refused: "a\b" would otherwise
// mean a key b below a key a.
bool ValidName(LPCWSTR name) {
  if (!name || !*name) return false;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'/' || *p == u'\\') return false;
  return true;
}

// The record's key, opened for reading (null when the service does not exist).
HKEY OpenRecord(std::u16string_view name, REGSAM access = KEY_READ) {
  HKEY key = nullptr;
  // The caller owns the key and must close it. Any failure to open looks like a missing record,
  // including one caused by the access asked for.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sys::ServiceKeyPath(name).c_str(), 0, access, &key) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

// Falls back when the value is missing, has another type or does not fit into four bytes.
DWORD ReadDword(HKEY key, const char16_t* value, DWORD fallback) {
  DWORD data = 0, size = sizeof data, type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return fallback;
  return data;
}

// Asks for the size first, then reads into a buffer one unit longer, so the text ends in a zero
// even if the stored value does not. "ab" with its terminator is 6 bytes: the buffer gets 4 units
// and the resize cuts it to 2. A value that grew between the two reads gives an empty string, as a
// missing one does.
std::u16string ReadText(HKEY key, const char16_t* value) {
  DWORD size = 0, type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  std::u16string text(size / 2 + 1, u'\0');
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return {};
  text.resize(win32::WideLength(text.c_str()));
  return text;
}

void WriteDword(HKEY key, const char16_t* value, DWORD data) {
  RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

// A view need not end in a zero, so the text is copied to get one, and the size counts it:
// "LocalSystem" has 11 units and is written as 24 bytes.
void WriteText(HKEY key, const char16_t* value, std::u16string_view text, DWORD type = REG_SZ) {
  const std::u16string copy(text);
  RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(copy.c_str()),
                 static_cast<DWORD>((copy.size() + 1) * sizeof(char16_t)));
}

// A missing record counts as not marked, so FinishDeletion does nothing for a service that is
// already gone.
bool MarkedForDeletion(std::u16string_view name) {
  HKEY key = OpenRecord(name);
  if (!key) return false;
  const bool marked = ReadDword(key, u"DeleteFlag", 0) != 0;
  RegCloseKey(key);
  return marked;
}

// The status a caller sees (a service process that ended is stopped).
SERVICE_STATUS CurrentStatus(std::u16string_view name, DWORD type) {
  const sys::ServiceRunState state = sys::ReadServiceState(name);
  SERVICE_STATUS status = state.status;
  // The stored status stands while the process runs. Afterwards it is rebuilt, so a service killed
  // while RUNNING reads as STOPPED though it never reported that.
  if (!sys::ServiceRuns(state)) {
    // A process that ended without reporting STOPPED leaves its socket behind.
    if (state.pid > 0) ::unlink(sys::ServiceSocketPath(name).c_str());
    status = SERVICE_STATUS{};
    status.dwServiceType = type;
    status.dwCurrentState = SERVICE_STOPPED;
    // The exit code is kept if the service itself reported STOPPED. Otherwise the stored code
    // comes from an earlier report of a run that was cut off, and 0 is given.
    status.dwWin32ExitCode = state.status.dwCurrentState == SERVICE_STOPPED ? state.status.dwWin32ExitCode : 0;
  }
  if (status.dwServiceType == 0) status.dwServiceType = type;
  return status;
}

DWORD RecordType(std::u16string_view name) {
  HKEY key = OpenRecord(name);
  if (!key) return SERVICE_WIN32_OWN_PROCESS;
  const DWORD type = ReadDword(key, u"Type", SERVICE_WIN32_OWN_PROCESS);
  RegCloseKey(key);
  return type;
}

// Removes a service marked for deletion once it is stopped and no live process holds a handle.
void FinishDeletion(std::u16string_view name) {
  // Runs after every close of a service handle, so for a service that nobody deleted it must
  // change nothing.
  if (!MarkedForDeletion(name)) return;
  const sys::ServiceRunState state = sys::ReadServiceState(name);
  if (sys::ServiceRuns(state)) return;
  // A count left by a process that ended without closing its handles does not hold up the removal.
  // With {100: 1, 200: 0} and process 100 gone, the record is removed.
  for (const auto& [pid, count] : state.holders)
    if (count > 0 && sys::ProcessRuns(pid, 0)) return;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, sys::ServiceKeyPath(name).c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, sys::ServiceKeyPath(name).c_str());
  sys::RemoveServiceState(name);
  sys::AppendJournal("service " + win32::Utf16ToUtf8(name) + " deleted");
}

// Inserts the handle, then adds one to this process's count in the shared run state.
// CloseServiceHandle takes it off again, and FinishDeletion reads the counts, so a service handle
// made any other way would not hold off a deletion. If the insert fails, nothing is counted.
SC_HANDLE NewServiceHandle(std::u16string_view name, DWORD access) {
  HANDLE h = win32::InsertHandle(std::make_shared<ServiceObject>(std::u16string(name), access));
  if (!h) return nullptr;
  const std::int64_t self = ::getpid();
  sys::UpdateServiceState(name, [&](sys::ServiceRunState& s) { ++s.holders[self]; });
  return h;
}

// Returns a connected descriptor that the caller must close, or -1. The length test uses >=
// because the terminator has to fit too: with the 108 bytes Linux gives sun_path, the longest path
// is 107 characters.
int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits for the dispatcher's line on the ready pipe: true once it came, false when the pipe ended
// (the program ended first) or the time ran out.
bool WaitConnected(int fd, DWORD milliseconds) {
  const ULONGLONG start = win32::RealClock().TickCount64();
  for (;;) {
    const ULONGLONG spent = win32::RealClock().TickCount64() - start;
    if (spent >= milliseconds) return false;
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 100 ms, shorter near the end: with 30000 ms allowed and 29950
    // spent, the slice is 50. The subtraction cannot wrap, because the test above has returned
    // once the limit is reached.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<ULONGLONG>(100, milliseconds - spent)));
    if (r < 0 && errno != EINTR) return false;
    if (r > 0) {
      char buffer[16];
      // A pipe with no writer left also wakes the poll, and read then returns 0. That is how a
      // program that quits early is noticed before the time runs out.
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      return n > 0;
    }
  }
}

// Decides from the last reported status whether a control is sent at all. While a start or stop is
// pending even INTERROGATE is refused. Controls with no accept bit tested here otherwise pass: a
// service that accepts just STOP still gets control 200.
bool ControlAccepted(DWORD control, const SERVICE_STATUS& status) {
  if (status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_STOP_PENDING) return false;
  switch (control) {
    case SERVICE_CONTROL_STOP: return (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return (status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
    case SERVICE_CONTROL_PARAMCHANGE: return (status.dwControlsAccepted & SERVICE_ACCEPT_PARAMCHANGE) != 0;
    default: return true;
  }
}

// Gives the right a handle must carry for a control. Pause, continue and parameter change share
// one right, so a handle opened with SERVICE_STOP alone can send STOP but not INTERROGATE.
DWORD RightFor(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE: return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
    default: return SERVICE_USER_DEFINED_CONTROL;
  }
}

// The services a machine root holds from its first use, as Windows ships them: the print
// spooler. Written once per root (a marker beside the running states says so), so a service the
// machine's owner deleted later stays deleted.
void EnsureShippedServices() {
  const std::string marker = win32::MachineFolder("services") + "/shipped";
  if (::access(marker.c_str(), F_OK) == 0) return;
  HKEY key = nullptr;
  DWORD disposition = 0;
  // On failure the function leaves without writing the marker, so the next call tries again.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, sys::ServiceKeyPath(u"Spooler").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, &disposition) != ERROR_SUCCESS)
    return;
  // A record that was already there keeps its values; they are filled in just for a key this call
  // created.
  if (disposition == REG_CREATED_NEW_KEY) {
    WriteDword(key, u"Type", SERVICE_WIN32_OWN_PROCESS);
    WriteDword(key, u"Start", SERVICE_AUTO_START);
    WriteDword(key, u"ErrorControl", SERVICE_ERROR_NORMAL);
    WriteText(key, u"ImagePath", u"C:\\Windows\\system32\\spoolsv.exe", REG_EXPAND_SZ);
    WriteText(key, u"DisplayName", u"Print Spooler");
    WriteText(key, u"ObjectName", u"LocalSystem");
  }
  RegCloseKey(key);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR, DWORD dwDesiredAccess) {
  // Null and empty mean this machine. Any other name is answered as a server that cannot be
  // reached.
  if (lpMachineName && *lpMachineName) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  EnsureShippedServices();
  return win32::InsertHandle(std::make_shared<ManagerObject>(dwDesiredAccess));
}

// Writes the record and returns a counted handle; nothing is started. Arguments are checked before
// the duplicate test, so a bad name is reported ahead of an existing service. The program file is
// not looked for here: a wrong path shows up in StartServiceW.
SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR, LPDWORD lpdwTagId, LPCWSTR, LPCWSTR lpServiceStartName, LPCWSTR) {
  auto manager = win32::ReferenceHandleAs<ManagerObject>(hSCManager);
  if (!manager) return nullptr;
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!ValidName(lpServiceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (!lpBinaryPathName || !*lpBinaryPathName || dwStartType > SERVICE_DISABLED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A deleted service that still runs or has open handles keeps its record, so its name cannot be
  // used again yet. The flag picks the error that tells the caller which case it is.
  if (HKEY existing = OpenRecord(lpServiceName)) {
    const bool marked = ReadDword(existing, u"DeleteFlag", 0) != 0;
    RegCloseKey(existing);
    SetLastError(marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, sys::ServiceKeyPath(lpServiceName).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    SetLastError(ERROR_CANTWRITE);
    return nullptr;
  }
  WriteDword(key, u"Type", dwServiceType);
  WriteDword(key, u"Start", dwStartType);
  WriteDword(key, u"ErrorControl", dwErrorControl);
  WriteText(key, u"ImagePath", lpBinaryPathName, REG_EXPAND_SZ);
  WriteText(key, u"DisplayName", lpDisplayName && *lpDisplayName ? lpDisplayName : lpServiceName);
  // Services run as the root's user: recorded as the system account.
  WriteText(key, u"ObjectName", lpServiceStartName && *lpServiceStartName ? lpServiceStartName : u"LocalSystem");
  RegCloseKey(key);
  if (lpdwTagId) *lpdwTagId = 0;
  // Clears any run state left under this name, and must come before the handle is made:
  // NewServiceHandle puts this process's count into that state, and a later removal would lose it.
  sys::RemoveServiceState(lpServiceName);
  sys::AppendJournal("service " + win32::Utf16ToUtf8(lpServiceName) + " created");
  return NewServiceHandle(lpServiceName, dwDesiredAccess);
}

// A service marked for deletion gets no new handles, so the ones still open can run out and the
// deletion can complete.
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  if (!win32::ReferenceHandleAs<ManagerObject>(hSCManager)) return nullptr;
  if (!ValidName(lpServiceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  HKEY key = OpenRecord(lpServiceName);
  if (!key) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  const bool marked = ReadDword(key, u"DeleteFlag", 0) != 0;
  RegCloseKey(key);
  if (marked) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return nullptr;
  }
  return NewServiceHandle(lpServiceName, dwDesiredAccess);
}

// Checks the record, finds the program, claims the run state, launches the process and waits for
// its dispatcher. Success means that the dispatcher connected, not that the service is RUNNING; a
// caller that needs RUNNING has to poll QueryServiceStatus. ImagePath supplies the process's own
// arguments, while lpServiceArgVectors go into the run state.
BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors) {
  auto service = ServiceOf(hService);
  if (!service) return FALSE;
  if (!(service->access & SERVICE_START)) return Fail(ERROR_ACCESS_DENIED);
  HKEY key = OpenRecord(service->name);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  const DWORD start = ReadDword(key, u"Start", SERVICE_DEMAND_START);
  const bool marked = ReadDword(key, u"DeleteFlag", 0) != 0;
  const std::u16string imagePath = ReadText(key, u"ImagePath");
  RegCloseKey(key);
  if (marked) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (start == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
  if (sys::ServiceRuns(sys::ReadServiceState(service->name))) return Fail(ERROR_SERVICE_ALREADY_RUNNING);

  const std::vector<std::u16string> split = sys::SplitCommandLine(imagePath);
  if (split.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  const std::string program = sys::FindProgramFile(split[0]);
  if (program.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  std::vector<std::string> args;
  for (const std::u16string& a : split) args.push_back(win32::Utf16ToUtf8(a));
  std::vector<std::string> serviceArgs;
  // Null entries are skipped, so the arguments after one move up a place. A null array counts as
  // no arguments.
  for (DWORD i = 0; i < dwNumServiceArgs && lpServiceArgVectors; ++i)
    if (lpServiceArgVectors[i]) serviceArgs.push_back(win32::Utf16ToUtf8(lpServiceArgVectors[i]));

  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  const std::string name8 = win32::Utf16ToUtf8(service->name);
  // Claim the record before the program runs, so a second start meanwhile finds it running.
  bool claimed = true;
  sys::UpdateServiceState(service->name, [&](sys::ServiceRunState& s) {
    // Tests again inside the update, since another process may have started the service after the
    // check above. claimed carries the result out of the lambda.
    if (sys::ServiceRuns(s)) {
      claimed = false;
      return;
    }
    s.pid = 0;
    s.startTime = 0;
    s.arguments = serviceArgs;
    s.status = SERVICE_STATUS{};
  });
  if (!claimed) {
    ::close(ready[0]);
    ::close(ready[1]);
    return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  }
  const pid_t pid = sys::StartDetachedProcess(program, args,
                                              {{"VLQ07_SERVICE_NAME", name8},
                                               {"VLQ07_SERVICE_READY_FD", std::to_string(kServiceReadyFd)},
                                               {"VLQ07_SESSION_ID", "0"},
                                               {"VLQ07_COMMAND_LINE", win32::Utf16ToUtf8(imagePath)}},
                                              ready[1], kServiceReadyFd);
  ::close(ready[1]);
  // The parent's copy of the write end is closed by now. If it stayed open the pipe would never
  // end, and a program that quits early would hold the wait for the full 30 seconds.
  if (pid < 0) {
    ::close(ready[0]);
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  // Kept beside the pid, the start time can tell this process from a later one that is given the
  // same number.
  const std::uint64_t startTime = sys::ProcessStartTime(pid);
  sys::UpdateServiceState(service->name, [&](sys::ServiceRunState& s) {
    s.pid = pid;
    s.startTime = startTime;
    // The process is already running and may have reported first. START_PENDING is filled in just
    // while the state is still the 0 set by the claim, so an early RUNNING is not overwritten.
    if (s.status.dwCurrentState == 0) {
      s.status.dwServiceType = RecordType(service->name);
      s.status.dwCurrentState = SERVICE_START_PENDING;
    }
  });
  sys::AppendJournal("service " + name8 + " started " + std::to_string(pid));
  const bool connected = WaitConnected(ready[0], kStartTimeoutMs);
  ::close(ready[0]);
  if (!connected) return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  return TRUE;
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  auto service = ServiceOf(hService);
  if (!service) return FALSE;
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER);
  // Lets 1 to 4, 6 to 10 and 128 to 255 through. Shutdown (5) and device events (11) fall between
  // the ranges, so a caller cannot send them with this call.
  const bool known = (dwControl >= SERVICE_CONTROL_STOP && dwControl <= SERVICE_CONTROL_INTERROGATE) ||
                     (dwControl >= SERVICE_CONTROL_PARAMCHANGE && dwControl <= 10) ||
                     (dwControl >= 128 && dwControl <= 255);
  if (!known) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  if (!(service->access & RightFor(dwControl))) return Fail(ERROR_ACCESS_DENIED);
  // The caller's status is filled right after this read, before the tests that can still fail, so
  // a refused control also tells which state the service is in.
  const sys::ServiceRunState state = sys::ReadServiceState(service->name);
  *lpServiceStatus = CurrentStatus(service->name, RecordType(service->name));
  if (!sys::ServiceRuns(state)) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  if (!ControlAccepted(dwControl, state.status)) return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

  const int fd = ConnectTo(sys::ServiceSocketPath(service->name));
  if (fd < 0) return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // 30000 / 1000 gives 30 seconds, so a control handler that never returns ends in a timeout here.
  timeval timeout{kControlTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sys::ControlRequest request;
  request.control = dwControl;
  // Stays empty if the write, the read or the decoding fails. All three end in the same timeout
  // error, and the caller keeps the status taken before the request.
  std::optional<sys::ControlAnswer> answer;
  if (sys::WriteAll(fd, sys::EncodeControlRequest(request))) {
    if (auto body = sys::ReadControlFrame(fd)) answer = sys::DecodeControlAnswer(body->data(), body->size());
  }
  ::close(fd);
  if (!answer) return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  *lpServiceStatus = answer->status;
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  auto service = ServiceOf(hService);
  if (!service) return FALSE;
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER);
  *lpServiceStatus = CurrentStatus(service->name, RecordType(service->name));
  return TRUE;
}

// Sets DeleteFlag without stopping the service or removing the record. FinishDeletion does the
// removal, and not before the caller closes this handle, as its process still counts as a holder.
BOOL DeleteService(SC_HANDLE hService) {
  auto service = ServiceOf(hService);
  if (!service) return FALSE;
  if (!(service->access & SERVICE_DELETE)) return Fail(ERROR_ACCESS_DENIED);
  HKEY key = OpenRecord(service->name, KEY_ALL_ACCESS);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  const bool marked = ReadDword(key, u"DeleteFlag", 0) != 0;
  if (!marked) WriteDword(key, u"DeleteFlag", 1);
  RegCloseKey(key);
  if (marked) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  sys::AppendJournal("service " + win32::Utf16ToUtf8(service->name) + " marked for deletion");
  return TRUE;
}

// The count goes down first, then the handle closes, then the deletion is tried: with the old
// count in place this process would block the removal itself. The service pointer keeps the object
// alive past CloseHandle, so its name can still be used.
BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  if (auto service = ServiceOf(hSCObject)) {
    const std::int64_t self = ::getpid();
    sys::UpdateServiceState(service->name, [&](sys::ServiceRunState& s) {
      auto it = s.holders.find(self);
      if (it != s.holders.end() && it->second > 0) --it->second;
    });
    CloseHandle(hSCObject);
    FinishDeletion(service->name);
    return TRUE;
  }
  if (win32::ReferenceHandleAs<ManagerObject>(hSCObject)) return CloseHandle(hSCObject);
  return FALSE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
  auto service = ServiceOf(hService);
  if (!service) return FALSE;
  if (!(service->access & SERVICE_CHANGE_CONFIG)) return Fail(ERROR_ACCESS_DENIED);
  if (dwInfoLevel != SERVICE_CONFIG_TRIGGER_INFO) return Fail(ERROR_INVALID_LEVEL);
  const auto* info = static_cast<const SERVICE_TRIGGER_INFO*>(lpInfo);
  // Zero triggers without an array is allowed and goes on as an empty list; a count without an
  // array is not.
  if (!info || (info->cTriggers > 0 && !info->pTriggers)) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<sys::StoredTrigger> triggers;
  // Builds the whole list before anything is stored, so a bad entry anywhere leaves the stored
  // triggers as they were.
  for (DWORD i = 0; i < info->cTriggers; ++i) {
    const SERVICE_TRIGGER& t = info->pTriggers[i];
    if (!t.pTriggerSubtype || (t.cDataItems > 0 && !t.pDataItems)) return Fail(ERROR_INVALID_PARAMETER);
    sys::StoredTrigger stored{t.dwTriggerType, t.dwAction, *t.pTriggerSubtype, {}};
    for (DWORD j = 0; j < t.cDataItems; ++j) {
      const SERVICE_TRIGGER_SPECIFIC_DATA_ITEM& item = t.pDataItems[j];
      if (item.cbData > 0 && !item.pData) return Fail(ERROR_INVALID_PARAMETER);
      stored.items.push_back({item.dwDataType, std::vector<std::uint8_t>(item.pData, item.pData + item.cbData)});
    }
    triggers.push_back(std::move(stored));
  }
  if (HKEY key = OpenRecord(service->name)) {
    RegCloseKey(key);
  } else {
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  }
  if (const DWORD error = sys::WriteServiceTriggers(service->name, triggers)) return Fail(error);
  sys::AppendJournal("service " + win32::Utf16ToUtf8(service->name) + " triggers " + std::to_string(triggers.size()));
  return TRUE;
}

// Returns all triggers in one block: info, entries, GUIDs, items, then the items' bytes. A first
// pass sizes the block and a second fills it. The pointers inside refer to lpBuffer itself, so the
// bytes cannot simply be copied to another address and used there.
BOOL QueryServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
  auto service = ServiceOf(hService);
  if (!service) return FALSE;
  if (!(service->access & SERVICE_QUERY_CONFIG)) return Fail(ERROR_ACCESS_DENIED);
  if (dwInfoLevel != SERVICE_CONFIG_TRIGGER_INFO) return Fail(ERROR_INVALID_LEVEL);
  if (!pcbBytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
  if (HKEY key = OpenRecord(service->name)) {
    RegCloseKey(key);
  } else {
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  }
  const std::vector<sys::StoredTrigger> triggers = sys::ReadServiceTriggers(service->name);
  // Rounds up to a multiple of 8, which keeps the next part aligned: 0 stays 0, 5 gives 12 & ~7 =
  // 8, and 8 stays 8.
  auto aligned = [](std::size_t n) { return (n + 7) & ~std::size_t{7}; };
  std::size_t itemCount = 0, dataBytes = 0;
  for (const sys::StoredTrigger& t : triggers) {
    itemCount += t.items.size();
    for (const sys::StoredTriggerItem& item : t.items) dataBytes += aligned(item.data.size());
  }
  // Has to add up the same parts with the same rounding as the pointers laid out below, or the
  // fill would not match the size the caller was told.
  const std::size_t needed = aligned(sizeof(SERVICE_TRIGGER_INFO)) + triggers.size() * sizeof(SERVICE_TRIGGER) +
                             aligned(triggers.size() * sizeof(GUID)) +
                             itemCount * sizeof(SERVICE_TRIGGER_SPECIFIC_DATA_ITEM) + dataBytes;
  *pcbBytesNeeded = static_cast<DWORD>(needed);
  // The size is stored before this test, so a caller can ask without a buffer, read the size and
  // call again.
  if (!lpBuffer || cbBufSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memset(lpBuffer, 0, needed);
  auto* info = reinterpret_cast<SERVICE_TRIGGER_INFO*>(lpBuffer);
  auto* entries = reinterpret_cast<SERVICE_TRIGGER*>(lpBuffer + aligned(sizeof(SERVICE_TRIGGER_INFO)));
  auto* guids = reinterpret_cast<GUID*>(entries + triggers.size());
  auto* items = reinterpret_cast<SERVICE_TRIGGER_SPECIFIC_DATA_ITEM*>(reinterpret_cast<BYTE*>(guids) +
                                                                      aligned(triggers.size() * sizeof(GUID)));
  BYTE* data = reinterpret_cast<BYTE*>(items + itemCount);
  info->cTriggers = static_cast<DWORD>(triggers.size());
  info->pTriggers = triggers.empty() ? nullptr : entries;
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    const sys::StoredTrigger& t = triggers[i];
    guids[i] = t.subtype;
    // items points at this trigger's first item here, and the inner loop moves it on. With 2 and 3
    // items, the two runs begin at 0 and 2.
    entries[i] = SERVICE_TRIGGER{t.type, t.action, &guids[i], static_cast<DWORD>(t.items.size()),
                                 t.items.empty() ? nullptr : items};
    for (const sys::StoredTriggerItem& item : t.items) {
      std::memcpy(data, item.data.data(), item.data.size());
      *items++ = SERVICE_TRIGGER_SPECIFIC_DATA_ITEM{item.type, static_cast<DWORD>(item.data.size()), data};
      data += aligned(item.data.size());
    }
  }
  return TRUE;
}

namespace sys {

// Removes a deleted service whose process has just reported STOPPED (the dispatcher's side).
void FinishServiceDeletion(std::u16string_view name) { FinishDeletion(name); }

}  // namespace sys

namespace sys {

std::vector<ServiceSummary> ListServices() {
  EnsureShippedServices();
  std::vector<ServiceSummary> list;
  HKEY services = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &services) !=
      ERROR_SUCCESS)
    return list;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(services, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY key = OpenRecord(name);
    if (!key) continue;
    ServiceSummary s;
    s.name = name;
    s.startType = ReadDword(key, u"Start", SERVICE_DEMAND_START);
    const DWORD type = ReadDword(key, u"Type", SERVICE_WIN32_OWN_PROCESS);
    const bool hasProgram = !ReadText(key, u"ImagePath").empty();
    RegCloseKey(key);
    // Drivers can have keys here too, and their type has none of the SERVICE_WIN32 bits: a kernel
    // driver's 1 & 0x30 is 0. A key without an ImagePath has nothing to start.
    if (!(type & SERVICE_WIN32) || !hasProgram) continue;
    s.state = CurrentStatus(s.name, type).dwCurrentState;
    list.push_back(s);
  }
  RegCloseKey(services);
  return list;
}

// Starts the automatic services one after another, each start waiting for its dispatcher. A
// failure goes into that service's outcome and the loop goes on. Services that already run or
// start on demand get no outcome.
std::vector<ServiceOutcome> StartAutomaticServices() {
  // The deletions left for this start go before any service runs, as at boot.
  for (const std::u16string& path : win32::ApplyPendingFileRenameOperations())
    AppendJournal("pending deletion not applied " + win32::Utf16ToUtf8(path));
  std::vector<ServiceOutcome> outcomes;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  for (const ServiceSummary& s : ListServices()) {
    if (s.startType != SERVICE_AUTO_START || s.state != SERVICE_STOPPED) continue;
    ServiceOutcome outcome{s.name, ERROR_SUCCESS};
    SC_HANDLE service = OpenServiceW(manager, s.name.c_str(), SERVICE_START);
    // The error is read before CloseServiceHandle, whose own calls could replace it.
    if (!service || !StartServiceW(service, 0, nullptr)) outcome.error = GetLastError();
    if (service) CloseServiceHandle(service);
    outcomes.push_back(outcome);
  }
  CloseServiceHandle(manager);
  return outcomes;
}

std::vector<ServiceOutcome> StopRunningServices() {
  std::vector<ServiceOutcome> outcomes;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  for (const ServiceSummary& s : ListServices()) {
    if (s.state == SERVICE_STOPPED) continue;
    ServiceOutcome outcome{s.name, ERROR_SUCCESS};
    SC_HANDLE service = OpenServiceW(manager, s.name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (service && ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      // STOP may be answered while the service is still stopping, so the status is polled every 50
      // ms for up to 30 seconds.
      const ULONGLONG start = win32::RealClock().TickCount64();
      while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
             win32::RealClock().TickCount64() - start < kControlTimeoutMs)
        Sleep(50);
    } else {
      // Keeps the reason the open or the stop failed, even if the kill below then ends the
      // process. A service marked for deletion comes here, since OpenServiceW refuses it.
      outcome.error = GetLastError();
    }
    // Without a handle there is no status to ask for, so the test goes straight to the run state
    // and its pid.
    if (!service || !QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_STOPPED) {
      const ServiceRunState state = ReadServiceState(s.name);
      if (ServiceRuns(state)) ::kill(static_cast<pid_t>(state.pid), SIGKILL);
    }
    if (service) CloseServiceHandle(service);
    outcomes.push_back(outcome);
  }
  CloseServiceHandle(manager);
  return outcomes;
}

}  // namespace sys
