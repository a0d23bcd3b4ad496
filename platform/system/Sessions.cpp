/*
 * Answers session, token, environment and privilege calls from the machine state and one privilege
 * list held in this process. User tokens are made from the logged-on console user and carry no
 * privileges; tokens marked as process tokens all share the one list. Privilege names and numeric
 * values are translated through a fixed table and a growing list of further names, so a caller
 * looks up a value first and then passes it on to adjust the list. One mutex guards both the list
 * and the further names, and the helpers that touch them expect the caller to hold it. Shutdown
 * requests check the list and end as a journal line.
 */
#include "system/Sessions.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "system/MachineState.h"
#include "system/Processes.h"
#include "win32/MachineRoot.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace sys {

namespace {

using win32::TokenObject;

// Guards PrivilegeList and ExtraPrivilegeNames. It is not recursive, so code holding it must not
// call ProcessPrivileges or SetProcessPrivileges.
std::mutex g_privilegeMutex;

// Returns a reference to the shared list, so the lock must be held for as long as the reference is
// used.
std::vector<Privilege>& PrivilegeList() {
  // The rights a service account holds, all disabled but the one that is always on.
  static std::vector<Privilege> list = {
      {u"SeChangeNotifyPrivilege", SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED},
      {u"SeLoadDriverPrivilege", 0},
      {u"SeShutdownPrivilege", 0},
      {u"SeSystemEnvironmentPrivilege", 0},
      {u"SeTcbPrivilege", 0},
      {u"SeDebugPrivilege", 0},
  };
  return list;
}

// Privilege values: the index in the list of known names, plus one.
const std::vector<std::u16string>& KnownPrivilegeNames() {
  // The position decides the value, starting at 2 for the first name: SeShutdownPrivilege at index
  // 17 is 19, and the last of the 26 names is 27. Inserting or reordering names would change the
  // values callers see.
  static const std::vector<std::u16string> names = {u"SeCreateTokenPrivilege",
                                                    u"SeAssignPrimaryTokenPrivilege",
                                                    u"SeLockMemoryPrivilege",
                                                    u"SeIncreaseQuotaPrivilege",
                                                    u"SeMachineAccountPrivilege",
                                                    u"SeTcbPrivilege",
                                                    u"SeSecurityPrivilege",
                                                    u"SeTakeOwnershipPrivilege",
                                                    u"SeLoadDriverPrivilege",
                                                    u"SeSystemProfilePrivilege",
                                                    u"SeSystemtimePrivilege",
                                                    u"SeProfileSingleProcessPrivilege",
                                                    u"SeIncreaseBasePriorityPrivilege",
                                                    u"SeCreatePagefilePrivilege",
                                                    u"SeCreatePermanentPrivilege",
                                                    u"SeBackupPrivilege",
                                                    u"SeRestorePrivilege",
                                                    u"SeShutdownPrivilege",
                                                    u"SeDebugPrivilege",
                                                    u"SeAuditPrivilege",
                                                    u"SeSystemEnvironmentPrivilege",
                                                    u"SeChangeNotifyPrivilege",
                                                    u"SeRemoteShutdownPrivilege",
                                                    u"SeUndockPrivilege",
                                                    u"SeImpersonatePrivilege",
                                                    u"SeCreateGlobalPrivilege"};
  return names;
}

// Names outside the known list get values past it, in the order first seen.
std::vector<std::u16string>& ExtraPrivilegeNames() {
  static std::vector<std::u16string> names;
  return names;
}

// Looks up a value without regard to case and registers an unknown name, so it can change shared
// state and needs the mutex. With 26 known names the first extra one gets 26 + 1 + 1 = 28 when
// added, and a later lookup finds the same 26 + 2 + 0 = 28.
LUID ValueOf(const std::u16string& name) {
  const auto& known = KnownPrivilegeNames();
  for (std::size_t i = 0; i < known.size(); ++i)
    if (win32::EqualIgnoreCaseOrdinal(known[i], name)) return {static_cast<DWORD>(i + 2), 0};
  auto& extra = ExtraPrivilegeNames();
  for (std::size_t i = 0; i < extra.size(); ++i)
    if (win32::EqualIgnoreCaseOrdinal(extra[i], name)) return {static_cast<DWORD>(known.size() + 2 + i), 0};
  extra.push_back(name);
  return {static_cast<DWORD>(known.size() + 1 + extra.size()), 0};
}

// Reverses ValueOf: 28 gives index 26, which is past the known names and so becomes extra[0].
// Returns false and leaves out alone for a value that was not handed out. The caller holds the
// mutex.
bool NameOf(const LUID& luid, std::u16string& out) {
  const auto& known = KnownPrivilegeNames();
  const auto& extra = ExtraPrivilegeNames();
  // Values below 2 must go before the subtraction, which is unsigned and would wrap.
  if (luid.HighPart != 0 || luid.LowPart < 2) return false;
  const std::size_t i = luid.LowPart - 2;
  if (i < known.size()) {
    out = known[i];
    return true;
  }
  if (i - known.size() < extra.size()) {
    out = extra[i - known.size()];
    return true;
  }
  return false;
}

// Takes the home from the password database, or builds a path under /home for a user it does not
// list. The result is a copy, since getpwnam returns storage that a later call may overwrite.
std::string HomeOf(const std::string& user) {
  if (const passwd* pw = ::getpwnam(user.c_str())) return pw->pw_dir;
  return "/home/" + user;
}

}  // namespace

