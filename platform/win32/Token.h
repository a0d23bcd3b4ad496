// Access tokens: the process's own token, and the token a thread runs under while it
// impersonates (SetThreadToken). Tokens carry no privileges here; a token handle names its
// user so that code which runs a call "as the submitting user" can record and check it.
#pragma once

#include <string>
#include <vector>

#include "win32/Handle.h"
#include "win32/WinTypes.h"

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

// A new token handle for the process (only GetCurrentProcess() is accepted); close it with
// CloseHandle. FALSE with ERROR_INVALID_HANDLE for another process handle, ERROR_INVALID_PARAMETER
// for a null out argument.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle);

// Thread (null or GetCurrentThread(): the calling thread; other threads are not supported) starts
// running under Token, or stops impersonating when Token is null. A handle that is no token
// fails with ERROR_INVALID_HANDLE and changes nothing.
BOOL SetThreadToken(HANDLE* Thread, HANDLE Token);

namespace win32 {

// The one kind of token object: the user and session it names. The process's own token names no
// user of its own; the system layer keeps its privilege list. Every layer that makes tokens (the
// process token here, the session users' tokens in the system layer) makes this object, so any
// token can be impersonated with SetThreadToken.
class TokenObject final : public KernelObject {
 public:
  TokenObject(std::string tokenUser, DWORD tokenSession, bool processToken)
      : user(std::move(tokenUser)), session(tokenSession), isProcessToken(processToken) {}
  const std::string user;
  const DWORD session;
  const bool isProcessToken;
};

// The session of the calling process: VLQ07_SESSION_ID, which the system layer's process start
// sets for a program it starts in a session; 0 (a service's session) when unset or not a number.
DWORD ProcessSessionId();

// Whether the calling thread currently runs under a token given to SetThreadToken, and which
// object it is (compared by identity: two handles of one token give the same value). Null when
// the thread does not impersonate.
const void* CurrentThreadTokenIdentity();
// The identity of the token a handle names, or null when it names no token.
const void* TokenIdentity(HANDLE token);

// The process's record of impersonation, in order: every successful SetThreadToken (a set names
// the token's identity, a revert has none) and every use noted by code that must run while the
// caller impersonates (NoteThreadTokenUse: the call's name and the token it ran under), so that a
// test can see that each such call lies between a set and a revert.
struct ThreadTokenEvent {
  enum class Kind { Set, Revert, Use };
  Kind kind;
  DWORD threadId;
  const void* token;  // the identity set, or used under; null for a revert or a use without one
  const char* what;   // the name of the call, for a use
};
void NoteThreadTokenUse(const char* what);
std::vector<ThreadTokenEvent> ThreadTokenEvents();
void ClearThreadTokenEvents();

}  // namespace win32
