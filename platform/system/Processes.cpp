/*
 * Implements the Win32 process calls on top of posix_spawn, fork, waitpid and /proc.
 * CreateProcessW and CreateProcessAsUserW meet in StartProcess, which resolves the command line to
 * an executable file, spawns it and puts a ProcessObject behind the returned handle; the wait,
 * exit code and terminate calls then work on that object. Parent and child talk through a pipe and
 * a few environment variables: the child takes them during static initialisation, and its
 * ReportInputIdle ends the parent's WaitForInputIdle. _popen uses the same resolving and spawning
 * but has its own table of streams. The session and stream tables are shared by the threads of the
 * process, each under its own mutex.
 */
#include "system/Processes.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "system/MachineState.h"
#include "system/Sessions.h"
#include "win32/Clock.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Token.h"
#include "win32/Wait.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

extern char** environ;

namespace sys {

namespace {

// The child gets the write end of the ready pipe under this number and learns the number from
// kReadyVariable.
constexpr int kReadyFd = 200;
constexpr char kReadyVariable[] = "VLQ07_READY_FD";
constexpr char kSessionVariable[] = "VLQ07_SESSION_ID";
// The command line a started program was given (UTF-8), for its GetCommandLineW.
constexpr char kCommandLineVariable[] = "VLQ07_COMMAND_LINE";
constexpr char16_t kSystemFolder[] = u"C:\\Windows\\system32";

// The sessions of the processes this one started (their environment is unreadable once they end).
std::mutex g_sessionMutex;
// Access needs g_sessionMutex. Entries stay after a process has ended, so ProcessIdToSessionId
// also checks that the pid still exists.
std::map<DWORD, DWORD>& StartedSessions() {
  static std::map<DWORD, DWORD> sessions;
  return sessions;
}

// Stands for one child of this process. It owns the read end of the ready pipe, but destroying it
// neither ends nor collects the child. The mutex guards the exit state, because a child's status
// can be collected only once and several threads may ask.
class ProcessObject final : public win32::KernelObject {
 public:
  ProcessObject(pid_t pid, int readyFd) : m_pid(pid), m_readyFd(readyFd) {}
  ~ProcessObject() override {
    if (m_readyFd >= 0) ::close(m_readyFd);
  }

  bool IsWaitable() const override { return true; }
  // Nothing sets a signal when the child ends; the state is found by asking the kernel again on
  // each call.
  bool IsSignalled() override { return Reap(); }
  bool NeedsPolling() override { return true; }

  pid_t Pid() const { return m_pid; }

  // Looks whether the child ended (and collects its exit code). Thread-safe.
  bool Reap() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_exited) return true;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_exited = true;
      // A child ended by a signal gets 128 plus the signal number: SIGKILL (9) gives 137.
      m_exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                     : static_cast<DWORD>(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    } else if (r < 0 && errno == ECHILD) {
      m_exited = true;  // collected elsewhere
    }
    return m_exited;
  }
  // Reap comes first: the stored code has its meaning only once the child has been collected.
  DWORD ExitCode() { return Reap() ? m_exitCode : STILL_ACTIVE; }

  // Waits for the ready line (or the end of the pipe) at most `milliseconds` of real time.
  DWORD WaitReady(DWORD milliseconds) {
    // The descriptor is copied under the lock and polled without it, so a long wait does not block
    // Reap in another thread. The ready line can be read only once, so m_ready answers the later
    // waits.
    int fd;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_ready || m_readyFd < 0) return 0;
      fd = m_readyFd;
    }
    const ULONGLONG start = win32::RealClock().TickCount64();
    for (;;) {
      // Polls in slices of at most 100 ms. A limit of 250 ms gives slices of about 100, 100 and 50
      // ms and then WAIT_TIMEOUT; a limit of 0 times out before the first poll.
      int budget = 100;
      if (milliseconds != INFINITE) {
        const ULONGLONG spent = win32::RealClock().TickCount64() - start;
        if (spent >= milliseconds) return WAIT_TIMEOUT;
        budget = static_cast<int>(std::min<ULONGLONG>(100, milliseconds - spent));
      }
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, budget);
      if (r > 0) {
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Bytes without a line end are dropped and the wait goes on with the same time limit.
        if (n > 0 && std::memchr(buffer, '\n', static_cast<std::size_t>(n)) == nullptr) continue;
        // A line, or the end of the pipe (the child ended or closed it): the wait is over.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready = true;
        return 0;
      }
      // An elapsed slice (0) and an interrupted poll both go round again; the time check at the
      // top of the loop ends the wait.
      if (r < 0 && errno != EINTR) return WAIT_FAILED;
    }
  }

 private:
  std::mutex m_mutex;
  pid_t m_pid;
  int m_readyFd;
  bool m_ready = false;
  bool m_exited = false;
  DWORD m_exitCode = STILL_ACTIVE;
};

