// The kernel objects that ReadFile, WriteFile and FlushFileBuffers work on: files here (see
// win32/Files.h), pipes and devices in the layers that add them. Each derives from
// win32::IoObject and answers the calls for its kind.
#pragma once

#include "win32/Handle.h"
#include "win32/WinTypes.h"

// Overlapped I/O: the offset of a read or write at a position, and the event set when it ends.
// Every I/O here completes before its call returns.
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
inline constexpr DWORD FILE_TYPE_DISK = 0x0001;
inline constexpr DWORD FILE_TYPE_CHAR = 0x0002;
inline constexpr DWORD FILE_TYPE_PIPE = 0x0003;

namespace win32 {

class IoObject : public KernelObject {
 public:
  // As ReadFile and WriteFile: TRUE on success with the count set, FALSE with the last error.
  // overlapped, when given, holds the position of a positioned transfer.
  virtual BOOL Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) = 0;
  virtual BOOL Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) = 0;
  virtual BOOL Flush() = 0;
  virtual DWORD FileType() const = 0;
};

}  // namespace win32

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL FlushFileBuffers(HANDLE hFile);
DWORD GetFileType(HANDLE hFile);
