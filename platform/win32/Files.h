// The file API over drive paths. Every path a call takes is a Windows path
// ("c:\XPSDriverLog\log.txt") and goes through win32::MapPath, so it lands under the machine
// root; a Linux path (beginning with '/') is used as it is. The shell's folders and path
// routines are in win32/KnownFolders.h and win32/ShellPath.h, included here.
//
// What differs from Windows, and why:
// - Names are case-sensitive on Linux; win32::MapPath finds a name that differs only in case when
//   the exact one does not exist, so "System32\Drivers\x" and "system32\drivers\x" are one
//   file, as on Windows. Two entries of one folder may still differ only in case: the exact name
//   wins. The patterns of FindFirstFileW match without regard to case.
// - Share modes are enforced between the handles of one process (ERROR_SHARING_VIOLATION, and
//   DeleteFileW / MoveFileExW of a file open without FILE_SHARE_DELETE), not across processes.
// - A security descriptor in SECURITY_ATTRIBUTES is not applied: a new file gets mode 0644 and a
//   new folder 0755 (less the umask), so settings files can be written by no other user; a
//   descriptor given to CreateDirectoryW is recorded beside the folder (win32/Sddl.h), and
//   RemoveDirectoryW of a symbolic link to a folder removes the link, never the folder.
// - FILE_FLAG_OPEN_NO_FOLLOW (our own flag) refuses to open the file through a symbolic link
//   (ERROR_CANT_RESOLVE_FILENAME), so a log or dump is never written over another file through
//   a planted link. It guards the last part of the path only.
// - FILE_ATTRIBUTE_READONLY stands for a file without the owner's write permission; regular
//   files report FILE_ATTRIBUTE_ARCHIVE, as fresh files do on Windows.
// - Overlapped I/O completes before the call returns (see win32/IoObject.h).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "win32/IoObject.h"
#include "win32/KnownFolders.h"
#include "win32/ShellPath.h"
#include "win32/WinTypes.h"

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr DWORD DELETE = 0x00010000;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes and flags.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
// Ours, see above.
inline constexpr DWORD FILE_FLAG_OPEN_NO_FOLLOW = 0x00400000;

// File pointer.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// MoveFileExW.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x00000004;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

// Opening, reading and writing. A file handle is closed with CloseHandle.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);

// Files and folders by name.
BOOL DeleteFileW(LPCWSTR lpFileName);
// With MOVEFILE_DELAY_UNTIL_REBOOT and no new name the path is deleted at the machine's next
// start (see win32::RecordPendingDeletion); a delayed rename is refused (ERROR_NOT_SUPPORTED).
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
DWORD GetFileAttributesW(LPCWSTR lpFileName);
DWORD GetFileAttributesA(LPCSTR lpFileName);
BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);
// Only FILE_ATTRIBUTE_READONLY has an effect (the owner's write permission).
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

// Listing a folder: "folder\*.*", "folder\*.ext", "folder\name?" (case-insensitive; "*.*"
// matches names without a dot too; "." and ".." come first, as on Windows). The listing is taken
// when FindFirstFileW is called; names longer than MAX_PATH - 1 are left out. No match:
// ERROR_FILE_NOT_FOUND; a missing folder: ERROR_PATH_NOT_FOUND.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// The temporary folder, "C:\Windows\Temp\" (created on demand), and unique names in a folder:
// "<path>\<first three characters of prefix><hex of unique>.TMP". uUnique 0 picks a number and
// creates the empty file.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);

// The process's current folder, as the Linux path it is.
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
WCHAR* _wgetcwd(WCHAR* buffer, int maxlen);

// The C runtime's file status: struct _stat is the POSIX struct stat (st_size, st_mode,
// st_mtime, ...); 0 on success, -1 with errno set.
struct _stat : public stat {};
int _wstat(const WCHAR* path, struct _stat* buffer);
int _stat(const char* path, struct _stat* buffer);
// The same with 64-bit sizes and times (struct stat has them on Linux).
struct _stat64 : public stat {};
int _wstat64(const WCHAR* path, struct _stat64* buffer);

// The short (8.3) form of an existing path. Names here have no short forms, so it is the path
// itself: its length, or the size needed with the terminator when cchBuffer is too small; 0 with
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when the path does not exist.
DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer);
#ifndef _S_IFMT
#define _S_IFMT S_IFMT
#define _S_IFDIR S_IFDIR
#define _S_IFREG S_IFREG
#endif

// The C runtime's streams over mapped paths. The mode is fopen's ("r", "wb", "a+", ...: 't'
// is dropped, there being no text translation); _wfsopen and _fsopen take a share flag, which
// the C library cannot enforce and which is ignored.
inline constexpr int _SH_DENYRW = 0x10;
inline constexpr int _SH_DENYWR = 0x20;
inline constexpr int _SH_DENYRD = 0x30;
inline constexpr int _SH_DENYNO = 0x40;
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
// Reads a line, or a piece of it, as UTF-16: at most n - 1 characters, a piece ending after a
// line end ("\r\n" read as "\n", as the C runtime's text mode does), and a terminator. The text
// is UTF-16LE when the file begins with its byte-order mark, else UTF-8 (a UTF-8 mark is
// skipped); bytes that are not UTF-8 stand for themselves (Latin-1). Null at the end of the
// file (or on a read error) when nothing was read.
WCHAR* fgetws(WCHAR* buffer, int n, FILE* stream);
FILE* _wfsopen(const WCHAR* path, const WCHAR* mode, int shflag);
FILE* _fsopen(const char* path, const char* mode, int shflag);

namespace win32 {

// Deletions left for the machine's next start, kept as Windows keeps them: HKLM
// "SYSTEM\CurrentControlSet\Control\Session Manager" "PendingFileRenameOperations", a REG_MULTI_SZ
// of pairs (the path as "\??\C:\...", then the new name, empty for a deletion). Recording
// appends a pair; the path need not exist yet. FALSE with the registry's error.
BOOL RecordPendingDeletion(LPCWSTR path);

// What the machine's start does before its services run: every pair of the value is applied in
// order (a file is deleted, a folder only when it is empty by then; a pair with a new name is
// moved there, replacing the target when the name begins with "!"), then the value is deleted
// (and the Session Manager key when nothing else is left in it).
// Returns the paths that could not be applied (traced by the caller), in order.
std::vector<std::u16string> ApplyPendingFileRenameOperations();

}  // namespace win32