// A started process's primary thread: only its handle and identity are used.
class ThreadStandIn final : public win32::KernelObject {};

// The test for a regular file is needed because a directory can also pass the X_OK check.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
  // The length is compared first, since the subtraction would wrap round for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         win32::EqualIgnoreCaseOrdinal(text.substr(text.size() - suffix.size()), suffix);
}

std::string ProgramFolderOfProcess() {
  char buffer[4096];
  // readlink writes no terminating zero, so the path is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

// The executable file in `folder` whose name is `name` ignoring case; empty when there is none.
std::string ExecutableNoCase(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return {};
  // The exact spelling wins over a file that differs only in case, and finding it saves reading
  // the folder.
  if (IsExecutable(folder + "/" + name)) return folder + "/" + name;
  std::string found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      if (EqualNoCase(e->d_name, name) && IsExecutable(folder + "/" + e->d_name)) {
        found = folder + "/" + e->d_name;
        break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

// The file of a program name given the Windows way: the literal name, then the name without
// ".exe" (the module naming rule), letters compared without case; empty when there is none.
std::string ResolveProgram(std::u16string_view name) {
  // For "net.exe" without a folder the order is: net.exe, then net beside this process's program;
  // then net.exe, then net in the platform's program folder. Both spellings are tried in one
  // folder before the next folder is looked at. PATH is not searched.
  if (name.empty()) return {};
  const std::size_t slash = name.find_last_of(u"\\/");
  const std::u16string base(name.substr(slash == std::u16string_view::npos ? 0 : slash + 1));
  std::u16string stem = base;
  // A name that is just ".exe" leaves an empty stem, which ExecutableNoCase rejects.
  if (EndsWithNoCase(stem, u".exe")) stem.resize(stem.size() - 4);
  const std::string base8 = win32::Utf16ToUtf8(base), stem8 = win32::Utf16ToUtf8(stem);
  std::vector<std::string> folders;
  if (slash == std::u16string_view::npos) {
    folders = {ProgramFolderOfProcess(), PlatformProgramFolder()};
  } else if (win32::EqualIgnoreCaseOrdinal(name.substr(0, slash), kSystemFolder)) {
    // The system folder is answered from the platform's program folder, without mapping the path
    // into the machine root.
    folders = {PlatformProgramFolder()};
  } else {
    // Only the folder part of the mapped path is kept; the file name is looked up again without
    // regard to case.
    const std::string mapped = win32::MapPath(name);
    folders = {mapped.substr(0, mapped.find_last_of('/'))};
  }
  for (const std::string& folder : folders) {
    for (const std::string& file : {base8, stem8}) {
      const std::string path = ExecutableNoCase(folder, file);
      if (!path.empty()) return path;
    }
  }
  return {};
}

bool IsCommandProcessor(std::u16string_view program) {
  const std::size_t slash = program.find_last_of(u"\\/");
  const std::u16string_view base = slash == std::u16string_view::npos ? program : program.substr(slash + 1);
  if (!win32::EqualIgnoreCaseOrdinal(base, u"cmd.exe") && !win32::EqualIgnoreCaseOrdinal(base, u"cmd")) return false;
  // A "cmd.exe" in a folder other than the system folder counts as an ordinary program.
  return slash == std::u16string_view::npos || win32::EqualIgnoreCaseOrdinal(program.substr(0, slash), kSystemFolder);
}

// The text after the "/C" (or "/K") switch of a command processor's command line.
bool CommandAfterSwitch(std::u16string_view commandLine, std::u16string& out) {
  // The switch must stand alone between blanks or at an end of the text: "cmd /c net stop x"
  // matches at index 4 and gives " net stop x", while "/cnet" does not match. A switch at the very
  // end gives an empty text, which ResolveCommandLine refuses.
  for (std::size_t i = 0; i + 1 < commandLine.size(); ++i) {
    if (commandLine[i] == u'/' && (commandLine[i + 1] == u'C' || commandLine[i + 1] == u'c') &&
        (i == 0 || commandLine[i - 1] == u' ' || commandLine[i - 1] == u'\t') &&
        (i + 2 == commandLine.size() || commandLine[i + 2] == u' ' || commandLine[i + 2] == u'\t')) {
      out = std::u16string(commandLine.substr(i + 2));
      return true;
    }
  }
  return false;
}

std::vector<std::string> EnvironmentFromBlock(const void* block, bool unicode) {
  std::vector<std::string> env;
  if (unicode) {
    // The block is a row of zero-terminated strings closed by an empty one. For "A=1", "B=2" the
    // pointer steps 4 characters each time and then stands on the closing zero.
    for (const char16_t* p = static_cast<const char16_t*>(block); *p;) {
      const std::size_t n = win32::WideLength(p);
      env.push_back(win32::Utf16ToUtf8(std::u16string_view(p, n)));
      p += n + 1;
    }
  } else {
    for (const char* p = static_cast<const char*>(block); *p;) {
      const std::size_t n = std::strlen(p);
      env.emplace_back(p, n);
      p += n + 1;
    }
  }
  return env;
}

void SetVariable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  for (std::string& entry : env) {
    // The "=" is part of the comparison, so setting PATH does not hit an entry for PATHEXT.
    // Letters are compared with regard to case.
    if (entry.compare(0, name.size() + 1, name + "=") == 0) {
      entry = name + "=" + value;
      return;
    }
  }
  env.push_back(name + "=" + value);
}

// A descriptor of -1 means that none is passed, and an empty folder keeps the current directory.
// The descriptors remain the caller's to close.
struct SpawnRequest {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string folder;
  int readyPipe = -1;  // write end handed to the child as kReadyFd
  int stdioFd = -1;    // dup'ed onto stdioTarget
  int stdioTarget = 1;
};

// Starts the program; the child's pid, or -1 with errno.
pid_t Spawn(const std::string& program, const SpawnRequest& request) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are opened close-on-exec, and dup2 gives a copy without that flag. So the child
  // keeps just the copy under the agreed number and not the originals.
  if (request.readyPipe >= 0) posix_spawn_file_actions_adddup2(&actions, request.readyPipe, kReadyFd);
  if (request.stdioFd >= 0) posix_spawn_file_actions_adddup2(&actions, request.stdioFd, request.stdioTarget);
  if (!request.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());
  std::vector<char*> argv;
  // The pointers lead into the request's strings, which must stay unchanged until posix_spawn
  // returns.
  for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error instead of setting errno, so it is stored there for the callers.
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

struct Resolved {
  std::string program;
  std::vector<std::string> args;
};

// Splits the command line and finds its program (through the command processor's "/C").
DWORD ResolveCommandLine(LPCWSTR applicationName, std::u16string_view commandLine, Resolved& out) {
  // An application name decides which program runs, but the arguments, argv[0] included, still
  // come from the command line.
  std::vector<std::u16string> args = SplitCommandLine(commandLine);
  std::u16string program = applicationName ? std::u16string(applicationName) : (args.empty() ? u"" : args[0]);
  if (program.empty()) return ERROR_INVALID_PARAMETER;
  if (IsCommandProcessor(program)) {
    std::u16string rest;
    // A command processor without "/C" would be an interactive shell, which is not offered here.
    if (!CommandAfterSwitch(commandLine, rest)) return ERROR_NOT_SUPPORTED;
    // The command behind the switch is started directly, without a shell: for "cmd /c net stop x"
    // the program is "net" with the arguments net, stop, x. Characters such as "|" or ">" have no
    // special effect and are passed on as arguments.
    args = SplitCommandLine(rest);
    if (args.empty()) return ERROR_INVALID_PARAMETER;
    program = args[0];
  }
  out.program = ResolveProgram(program);
  if (out.program.empty()) return ERROR_FILE_NOT_FOUND;
  out.args.clear();
  for (const std::u16string& a : args) out.args.push_back(win32::Utf16ToUtf8(a));
  // With an application name and no command line there are no arguments, so the file's path
  // becomes argv[0].
  if (out.args.empty()) out.args.push_back(out.program);
  return ERROR_SUCCESS;
}

// The checks and the resolving come before the pipe is made, so these failures have nothing to
// release. `session` is the session id as text, or null when the child keeps the one its
// environment names.
BOOL StartProcess(LPCWSTR applicationName, LPWSTR commandLine, DWORD flags, LPVOID environment, LPCWSTR folder,
                  const std::string* session, LPPROCESS_INFORMATION info) {
  if (!info || (!commandLine && !applicationName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Resolved resolved;
  if (DWORD e = ResolveCommandLine(applicationName, commandLine ? std::u16string_view(commandLine) : u"", resolved)) {
    SetLastError(e);
    return FALSE;
  }
  SpawnRequest request;
  request.args = resolved.args;
  request.env =
      environment ? EnvironmentFromBlock(environment, (flags & CREATE_UNICODE_ENVIRONMENT) != 0) : CurrentEnvironment();
  // Set after the environment is chosen, so these values replace entries of the same name in a
  // block passed by the caller.
  if (session) SetVariable(request.env, kSessionVariable, *session);
  SetVariable(request.env, kReadyVariable, std::to_string(kReadyFd));
  SetVariable(request.env, kCommandLineVariable,
              win32::Utf16ToUtf8(commandLine ? commandLine : (applicationName ? applicationName : u"")));
  if (folder && *folder) request.folder = win32::MapPath(std::u16string_view(folder));
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // The parent closes its write end right after the spawn. While it stayed open, the end of the
  // child would not show as the end of the pipe, and WaitReady would go on waiting.
  request.readyPipe = ready[1];
  const pid_t pid = Spawn(resolved.program, request);
  ::close(ready[1]);
  if (pid < 0) {
    ::close(ready[0]);
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // From here the process object owns the read end and closes it when it is destroyed.
  auto process = std::make_shared<ProcessObject>(pid, ready[0]);
  info->hProcess = win32::InsertHandle(process);
  info->hThread = win32::InsertHandle(std::make_shared<ThreadStandIn>());
  info->dwProcessId = static_cast<DWORD>(pid);
  // On Linux a process's first thread has the process id as its thread id.
  info->dwThreadId = static_cast<DWORD>(pid);
  {
    // Remembered here because ProcessIdToSessionId could not read the environment of a child that
    // has ended.
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    StartedSessions()[info->dwProcessId] =
        session ? static_cast<DWORD>(std::strtoul(session->c_str(), nullptr, 10)) : sys::CurrentSessionId();
  }
  return TRUE;
}

std::mutex g_pipeMutex;
// Maps a stream from _popen to its child, so that _pclose knows which process to wait for. Access
// needs g_pipeMutex.
std::map<FILE*, pid_t>& Pipes() {
  static std::map<FILE*, pid_t> pipes;
  return pipes;
}

// The ready descriptor handed to this process: kept for ReportInputIdle, and neither the
// descriptor nor its variable is passed on to the programs this process starts.
int g_readyFd = -1;
[[maybe_unused]] const bool g_readyFdTaken = [] {
  if (const char* v = std::getenv(kReadyVariable)) {
    const int fd = std::atoi(v);
    // fcntl fails on a number that is not open, so a leftover value is ignored. Numbers up to 2
    // are refused because they are the standard streams.
    if (fd > 2 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) g_readyFd = fd;
    ::unsetenv(kReadyVariable);
  }
  return true;
}();

// The command line of this process: the text its creator passed to CreateProcessW (or a
// service's ImagePath), else its arguments joined as the Windows rules split them.
std::u16string& CommandLineText() {
  // The text is built on first use, so the initialiser below can fill it before main.
  // GetCommandLineW hands out a pointer into it, so changing it later could leave callers with a
  // dangling pointer.
  static std::u16string text;
  return text;
}
[[maybe_unused]] const bool g_commandLineTaken = [] {
  // The variable is removed once read; otherwise a program started through _popen would take this
  // process's command line for its own.
  if (const char* v = std::getenv(kCommandLineVariable)) {
    CommandLineText() = win32::Utf8ToUtf16(v);
    ::unsetenv(kCommandLineVariable);
    return true;
  }
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::u16string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(win32::Utf8ToUtf16(arg));
  CommandLineText() = JoinCommandLine(args);
  return true;
}();

}  // namespace

std::string FindProgramFile(std::u16string_view name) { return ResolveProgram(name); }

// Returns the pid of the started program, or -1 when the pipe or a fork failed. A failing execve
// is not reported: the pid is already known and the program ends with code 127. `args` must
// include argv[0], as nothing adds it.
pid_t StartDetachedProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& variables, int passFd, int passAs) {
  std::vector<std::string> env = CurrentEnvironment();
  for (const auto& [name, value] : variables) SetVariable(env, name, value);
  // The arrays are built before the fork, because allocating memory between fork and exec is not
  // allowed in a process with several threads.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int pidPipe[2];
  if (::pipe2(pidPipe, O_CLOEXEC) != 0) return -1;
  // Two forks: the program's parent ends at once, so the program is no child of this process.
  // Between fork and exec only async-signal-safe calls run.
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(pidPipe[0]);
    ::close(pidPipe[1]);
    return -1;
  }
  if (middle == 0) {
    ::setsid();
    // Only the middle process learns this pid, so it sends it back through the pipe. If this fork
    // fails, the -1 travels the same way and becomes the result.
    const pid_t program_pid = ::fork();
    if (program_pid == 0) {
      // No console: the standard streams go to the null device, so a pipe of the starter (a
      // caller reading "net start"'s output) is not held open by a program that outlives it.
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
      }
      // Done after the standard streams were redirected, so that `passAs` may itself be one of
      // them.
      if (passFd >= 0) ::dup2(passFd, passAs);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    [[maybe_unused]] const ssize_t n = ::write(pidPipe[1], &program_pid, sizeof program_pid);
    ::_exit(0);
  }
  ::close(pidPipe[1]);
  pid_t pid = -1;
  // If the middle process ends without writing, the read meets the end of the pipe and the result
  // is -1.
  if (::read(pidPipe[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) pid = -1;
  ::close(pidPipe[0]);
  // Collects the middle process, which would otherwise remain as a zombie.
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
  return pid;
}

// Only the first call writes; later ones do nothing, as do calls in a process that was given no
// ready descriptor. The line end matters, because WaitReady looks for it.
void ReportInputIdle() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (g_readyFd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(g_readyFd, "ready\n", 6);
    ::close(g_readyFd);
    g_readyFd = -1;
  });
}

// Blanks separate arguments outside quotes, and quotes may open in the middle of one: a"b c"d is
// the single argument ab cd. A quote that is never closed runs to the end of the line.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n) {
      const char16_t c = line[i];
      if (c == u'\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          // Backslashes count in pairs only before a quote. Three and a quote give one backslash
          // and a literal quote; two and a quote give one backslash, and the quote is left for the
          // next round, where it opens or closes quoting.
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';  // "" inside quotes is one quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == u' ' || c == u'\t')) break;
      arg += c;
      ++i;
    }
    // Reached for a bare pair of quotes too, so "" yields an empty argument instead of vanishing.
    args.push_back(arg);
  }
  return args;
}