// Replaces the whole list rather than merging, so privileges left out are no longer held.
void SetProcessPrivileges(const std::vector<Privilege>& privileges) {
  std::lock_guard<std::mutex> lock(g_privilegeMutex);
  PrivilegeList() = privileges;
}

// Returns a copy, so callers can walk it without the lock.
std::vector<Privilege> ProcessPrivileges() {
  std::lock_guard<std::mutex> lock(g_privilegeMutex);
  return PrivilegeList();
}

// Works for user and process tokens alike; out is written only on success.
bool QueryTokenIdentity(HANDLE token, TokenIdentity& out) {
  auto object = win32::ReferenceHandleAs<TokenObject>(token);
  if (!object) return false;
  out = TokenIdentity{object->user, object->session};
  return true;
}

}  // namespace sys

DWORD WTSGetActiveConsoleSessionId() { return sys::ReadMachineState().consoleSession; }

BOOL WTSQueryUserToken(ULONG SessionId, HANDLE* phToken) {
  if (!phToken) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One snapshot serves the check and the new token, so user and session belong together.
  const sys::MachineState state = sys::ReadMachineState();
  // Having a console user is not enough: the requested session must be the console's own.
  if (state.consoleUser.empty() || SessionId != state.consoleSession) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  *phToken = win32::InsertHandle(std::make_shared<win32::TokenObject>(state.consoleUser, SessionId, false));
  return *phToken != nullptr;
}

// The copy keeps the process-token mark, so a duplicate of the process token reads and adjusts the
// same shared list. The access, level and type arguments are ignored.
BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE,
                      HANDLE* phNewToken) {
  auto token = win32::ReferenceHandleAs<win32::TokenObject>(hExistingToken);
  if (!token) return FALSE;
  if (!phNewToken) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phNewToken =
      win32::InsertHandle(std::make_shared<win32::TokenObject>(token->user, token->session, token->isProcessToken));
  return *phNewToken != nullptr;
}

// Builds the list of strings first and flattens it last: inherited entries, then the fixed ones,
// then those of the user. The caller's pointer is written only on success, and the block is
// released with DestroyEnvironmentBlock.
BOOL CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit) {
  if (!lpEnvironment) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> env;
  if (bInherit)
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  // Without a token the identity stays empty, and the user's names, home and session are not set.
  sys::TokenIdentity identity;
  if (hToken && !sys::QueryTokenIdentity(hToken, identity)) return FALSE;
  // Overwrites an inherited entry instead of adding a second one. Comparing with the "=" included
  // keeps PATH from matching PATHEXT. The comparison is case-sensitive.
  auto set = [&env](const std::string& name, const std::string& value) {
    for (std::string& entry : env)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) {
        entry = name + "=" + value;
        return;
      }
    env.push_back(name + "=" + value);
  };
  set("PATH", "/usr/local/bin:/usr/bin:/bin");
  // The machine the user logs on to: its root belongs to the machine, not to the caller.
  set("VLQ07_ROOT", win32::MachineRoot());
  if (!identity.user.empty()) {
    set("USERNAME", identity.user);
    set("USER", identity.user);
    set("HOME", sys::HomeOf(identity.user));
    set("VLQ07_SESSION_ID", std::to_string(identity.session));
  }
  std::u16string block;
  for (const std::string& entry : env) {
    block += win32::Utf8ToUtf16(entry);
    block += u'\0';
  }
  // The extra zero ends the list: "A=1" and "B=2" become 4 + 4 + 1 = 9 units, or 18 bytes.
  block += u'\0';
  // Allocated with malloc because DestroyEnvironmentBlock releases it with free.
  auto* memory = static_cast<char16_t*>(std::malloc(block.size() * sizeof(char16_t)));
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(memory, block.data(), block.size() * sizeof(char16_t));
  *lpEnvironment = memory;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID lpEnvironment) {
  std::free(lpEnvironment);
  return TRUE;
}

