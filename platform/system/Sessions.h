// Terminal sessions, user tokens and environment blocks, and the privileges of a process token.
//
// The console session and its user are settings of the machine (MachineState: consoleUser, empty
// when nobody is logged on; consoleSession). A token is a handle naming a user and a session;
// the process's own token (OpenProcessToken) carries the process's privilege list, which lives in
// this process only (sys::SetProcessPrivileges seeds it, as an account's rights would).
#pragma once

#include <string>
#include <vector>

#include "win32/Handle.h"
#include "win32/Token.h"
#include "win32/WinError.h"
#include "win32/WinTypes.h"

DWORD WTSGetActiveConsoleSessionId();
// The token of the session's user; FALSE with ERROR_NO_TOKEN when nobody is logged on there.
BOOL WTSQueryUserToken(ULONG SessionId, HANDLE* phToken);

// Token kinds (the access rights, the token object and OpenProcessToken are win32/Token.h's).
constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
};
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };
enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups, TokenPrivileges, TokenSessionId = 12 };

BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES lpTokenAttributes,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, HANDLE* phNewToken);

// The user's environment block (UTF-16, "NAME=value" strings and a final empty one): the user's
// names and home, the machine root and the session. bInherit adds the caller's environment.
BOOL CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit);
BOOL DestroyEnvironmentBlock(LPVOID lpEnvironment);

// Privileges.
typedef struct _LUID {
  DWORD LowPart;
  LONG HighPart;
} LUID, *PLUID;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;

typedef struct _LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
} LUID_AND_ATTRIBUTES;

// A variable-length list: PrivilegeCount entries follow.
typedef struct _TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

// Size query (null buffer or too small): FALSE with ERROR_INSUFFICIENT_BUFFER and the size.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, LPDWORD ReturnLength);
BOOL LookupPrivilegeNameW(LPCWSTR lpSystemName, PLUID lpLuid, LPWSTR lpName, LPDWORD cchName);
BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid);
// Sets the attributes of the listed privileges. Succeeds with the last error ERROR_SUCCESS, or
// ERROR_NOT_ALL_ASSIGNED when the token lacks one of them (the others are set).
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength);

// Ending the session or restarting the machine. Logging off needs nothing; EWX_SHUTDOWN,
// EWX_REBOOT and EWX_POWEROFF fail with ERROR_PRIVILEGE_NOT_HELD unless SeShutdownPrivilege is
// enabled in the calling process's token. The machine here is not restarted: the request is
// journalled ("restart requested", "shutdown requested", "logoff requested", see
// MachineState.h), and the machine's next start is what a test runs afterwards.
constexpr UINT EWX_LOGOFF = 0x00000000;
constexpr UINT EWX_SHUTDOWN = 0x00000001;
constexpr UINT EWX_REBOOT = 0x00000002;
constexpr UINT EWX_FORCE = 0x00000004;
constexpr UINT EWX_POWEROFF = 0x00000008;
constexpr UINT EWX_FORCEIFHUNG = 0x00000010;
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);

namespace sys {

struct Privilege {
  std::u16string name;  // "SeLoadDriverPrivilege"
  DWORD attributes = 0;
};

// The privilege list of this process's token (a default list of a service account until set).
void SetProcessPrivileges(const std::vector<Privilege>& privileges);
std::vector<Privilege> ProcessPrivileges();

// The user and session a token names (empty user for a token that is not one).
struct TokenIdentity {
  std::string user;
  DWORD session = 0;
};
bool QueryTokenIdentity(HANDLE token, TokenIdentity& out);

// The session of the calling process (see Processes.h).
DWORD CurrentSessionId();

}  // namespace sys