// The counterpart of SplitCommandLine: splitting the result gives the same arguments back. An
// argument that is not empty and has no blank, tab or quote is written as it stands, backslashes
// included.
std::u16string JoinCommandLine(const std::vector<std::u16string>& args) {
  std::u16string line;
  for (const std::u16string& arg : args) {
    if (!line.empty()) line += u' ';
    if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) {
      line += arg;
      continue;
    }
    line += u'"';
    std::size_t slashes = 0;
    for (char16_t c : arg) {
      if (c == u'\\') {
        ++slashes;
        continue;
      }
      if (c == u'"') {
        // One backslash before a quote becomes three: two that read as one, and one that makes the
        // quote literal.
        line.append(slashes * 2 + 1, u'\\');
      } else {
        line.append(slashes, u'\\');
      }
      slashes = 0;
      line += c;
    }
    // Backslashes at the end are doubled, or the last would turn the closing quote into a literal
    // one.
    line.append(slashes * 2, u'\\');
    line += u'"';
  }
  return line;
}

std::u16string WindowsProgramName(std::string_view file) {
  // The length test demands at least one character between "lib" and ".so". A name without a dot
  // gets ".exe" ("net" gives "net.exe"); other names stay as they are.
  if (file.size() > 6 && file.substr(0, 3) == "lib" && file.substr(file.size() - 3) == ".so")
    return win32::Utf8ToUtf16(win32::WindowsModuleName(file));
  if (file.find('.') == std::string_view::npos) return win32::Utf8ToUtf16(file) + u".exe";
  return win32::Utf8ToUtf16(file);
}