// Answers two classes, the session id and the privileges. The needed size is stored before the
// buffer is checked, so a failed call tells the caller how much to allocate.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, LPDWORD ReturnLength) {
  auto token = win32::ReferenceHandleAs<win32::TokenObject>(TokenHandle);
  if (!token) return FALSE;
  if (!ReturnLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (TokenInformationClass == TokenSessionId) {
    *ReturnLength = sizeof(DWORD);
    if (!TokenInformation || TokenInformationLength < sizeof(DWORD)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    *static_cast<DWORD*>(TokenInformation) = token->session;
    return TRUE;
  }
  if (TokenInformationClass != TokenPrivileges) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A private copy, so the size computed below still fits the entries written later, even if the
  // list is replaced in between. It is taken before the lock further down because
  // ProcessPrivileges locks the same mutex.
  const std::vector<sys::Privilege> list =
      token->isProcessToken ? sys::ProcessPrivileges() : std::vector<sys::Privilege>{};
  // Room for at least one entry keeps the size no smaller than the declared structure. With
  // 12-byte entries, the six default privileges need 4 + 72 = 76 bytes and an empty list 16.
  const DWORD size =
      static_cast<DWORD>(sizeof(DWORD) + std::max<std::size_t>(list.size(), 1) * sizeof(LUID_AND_ATTRIBUTES));
  *ReturnLength = size;
  if (!TokenInformation || TokenInformationLength < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* out = static_cast<TOKEN_PRIVILEGES*>(TokenInformation);
  out->PrivilegeCount = static_cast<DWORD>(list.size());
  // ValueOf may register a name that is not in the fixed table, hence the lock although list is a
  // copy.
  std::lock_guard<std::mutex> lock(sys::g_privilegeMutex);
  for (std::size_t i = 0; i < list.size(); ++i) {
    out->Privileges[i].Luid = sys::ValueOf(list[i].name);
    out->Privileges[i].Attributes = list[i].attributes;
  }
  return TRUE;
}

BOOL LookupPrivilegeNameW(LPCWSTR, PLUID lpLuid, LPWSTR lpName, LPDWORD cchName) {
  if (!lpLuid || !cchName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name;
  {
    std::lock_guard<std::mutex> lock(sys::g_privilegeMutex);
    if (!sys::NameOf(*lpLuid, name)) {
      SetLastError(ERROR_NO_SUCH_PRIVILEGE);
      return FALSE;
    }
  }
  // The count includes the terminator on input and on failure, but not on success. For
  // SeTcbPrivilege, 14 characters, a count of 14 fails and answers 15; a retry with 15 succeeds
  // and leaves 14.
  if (!lpName || *cchName <= name.size()) {
    *cchName = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(name.begin(), name.end(), lpName);
  lpName[name.size()] = 0;
  *cchName = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR, LPCWSTR lpName, PLUID lpLuid) {
  if (!lpName || !lpLuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An unfamiliar name is registered and given a new value instead of being refused, so this
  // lookup can write to the shared names.
  std::lock_guard<std::mutex> lock(sys::g_privilegeMutex);
  *lpLuid = sys::ValueOf(lpName);
  return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState, DWORD,
                           PTOKEN_PRIVILEGES, LPDWORD) {
  auto token = win32::ReferenceHandleAs<win32::TokenObject>(TokenHandle);
  if (!token) return FALSE;
  if (!DisableAllPrivileges && !NewState) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A user token holds no privileges, so nothing can be assigned; the call still returns TRUE, and
  // the last error tells the difference.
  if (!token->isProcessToken) {
    SetLastError(ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(sys::g_privilegeMutex);
  auto& list = sys::PrivilegeList();
  if (DisableAllPrivileges) {
    // Clears the enabled bit and keeps the others, so a privilege can be enabled again later.
    for (sys::Privilege& p : list) p.attributes &= ~SE_PRIVILEGE_ENABLED;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  bool allAssigned = true;
  for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
    std::u16string name;
    bool held = false;
    if (sys::NameOf(NewState->Privileges[i].Luid, name)) {
      for (sys::Privilege& p : list) {
        // An entry marked as removed counts as not held and cannot be enabled again this way.
        if (win32::EqualIgnoreCaseOrdinal(p.name, name) && !(p.attributes & SE_PRIVILEGE_REMOVED)) {
          // Keeps the default bit of the entry and takes just the enabled bit from the request:
          // attributes 3 with a request of 0 become 1.
          p.attributes = (p.attributes & SE_PRIVILEGE_ENABLED_BY_DEFAULT) |
                         (NewState->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED);
          held = true;
        }
      }
    }
    allAssigned = allAssigned && held;
  }
  // TRUE covers partial success too, so callers must read the last error, which is set on both
  // outcomes.
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL ExitWindowsEx(UINT uFlags, DWORD) {
  // EWX_LOGOFF is zero, so logging off means that none of the three action bits is set, with or
  // without the force flags.
  const UINT action = uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
  if (uFlags & ~(EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF | EWX_FORCE | EWX_FORCEIFHUNG)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (action != EWX_LOGOFF) {
    bool enabled = false;
    for (const sys::Privilege& p : sys::ProcessPrivileges())
      if (win32::EqualIgnoreCaseOrdinal(p.name, u"SeShutdownPrivilege") && (p.attributes & SE_PRIVILEGE_ENABLED) &&
          !(p.attributes & SE_PRIVILEGE_REMOVED))
        enabled = true;
    if (!enabled) {
      SetLastError(ERROR_PRIVILEGE_NOT_HELD);
      return FALSE;
    }
  }
  // Restart wins when several actions are combined: EWX_REBOOT with EWX_FORCE, or with
  // EWX_SHUTDOWN, is journalled as a restart.
  sys::AppendJournal(action & EWX_REBOOT ? "restart requested"
                                         : (action == EWX_LOGOFF ? "logoff requested" : "shutdown requested"));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
