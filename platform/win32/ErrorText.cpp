/*
 * Serves FormatMessage from fixed tables of English texts. Both entry points follow the same path:
 * MessageText checks the flags, finds the text through Find and adds the line end, then Deliver
 * copies the result into the caller's buffer or a newly allocated block. The wide version converts
 * the UTF-8 text to UTF-16 in between. A failure at either stage sets the last error and comes
 * back as 0.
 */
#include "win32/ErrorText.h"

#include <cstring>
#include <string>

#include "win32/LocalMemory.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

struct Message {
  DWORD code;
  const char* text;
};

// Searched from the top, so the first row would win if a code appeared twice. The texts carry no
// line end, because MessageText adds it.
constexpr Message kWin32Messages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_ARGUMENTS, "One or more arguments are not correct."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_MORE_DATA, "More data is available."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, "Invalid access to memory location."},
    {ERROR_CAN_NOT_COMPLETE, "Cannot complete this function."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DISABLED,
     "The service cannot be started, either because it is disabled or because it has no enabled devices associated "
     "with it."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_NOT_ALL_ASSIGNED, "Not all privileges or groups referenced are assigned to the caller."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_UNKNOWN_PORT, "The specified port is unknown."},
    {ERROR_UNKNOWN_PRINTER_DRIVER, "The printer driver is unknown."},
    {ERROR_INVALID_PRINTER_NAME, "The printer name is invalid."},
    {ERROR_PRINTER_ALREADY_EXISTS, "The printer already exists."},
    {ERROR_INVALID_PRINTER_COMMAND, "The printer command is invalid."},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
};

// HRESULTs outside FACILITY_WIN32.
constexpr Message kHresultMessages[] = {
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x8000000A, "The data necessary to complete this operation is not yet available."},
    {0x80010106, "Cannot change thread mode after it is set."},
    {0x80040110, "Class does not support aggregation (or class object is remote)"},
    {0x80040111, "ClassFactory cannot supply requested class"},
    {0x80040154, "Class not registered"},
    {0x800401F0, "CoInitialize has not been called."},
};

// Looks in the Win32 table first and then among the HRESULTs. The two cannot be confused: the rows
// of the second table have the top bit set, while Win32 codes are small numbers. Returns null for
// a code in neither table; a text found is a literal, so nobody frees it.
const char* Find(DWORD code) {
  // An HRESULT with 0x8007 in its upper half carries a Win32 code in the lower half: 0x80070005
  // becomes 5 and gets the access-denied text. 0x80004005 has another upper half, stays whole and
  // is found in the second table.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;  // HRESULT_FROM_WIN32
  for (const auto& m : kWin32Messages)
    if (m.code == code) return m.text;
  for (const auto& m : kHresultMessages)
    if (m.code == code) return m.text;
  return nullptr;
}

// The message text as FormatMessage delivers it, or false with the last error set.
bool MessageText(DWORD flags, DWORD messageId, std::string& text) {
  // FROM_SYSTEM must be set and neither other source may be, even alongside it. Checked before the
  // lookup, so a wrong source is reported even when the code is unknown.
  if ((flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) || !(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  const char* found = Find(messageId);
  if (!found) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return false;
  }
  text = found;
  // Only the full mask 0xFF drops the line end; with a width of 80 it stays.
  if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != FORMAT_MESSAGE_MAX_WIDTH_MASK) text += "\r\n";
  return true;
}

// Char is deduced from both text and buffer, so the two must have the same character type. size
// and the returned length count characters, not bytes; the length leaves out the terminator, which
// is copied all the same.
template <class Char>
DWORD Deliver(const std::basic_string<Char>& text, DWORD flags, Char* buffer, DWORD size) {
  const std::size_t needed = text.size() + 1;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // Here buffer is the address of the caller's pointer, and without it the block could not be
    // handed over.
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // size is the least number of characters to allocate, not a limit: a text needing 20 gets 20
    // with size 0, and 64 with size 64.
    const std::size_t chars = needed > size ? needed : size;
    // LocalAlloc takes bytes, so 20 wide characters ask for 40. Zeroing clears what lies beyond
    // the text when size is the larger.
    auto* block = static_cast<Char*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, chars * sizeof(Char)));
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(block, text.c_str(), needed * sizeof(Char));
    *reinterpret_cast<Char**>(buffer) = block;
    return static_cast<DWORD>(text.size());
  }
  // Nothing is cut short: "Access is denied." with its line end is 19 characters, so size 19 fails
  // and leaves the buffer unwritten, while size 20 succeeds.
  if (!buffer || size < needed) {
    // A missing buffer is a wrong argument; one that is too small can be retried with a larger
    // size.
    SetLastError(buffer ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), needed * sizeof(Char));
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments) {
  (void)source, (void)languageId, (void)arguments;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // Cleared first, so that after a failure the caller holds null rather than an unset pointer.
    if (buffer) *reinterpret_cast<LPWSTR*>(buffer) = nullptr;
  }
  std::string text;
  // A wrong source or an unknown code is reported before the buffer is checked.
  if (!MessageText(flags, messageId, text)) return 0;
  // Converted before Deliver, so that the size check counts UTF-16 units.
  return Deliver(win32::Utf8ToUtf16(text), flags, buffer, size);
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments) {
  (void)source, (void)languageId, (void)arguments;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (buffer) *reinterpret_cast<LPSTR*>(buffer) = nullptr;
  }
  std::string text;
  if (!MessageText(flags, messageId, text)) return 0;
  // The texts are already UTF-8, so no conversion is needed, and size counts bytes here.
  return Deliver(text, flags, buffer, size);
}