std::string PlatformProgramFolder() {
  Dl_info info{};
  // dladdr on this function's own address finds the binary that contains this code, which may be a
  // shared library in another folder than the running program.
  if (::dladdr(reinterpret_cast<const void*>(&PlatformProgramFolder), &info) == 0 || !info.dli_fname) return {};
  char resolved[4096];
  if (!::realpath(info.dli_fname, resolved)) return {};
  std::string path(resolved);
  return path.substr(0, path.find_last_of('/'));
}

DWORD CurrentSessionId() { return win32::ProcessSessionId(); }

// CreateProcessW calls of this process still to refuse (FakeProcesses.h).
std::atomic<unsigned> g_refusedCreateProcess{0};

void RefuseCreateProcess(unsigned count) { g_refusedCreateProcess = count; }

}  // namespace sys

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  // Each refused call takes one from the counter. When another thread changes it first, the
  // exchange fails and reloads `left`, so a count of 2 refuses exactly two calls.
  // CreateProcessAsUserW does not look at the counter.
  for (unsigned left = sys::g_refusedCreateProcess; left > 0;) {
    if (sys::g_refusedCreateProcess.compare_exchange_weak(left, left - 1)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  return sys::StartProcess(lpApplicationName, lpCommandLine, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                           nullptr, lpProcessInformation);
}

BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                          LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation) {
  sys::TokenIdentity identity;
  if (!sys::QueryTokenIdentity(hToken, identity)) return FALSE;
  // No desktop name at all is accepted; a given one must be the interactive desktop.
  if (lpStartupInfo && lpStartupInfo->lpDesktop &&
      !win32::EqualIgnoreCaseOrdinal(lpStartupInfo->lpDesktop, u"Winsta0\\Default")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string session = std::to_string(identity.session);
  return sys::StartProcess(lpApplicationName, lpCommandLine, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                           &session, lpProcessInformation);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = win32::ReferenceHandleAs<sys::ProcessObject>(hProcess);
  if (!process) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = process->ExitCode();
  return TRUE;
}

DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds) {
  auto process = win32::ReferenceHandleAs<sys::ProcessObject>(hProcess);
  if (!process) return WAIT_FAILED;
  return process->WaitReady(dwMilliseconds);
}

