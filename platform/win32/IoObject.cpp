/*
 * Routes the file calls to the object behind the handle. Each call looks up an IoObject, fails if
 * the handle names none, and otherwise leaves the work to that object's virtual method. The shared
 * pointer keeps the object alive during the call even if another thread closes the handle.
 */
#include "win32/IoObject.h"

#include "win32/WinError.h"

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  // Cleared first, so a bad handle or buffer also reports 0 bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto object = win32::ReferenceHandleAs<win32::IoObject>(hFile);
  if (!object) return FALSE;
  if (!lpBuffer && nNumberOfBytesToRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The object always gets a valid count pointer, even when the caller passed null.
  DWORD read = 0;
  const BOOL ok = object->Read(lpBuffer, nNumberOfBytesToRead, &read, lpOverlapped);
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = read;
  return ok;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto object = win32::ReferenceHandleAs<win32::IoObject>(hFile);
  if (!object) return FALSE;
  if (!lpBuffer && nNumberOfBytesToWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD written = 0;
  const BOOL ok = object->Write(lpBuffer, nNumberOfBytesToWrite, &written, lpOverlapped);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = written;
  return ok;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto object = win32::ReferenceHandleAs<win32::IoObject>(hFile);
  return object ? object->Flush() : FALSE;
}

DWORD GetFileType(HANDLE hFile) {
  auto object = win32::ReferenceHandleAs<win32::IoObject>(hFile);
  if (!object) return FILE_TYPE_UNKNOWN;
  // Lets a caller tell an object that answers FILE_TYPE_UNKNOWN from a failed lookup.
  SetLastError(NO_ERROR);
  return object->FileType();
}