BOOL TerminateProcess(HANDLE hProcess, UINT) {
  auto process = win32::ReferenceHandleAs<sys::ProcessObject>(hProcess);
  if (!process) return FALSE;
  // A child already collected gets no signal, since its pid may belong to another process by now.
  // The requested exit code is not used: a child killed here reports 137.
  if (!process->Reap()) ::kill(process->Pid(), SIGKILL);
  return TRUE;
}

DWORD GetProcessId(HANDLE Process) {
  // The pseudo handle of the current process is compared first, as no ProcessObject stands behind
  // it.
  if (Process == GetCurrentProcess()) return GetCurrentProcessId();
  auto process = win32::ReferenceHandleAs<sys::ProcessObject>(Process);
  return process ? static_cast<DWORD>(process->Pid()) : 0;
}

void ExitProcess(UINT uExitCode) { std::exit(static_cast<int>(uExitCode)); }

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  const std::u16string folder = sys::kSystemFolder;
  // The system folder comes with its "drivers" folder, as on every Windows machine.
  win32::CreateFolders(win32::MapPath(std::u16string_view(folder + u"\\drivers")));
  // The folder has 19 characters. A buffer of 19 or less gets the needed size, 20 with the
  // terminator; a buffer of 20 is filled and the result is 19, without the terminator.
  if (!lpBuffer || uSize <= folder.size()) return static_cast<UINT>(folder.size() + 1);
  std::copy(folder.begin(), folder.end(), lpBuffer);
  lpBuffer[folder.size()] = 0;
  return static_cast<UINT>(folder.size());
}

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
  if (!pSessionId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwProcessId == GetCurrentProcessId()) {
    *pSessionId = sys::CurrentSessionId();
    return TRUE;
  }
  {
    std::lock_guard<std::mutex> lock(sys::g_sessionMutex);
    auto it = sys::StartedSessions().find(dwProcessId);
    // Signal 0 sends nothing and only tests that the pid exists, which is also true of an ended
    // child not yet collected.
    if (it != sys::StartedSessions().end() && ::kill(static_cast<pid_t>(dwProcessId), 0) == 0) {
      *pSessionId = it->second;
      return TRUE;
    }
  }
  // Another process's session is read from its environment. Without the variable the answer is
  // session 0; an unreadable environment is an error.
  std::ifstream in("/proc/" + std::to_string(dwProcessId) + "/environ", std::ios::binary);
  if (!in) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pSessionId = 0;
  const std::string prefix = std::string(sys::kSessionVariable) + "=";
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.compare(0, prefix.size(), prefix) == 0)
      *pSessionId = static_cast<DWORD>(std::strtoul(entry.c_str() + prefix.size(), nullptr, 10));
  }
  return TRUE;
}

FILE* _popen(const char* command, const char* mode) {
  if (!command || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  sys::Resolved resolved;
  if (sys::ResolveCommandLine(nullptr, win32::Utf8ToUtf16(command), resolved) != ERROR_SUCCESS) {
    errno = ENOENT;
    return nullptr;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const bool reading = mode[0] == 'r';
  sys::SpawnRequest request;
  request.args = resolved.args;
  request.env = sys::CurrentEnvironment();
  // For "r" the child writes its standard output into the pipe, for "w" it reads its standard
  // input from it. The child's end is closed here after the spawn, so that a reader can meet the
  // end of the data.
  request.stdioFd = reading ? fds[1] : fds[0];
  request.stdioTarget = reading ? 1 : 0;
  const pid_t pid = sys::Spawn(resolved.program, request);
  ::close(reading ? fds[1] : fds[0]);
  const int ours = reading ? fds[0] : fds[1];
  if (pid < 0) {
    ::close(ours);
    return nullptr;
  }
  FILE* stream = ::fdopen(ours, reading ? "r" : "w");
  // Closing our end comes before the wait, so a child busy with the pipe is not left blocked while
  // we wait for it.
  if (!stream) {
    ::close(ours);
    ::waitpid(pid, nullptr, 0);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(sys::g_pipeMutex);
  sys::Pipes()[stream] = pid;
  return stream;
}

int _pclose(FILE* stream) {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(sys::g_pipeMutex);
    auto it = sys::Pipes().find(stream);
    if (it == sys::Pipes().end()) return -1;
    pid = it->second;
    // The entry goes before fclose, because a new stream may get the same address afterwards. A
    // second _pclose then finds nothing and returns -1.
    sys::Pipes().erase(it);
  }
  // Must come before the wait: a child reading its input ends only when it sees the pipe closed.
  std::fclose(stream);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LPWSTR GetCommandLineW() { return sys::CommandLineText().data(); }

LPSTR GetCommandLineA() {
  // Converted once, at the first call, so the returned pointer stays the same.
  static std::string text = win32::Utf16ToUtf8(sys::CommandLineText());
  return text.data();
}

// For "C:\a b\x.exe" in quotes followed by two blanks and -k, the result is -k. Without quotes the
// name ends at the first blank or control character; an unclosed quote leaves nothing. The result
// points into the caller's text, so that text must outlive it.
std::string_view sys::CommandLineAfterProgramName(std::string_view commandLine) {
  commandLine = commandLine.substr(0, commandLine.find('\0'));
  const auto blankOrControl = [&](std::size_t i) { return static_cast<unsigned char>(commandLine[i]) <= ' '; };
  std::size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == '"') {
    at = commandLine.find('"', 1);
    at = at == std::string_view::npos ? commandLine.size() : at + 1;  // past the closing quote
  } else {
    while (at < commandLine.size() && !blankOrControl(at)) ++at;
  }
  while (at < commandLine.size() && blankOrControl(at)) ++at;
  return commandLine.substr(at);
}

void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo) {
  if (!lpStartupInfo) return;
  // Static because the caller receives a pointer to it and may keep it.
  static std::u16string desktop = u"Winsta0\\Default";
  std::memset(lpStartupInfo, 0, sizeof(STARTUPINFOW));
  lpStartupInfo->cb = sizeof(STARTUPINFOW);
  lpStartupInfo->lpDesktop = desktop.data();
}

// There is no console to make or release, so both calls simply succeed and the window is null.
BOOL AllocConsole() { return TRUE; }
BOOL FreeConsole() { return TRUE; }
HWND GetConsoleWindow() { return nullptr; }
