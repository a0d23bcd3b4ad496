/*
 * Carries out the Win32 file, folder and temporary-name calls, and some wide C runtime ones, with
 * Linux system calls. Windows paths go through MapPath before a system call sees them; calls on a
 * handle get back the FileObject behind it and use its descriptor. CreateFileW tests each open
 * against a table of this process's opens and adds an entry, which the FileObject removes when it
 * is destroyed; delete and rename consult the same table. The Win32 functions report failure
 * through the last error, the runtime ones through errno.
 */
#include "win32/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/Devices.h"
#include "win32/Errno.h"
#include "win32/FileInfo.h"
#include "win32/FontResources.h"
#include "win32/Format.h"
#include "win32/MachineRoot.h"
#include "win32/Sddl.h"
#include "win32/Synchronization.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// One bit of a group is enough to count as that kind of access. GENERIC_ALL is therefore in all
// three groups, and FILE_APPEND_DATA alone already makes an open a writing one.
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kDeleteRights = GENERIC_ALL | DELETE;

std::string Mapped(LPCWSTR path) { return win32::MapPath(std::u16string_view(path)); }

// The opens of this process, for the share modes.
class ShareTable {
 public:
  // A file is known by device and inode rather than by path, so opens through a hard link or a
  // followed symbolic link meet in the same comparison.
  struct Open {
    dev_t device;
    ino_t inode;
    DWORD access;
    DWORD share;
    std::uint64_t id;
  };

  // Conflicts and Add expect the caller to hold this lock across both, so that no other open slips
  // in between the check and the entry. Remove takes the lock itself.
  std::mutex& Lock() { return mutex_; }

  // Whether an open with access and share is refused by an open already there (call locked).
  bool Conflicts(const struct stat& st, DWORD access, DWORD share) const {
    for (const Open& o : opens_) {
      if (o.device != st.st_dev || o.inode != st.st_ino) continue;
      // The check runs both ways: each side's access must be allowed by the other's share mode. If
      // the first open has GENERIC_READ and shares only reading, a second one asking for
      // GENERIC_WRITE is refused, however much it shares itself.
      if (Refuses(access, o.share) || Refuses(o.access, share)) return true;
    }
    return false;
  }

  std::uint64_t Add(const struct stat& st, DWORD access, DWORD share) {
    // Two opens of one file with equal rights still get different ids, so closing one leaves the
    // other's entry in place.
    opens_.push_back({st.st_dev, st.st_ino, access, share, ++lastId_});
    return lastId_;
  }

  void Remove(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = opens_.begin(); it != opens_.end(); ++it) {
      if (it->id == id) {
        opens_.erase(it);
        return;
      }
    }
  }

 private:
  static bool Refuses(DWORD access, DWORD share) {
    // Each kind of access needs its own share bit. An access with none of these rights, such as 0,
    // is never refused and refuses nobody by its access.
    return ((access & kReadRights) && !(share & FILE_SHARE_READ)) ||
           ((access & kWriteRights) && !(share & FILE_SHARE_WRITE)) ||
           ((access & kDeleteRights) && !(share & FILE_SHARE_DELETE));
  }

  std::mutex mutex_;
  std::vector<Open> opens_;
  std::uint64_t lastId_ = 0;
};

ShareTable& Shares() {
  static ShareTable* table = new ShareTable;  // outlives handles closed by late destructors
  return *table;
}

// What a file handle refers to: the descriptor and the rights it was opened with. Read, Write and
// Flush check those rights before the system call, so a missing right is reported as
// ERROR_ACCESS_DENIED.
class FileObject final : public win32::IoObject {
 public:
  FileObject(int fd, DWORD access, bool appendOnly, std::uint64_t shareId, std::string deleteOnClose)
      : fd_(fd),
        access_(access),
        appendOnly_(appendOnly),
        shareId_(shareId),
        deleteOnClose_(std::move(deleteOnClose)) {}

  // Runs when the last reference goes, which can be later than the closing of the handle if a call
  // on another thread still holds the object.
  ~FileObject() override {
    if (!deleteOnClose_.empty()) ::unlink(deleteOnClose_.c_str());
    Shares().Remove(shareId_);
    ::close(fd_);
  }

  int fd() const { return fd_; }
  bool CanRead() const { return (access_ & kReadRights) != 0; }
  bool CanWrite() const { return (access_ & kWriteRights) != 0; }

  BOOL Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) override {
    if (!CanRead()) return Fail(ERROR_ACCESS_DENIED);
    auto* p = static_cast<char*>(buffer);
    const off_t start = overlapped ? Offset(*overlapped) : 0;
    DWORD done = 0;
    while (done < toRead) {
      // pread takes its position from the OVERLAPPED and leaves the file pointer alone; plain read
      // starts at the pointer and moves it. A short count is not the end, so the loop goes on
      // until the buffer is full or nothing more comes.
      const ssize_t n =
          overlapped ? ::pread(fd_, p + done, toRead - done, start + done) : ::read(fd_, p + done, toRead - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *read = done;
        return Fail(win32::Win32ErrorFromErrno(errno));
      }
      // The end of the file is success with fewer bytes than asked for, possibly none.
      if (n == 0) break;
      done += static_cast<DWORD>(n);
    }
    *read = done;
    return Complete(overlapped, start, done);
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) override {
    if (!CanWrite()) return Fail(ERROR_ACCESS_DENIED);
    const auto* p = static_cast<const char*>(buffer);
    // An append-only descriptor has O_APPEND, which puts the data at the end of the file whatever
    // offset is given, so the offset is not used.
    const bool positioned = overlapped && !appendOnly_;
    const off_t start = positioned ? Offset(*overlapped) : 0;
    DWORD done = 0;
    // One write(2) for the whole buffer (a log line reaches the file in one piece); more only
    // when the system takes a part.
    while (done < toWrite) {
      const ssize_t n =
          positioned ? ::pwrite(fd_, p + done, toWrite - done, start + done) : ::write(fd_, p + done, toWrite - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that takes nothing would repeat for ever; it is reported as a full disk, with the
      // bytes already written in *written.
      if (n <= 0) {
        *written = done;
        return Fail(n == 0 ? ERROR_DISK_FULL : win32::Win32ErrorFromErrno(errno));
      }
      done += static_cast<DWORD>(n);
    }
    *written = done;
    return Complete(positioned ? overlapped : nullptr, start, done);
  }

  BOOL Flush() override {
    if (!CanWrite()) return Fail(ERROR_ACCESS_DENIED);
    // fsync gives EINVAL for a descriptor that cannot be synchronized, which counts as nothing to
    // flush.
    if (::fsync(fd_) != 0 && errno != EINVAL) return Fail(win32::Win32ErrorFromErrno(errno));
    return TRUE;
  }

  DWORD FileType() const override { return FILE_TYPE_DISK; }

 private:
  static BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
  }

  static off_t Offset(const OVERLAPPED& o) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // OffsetHigh 1 with Offset 16 gives 4294967312.
    return static_cast<off_t>((static_cast<std::uint64_t>(o.OffsetHigh) << 32) | o.Offset);
  }

  // A positioned transfer leaves the file pointer after it and reports in the OVERLAPPED.
  BOOL Complete(OVERLAPPED* overlapped, off_t start, DWORD done) {
    // Plain read and write have moved the file pointer already. pread and pwrite have not, hence
    // the lseek: 100 bytes from offset 50 leave the pointer at 150.
    if (!overlapped) return TRUE;
    ::lseek(fd_, start + done, SEEK_SET);
    overlapped->Internal = 0;
    overlapped->InternalHigh = done;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
    return TRUE;
  }

  int fd_;
  DWORD access_;
  bool appendOnly_;
  std::uint64_t shareId_;
  std::string deleteOnClose_;
};

HANDLE Invalid(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Only the owner's write bit of a regular file decides; a folder is never read-only here.
bool IsReadOnly(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

// Null when the handle is not a file. The shared pointer keeps the descriptor open for the length
// of the call, even if another thread closes the handle meanwhile.
std::shared_ptr<FileObject> File(HANDLE h) { return win32::ReferenceHandleAs<FileObject>(h); }

// Whether a file open in this process keeps the name from being deleted or renamed.
bool DeleteRefused(const struct stat& st) {
  std::lock_guard<std::mutex> lock(Shares().Lock());
  // Asks as an open that wants only DELETE and shares everything, so the one thing that can refuse
  // it is an earlier open without FILE_SHARE_DELETE.
  return Shares().Conflicts(st, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link with a missing target still counts as an
  // existing name.
  return ::lstat(path.c_str(), &st) == 0;
}

// Flushes a folder's entries, so a rename survives a crash.
void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // A folder that cannot be opened is passed over: the rename has been done by then and is not
  // reported as failed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Copies the bytes, permissions and times of an open file into a new or truncated file.
bool CopyContents(int from, const struct stat& st, const std::string& to, bool failIfExists) {
  // O_EXCL makes the system itself refuse an existing target, without a gap between check and
  // creation. The mask keeps the set-user-id, set-group-id and sticky bits out of the new file.
  const int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), st.st_mode & 0777);
  if (out < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : win32::PathError(errno, to));
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      win32::SetLastErrorFromErrno();
      ok = false;
      break;
    }
    if (n == 0) break;
    // write may take only a part: if 40000 of 65536 bytes are accepted, the next turn writes the
    // remaining 25536 from there.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        SetLastError(w == 0 ? ERROR_DISK_FULL : win32::Win32ErrorFromErrno(errno));
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok) {
    // The times are set after the last write, which would otherwise change the modification time
    // again. futimens expects access time first, then modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  ::close(out);
  if (!ok) ::unlink(to.c_str());  // no half copy under the new name
  return ok;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  (void)lpSecurityAttributes, (void)hTemplateFile;
  // The range test relies on the five dispositions being consecutive numbers from CREATE_NEW to
  // TRUNCATE_EXISTING.
  if (!lpFileName || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return Invalid(ERROR_INVALID_PARAMETER);
  if (dwCreationDisposition == TRUNCATE_EXISTING && !(dwDesiredAccess & kWriteRights))
    return Invalid(ERROR_INVALID_PARAMETER);
  if (!*lpFileName) return Invalid(ERROR_PATH_NOT_FOUND);
  // "\\.\<device>" names a control device of a layer (win32/Devices.h).
  if (std::u16string_view(lpFileName).substr(0, 4) == u"\\\\.\\")
    return win32::OpenDevice(std::u16string_view(lpFileName).substr(4), dwDesiredAccess);
  // "\\?\" and no drive: a device interface path (win32/Devices.h).
  if (win32::IsInterfacePath(lpFileName)) return win32::OpenInterfacePath(lpFileName, dwDesiredAccess);
  const std::string path = Mapped(lpFileName);
  const bool noFollow = (dwFlagsAndAttributes & FILE_FLAG_OPEN_NO_FOLLOW) != 0;

  // Held until the function returns, so the conflict check, the open and the table entry are one
  // step for the threads of this process. Without it two threads could both pass the check and
  // then hold opens that exclude each other.
  std::lock_guard<std::mutex> lock(Shares().Lock());
  struct stat st {};
  // With FILE_FLAG_OPEN_NO_FOLLOW the link itself is examined, so that it can be refused below;
  // otherwise its target is, and a link that leads nowhere counts as a missing file.
  const bool exists = (noFollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0;
  int flags = O_CLOEXEC;
  if (exists) {
    if (noFollow && S_ISLNK(st.st_mode)) return Invalid(ERROR_CANT_RESOLVE_FILENAME);
    if (dwCreationDisposition == CREATE_NEW) return Invalid(ERROR_FILE_EXISTS);
    if (S_ISDIR(st.st_mode)) {
      // A folder opens only for its handle (FILE_FLAG_BACKUP_SEMANTICS), never for data.
      if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) ||
          (dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != OPEN_ALWAYS))
        return Invalid(ERROR_ACCESS_DENIED);
      flags |= O_DIRECTORY;
      // Linux does not open a folder for writing, so the write rights are dropped: GENERIC_READ
      // with GENERIC_WRITE goes on as GENERIC_READ. The share check and the table see the reduced
      // rights too.
      dwDesiredAccess &= ~kWriteRights;
    }
    // Tested here rather than left to open, because a process running as root is not held back by
    // permission bits.
    if (IsReadOnly(st) && ((dwDesiredAccess & kWriteRights) || dwCreationDisposition == CREATE_ALWAYS ||
                           dwCreationDisposition == TRUNCATE_EXISTING))
      return Invalid(ERROR_ACCESS_DENIED);
    if (Shares().Conflicts(st, dwDesiredAccess, dwShareMode)) return Invalid(ERROR_SHARING_VIOLATION);
  } else if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) {
    // errno is still the one from the stat call above, so no call that may change it can be put in
    // between.
    return Invalid(win32::PathError(errno, path));
  }

  const bool reads = (dwDesiredAccess & kReadRights) != 0;
  const bool writes = (dwDesiredAccess & kWriteRights) != 0;
  // Appending only means FILE_APPEND_DATA with no other right to write. FILE_APPEND_DATA with
  // FILE_READ_DATA opens as O_RDWR and O_APPEND; adding FILE_WRITE_DATA takes O_APPEND away.
  const bool appendOnly =
      (dwDesiredAccess & FILE_APPEND_DATA) && !(dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
  flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (appendOnly) flags |= O_APPEND;
  // The name can turn into a link after the lstat. open then fails with ELOOP, which is reported
  // below with the same error as a link found at once.
  if (noFollow) flags |= O_NOFOLLOW;
  switch (dwCreationDisposition) {
    // O_EXCL catches a file that another process creates after the check above; open fails with
    // EEXIST and the caller gets ERROR_FILE_EXISTS.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: break;
  }
  // The mode matters for later opens only: a file created with 0444 can still be written through
  // the descriptor that created it.
  const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) {
    if (errno == EEXIST) return Invalid(ERROR_FILE_EXISTS);
    if (errno == ELOOP && noFollow) return Invalid(ERROR_CANT_RESOLVE_FILENAME);
    return Invalid(win32::PathError(errno, path));
  }
  // The table needs the identity of what was really opened. A new file had none at the first stat,
  // and an existing name may have been replaced since.
  struct stat opened {};
  ::fstat(fd, &opened);
  const std::uint64_t shareId = Shares().Add(opened, dwDesiredAccess, dwShareMode);
  std::string deletePath = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) ? path : std::string();
  HANDLE handle = win32::InsertHandle(
      std::make_shared<FileObject>(fd, dwDesiredAccess, appendOnly, shareId, std::move(deletePath)));
  if (!handle) return INVALID_HANDLE_VALUE;
  // The last error is set on success too: it is how a caller of CREATE_ALWAYS or OPEN_ALWAYS
  // learns whether the file was there before.
  const bool reportExisting =
      exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  if (!lpFileName) return Invalid(ERROR_INVALID_PARAMETER);
  const std::u16string name = win32::Utf8ToUtf16(lpFileName);
  return CreateFileW(name.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                     dwFlagsAndAttributes, hTemplateFile);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto file = File(hFile);
  if (!file) return FALSE;
  const int whence = dwMoveMethod == FILE_BEGIN     ? SEEK_SET
                     : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                     : dwMoveMethod == FILE_END     ? SEEK_END
                                                    : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const off_t position = ::lseek(file->fd(), static_cast<off_t>(liDistanceToMove.QuadPart), whence);
  if (position < 0) {
    // whence is known to be good at this point, so EINVAL means that the resulting position is
    // before the start of the file.
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : win32::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  LARGE_INTEGER distance;
  // With a high part the two halves form one 64-bit distance and the low half is unsigned: high 0
  // and low -1 move by 4294967295. Without it the low part is signed, and -1 moves back one byte.
  distance.QuadPart = lpDistanceToMoveHigh
                          ? static_cast<LONGLONG>(
                                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                static_cast<std::uint32_t>(lDistanceToMove))
                          : lDistanceToMove;
  auto file = File(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  // Without a high part the new position must fit in 32 bits: find out before moving.
  LARGE_INTEGER current{};
  if (!lpDistanceToMoveHigh) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(hFile, zero, &current, FILE_CURRENT)) return INVALID_SET_FILE_POINTER;
  }
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(hFile, distance, &position, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
  // The position was reached but cannot be returned in 32 bits, so the pointer goes back to where
  // it was. The error is set after that call, which may set one of its own.
  if (!lpDistanceToMoveHigh && position.QuadPart > 0xFFFFFFFFLL) {
    SetFilePointerEx(hFile, current, nullptr, FILE_BEGIN);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position.QuadPart >> 32);
  SetLastError(NO_ERROR);  // INVALID_SET_FILE_POINTER can be a real low part
  return static_cast<DWORD>(position.QuadPart & 0xFFFFFFFF);
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto file = File(hFile);
  if (!file) return FALSE;
  if (!file->CanWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
  // The file ends at the current pointer afterwards. A pointer beyond the old end makes the file
  // longer, and the added part reads as zeros.
  if (position < 0 || ::ftruncate(file->fd(), position) != 0) {
    win32::SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
  auto file = File(hFile);
  if (!file) return FALSE;
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) {
    win32::SetLastErrorFromErrno();
    return FALSE;
  }
  if (lpFileSize) lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  // A file of 5368709120 bytes gives high part 1 and low part 1073741824. The low part can equal
  // INVALID_FILE_SIZE for a real size, so the last error is cleared to tell the two apart.
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = Mapped(lpFileName);
  struct stat st {};
  // lstat and unlink both act on the name itself, so deleting a symbolic link leaves its target
  // alone.
  if (::lstat(path.c_str(), &st) != 0) {
    win32::SetLastPathError(path);
    return FALSE;
  }
  // unlink looks at the folder's permissions and not at the file's, so a read-only file would be
  // removed without this test.
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (DeleteRefused(st) || win32::IsLoadedFontFile(path)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    win32::SetLastPathError(path);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  // No new name together with the delay flag asks for a deletion at the next start, which is
  // recorded instead of done.
  if (lpExistingFileName && !lpNewFileName && (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT))
    return win32::RecordPendingDeletion(lpExistingFileName);
  if (!lpExistingFileName || !lpNewFileName || (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
    // Only deletions wait for the next start; a rename then is not kept.
    SetLastError(lpExistingFileName && lpNewFileName ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string from = Mapped(lpExistingFileName);
  const std::string to = Mapped(lpNewFileName);
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) {
    win32::SetLastPathError(from);
    return FALSE;
  }
  if (DeleteRefused(st)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  struct stat target {};
  // rename replaces an existing file without asking, so the replace flag, the read-only state and
  // the opens of the target are all examined first.
  if (::lstat(to.c_str(), &target) == 0) {
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(target.st_mode) || IsReadOnly(target)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (DeleteRefused(target)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  // The lstat above can be outdated by now. RENAME_NOREPLACE lets the system refuse with EEXIST if
  // the target has appeared since.
  const unsigned noReplace = (dwFlags & MOVEFILE_REPLACE_EXISTING) ? 0 : RENAME_NOREPLACE;
  int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), noReplace);
  // EINVAL or ENOSYS can mean that the file system or the kernel does not know the flag; a look at
  // the name and a plain rename then take its place.
  if (r != 0 && noReplace && (errno == EINVAL || errno == ENOSYS) && !Exists(to))
    r = ::rename(from.c_str(), to.c_str());
  // A rename cannot cross file systems. If the caller allows it a file is copied and the source
  // removed; a folder is not moved this way.
  if (r != 0 && errno == EXDEV) {
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      win32::SetLastPathError(from);
      return FALSE;
    }
    const bool copied = CopyContents(in, st, to, !(dwFlags & MOVEFILE_REPLACE_EXISTING));
    ::close(in);
    if (!copied) return FALSE;
    // The source goes only after a complete copy. If it cannot be removed, the check below reports
    // the failure and the copy stays.
    r = ::unlink(from.c_str());
  }
  if (r != 0) {
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : win32::PathError(errno, to));
    return FALSE;
  }
  if (dwFlags & MOVEFILE_WRITE_THROUGH) SyncFolderOf(to);
  return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail with
  // ERROR_ALREADY_EXISTS.
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string from = Mapped(lpExistingFileName);
  const std::string to = Mapped(lpNewFileName);
  // The source is opened first and examined through its descriptor, so the file that is checked is
  // also the one that is copied.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    win32::SetLastPathError(from);
    return FALSE;
  }
  struct stat st {};
  ::fstat(in, &st);
  struct stat target {};
  bool ok = true;
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    ok = false;
  } else if (::stat(to.c_str(), &target) == 0) {
    if (bFailIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      ok = false;
    } else if (S_ISDIR(target.st_mode) || IsReadOnly(target)) {
      SetLastError(ERROR_ACCESS_DENIED);
      ok = false;
    } else if (target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);  // a file copied onto itself
      ok = false;
    }
  }
  if (ok) ok = CopyContents(in, st, to, bFailIfExists != FALSE);
  ::close(in);
  return ok ? TRUE : FALSE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (!lpPathName || !*lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // The descriptor is not applied (the folder gets the usual mode) but recorded beside it.
  std::u16string descriptor;
  // The descriptor is converted before the folder is made, so one that cannot be converted leaves
  // no folder behind.
  if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor &&
      !win32::SecurityDescriptorText(lpSecurityAttributes->lpSecurityDescriptor, descriptor))
    return FALSE;
  const std::string path = Mapped(lpPathName);
  if (::mkdir(path.c_str(), 0755) != 0) {
    // For mkdir ENOENT means that a folder on the way is missing, so the answer is given without
    // the look at the parent that PathError would take.
    SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                 : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                   : win32::PathError(errno, path));
    return FALSE;
  }
  win32::WriteSecurityRecord(path, descriptor);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = Mapped(lpPathName);
  struct stat st {};
  // rmdir refuses a symbolic link, so one that leads to a folder is removed with unlink. A link to
  // a file, or to nothing, is ERROR_DIRECTORY.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A symbolic link to a folder is removed itself, never what it points to.
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    if (::unlink(path.c_str()) != 0) {
      win32::SetLastPathError(path);
      return FALSE;
    }
    return TRUE;
  }
  // When lstat fails the code goes on to rmdir, whose error is then the one reported.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (::rmdir(path.c_str()) != 0) {
    // POSIX lets a system report a folder that is not empty with either of these two errors.
    SetLastError(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : win32::PathError(errno, path));
    return FALSE;
  }
  win32::WriteSecurityRecord(path, std::u16string());
  return TRUE;
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (!lpFileName || fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = Mapped(lpFileName);
  struct stat link {};
  struct stat st {};
  if (!*lpFileName || ::lstat(path.c_str(), &link) != 0) {
    SetLastError(*lpFileName ? win32::PathError(errno, path) : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const bool isLink = S_ISLNK(link.st_mode);
  // A link shows the times, size and kind of its target, plus the reparse point flag. If the
  // target cannot be reached, the link's own data are used.
  if (!isLink || ::stat(path.c_str(), &st) != 0) st = link;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  data->dwFileAttributes = win32::FileAttributesOf(st, isLink);
  // struct stat holds no creation time; st_ctim, the time of the last status change, is given
  // instead, and it moves with a chmod, for example.
  data->ftCreationTime = win32::ToFileTime(st.st_ctim);
  data->ftLastAccessTime = win32::ToFileTime(st.st_atim);
  data->ftLastWriteTime = win32::ToFileTime(st.st_mtim);
  const auto size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(lpFileName, GetFileExInfoStandard, &data) ? data.dwFileAttributes
                                                                        : INVALID_FILE_ATTRIBUTES;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesW(win32::Utf8ToUtf16(lpFileName).c_str());
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = Mapped(lpFileName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    win32::SetLastPathError(path);
    return FALSE;
  }
  // Read-only takes the write bit from everyone, but lifting it gives the bit back to the owner
  // alone: 0664 becomes 0444 and then 0644. The other attributes have no effect.
  const mode_t mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                                                   : (st.st_mode | S_IWUSR);
  if (::chmod(path.c_str(), mode & 07777) != 0) {
    win32::SetLastPathError(path);
    return FALSE;
  }
  return TRUE;
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  static constexpr char16_t kTemp[] = u"C:\\Windows\\Temp\\";
  constexpr DWORD kLength = sizeof kTemp / sizeof kTemp[0] - 1;
  win32::CreateFolders(win32::MapPath(std::u16string_view(kTemp)));
  // The path has 16 characters, so a buffer of 16 is too small and the answer is 17, the size with
  // the terminator. After a copy the answer is 16, without it.
  if (nBufferLength <= kLength || !lpBuffer) return kLength + 1;
  std::memcpy(lpBuffer, kTemp, sizeof kTemp);
  return kLength;
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD attributes = GetFileAttributesW(lpPathName);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  std::u16string base(lpPathName);
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  if (lpPrefixString) base += std::u16string(lpPrefixString).substr(0, 3);
  // The low 16 bits in hexadecimal make the name: prefix "abc" and number 0x1A2B give
  // "abc1A2B.TMP".
  auto nameOf = [&](UINT unique) { return base + win32::FormatWide(u"%X.TMP", unique & 0xFFFF); };
  auto store = [&](const std::u16string& name) {
    // The name and its terminator together may take MAX_PATH characters at most; the function is
    // given no buffer size to check against.
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return false;
    }
    std::memcpy(lpTempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return true;
  };
  // With a number from the caller the name is only put together: no file is created and none is
  // looked for.
  if (uUnique != 0) return store(nameOf(uUnique)) ? (uUnique & 0xFFFF) : 0;
  static std::atomic<UINT> calls{0};
  // Process id, time and a call counter spread the starting numbers, so that calls close together
  // seldom try the same names.
  UINT unique =
      (static_cast<UINT>(::getpid()) * 31u + static_cast<UINT>(std::time(nullptr)) + calls++ * 7919u) & 0xFFFF;
  for (int tries = 0; tries < 0xFFFF; ++tries, unique = (unique + 1) & 0xFFFF) {
    // Zero is skipped because returning it means failure. From 0xFFFF the count wraps to 0 and
    // goes on with 1.
    if (unique == 0) continue;
    const std::u16string name = nameOf(unique);
    if (!store(name)) return 0;
    // CREATE_NEW makes the attempt itself the test whether the name is free. The empty file stays
    // behind and reserves the name for the caller.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return unique;
    }
    // Only a taken name is worth another number; a different error, such as a refused folder, ends
    // the search and stays as the last error.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_SHARING_VIOLATION) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) {
    win32::SetLastErrorFromErrno();
    return 0;
  }
  const std::u16string path = win32::Utf8ToUtf16(cwd);
  // Too small a buffer gets the size needed with the terminator, success the length without it, so
  // a result below nBufferLength means the text was copied.
  if (nBufferLength <= path.size() || !lpBuffer) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(lpBuffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(path.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = Mapped(lpPathName);
  if (::chdir(path.c_str()) != 0) {
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : win32::PathError(errno, path));
    return FALSE;
  }
  return TRUE;
}

WCHAR* _wgetcwd(WCHAR* buffer, int maxlen) {
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return nullptr;
  const std::u16string path = win32::Utf8ToUtf16(cwd);
  const std::size_t needed = path.size() + 1;
  if (!buffer) {
    // The allocated buffer holds the larger of maxlen and the size needed: for a path of 10
    // characters, maxlen 5 gives 11 and maxlen 100 gives 100. The caller must free it.
    const std::size_t chars =
        maxlen > 0 && static_cast<std::size_t>(maxlen) > needed ? static_cast<std::size_t>(maxlen) : needed;
    buffer = static_cast<WCHAR*>(std::malloc(chars * sizeof(WCHAR)));
    if (!buffer) {
      errno = ENOMEM;
      return nullptr;
    }
  } else if (maxlen <= 0 || static_cast<std::size_t>(maxlen) < needed) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buffer, path.c_str(), needed * sizeof(WCHAR));
  return buffer;
}

int _stat(const char* path, struct _stat* buffer) {
  if (!path || !buffer) {
    errno = EINVAL;
    return -1;
  }
  // Tested before the mapping, so the answer does not depend on what MapPath makes of an empty
  // name.
  if (!*path) {
    errno = ENOENT;
    return -1;
  }
  return ::stat(win32::MapPath(std::string_view(path)).c_str(), buffer);
}

int _wstat(const WCHAR* path, struct _stat* buffer) {
  if (!path || !buffer) {
    errno = EINVAL;
    return -1;
  }
  return _stat(win32::Utf16ToUtf8(path).c_str(), buffer);
}

int _wstat64(const WCHAR* path, struct _stat64* buffer) {
  if (!path || !buffer) {
    errno = EINVAL;
    return -1;
  }
  const std::string narrow = win32::Utf16ToUtf8(path);
  if (narrow.empty()) {
    errno = ENOENT;
    return -1;
  }
  return ::stat(win32::MapPath(std::string_view(narrow)).c_str(), buffer);
}

DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
  if (!lpszLongPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (GetFileAttributesW(lpszLongPath) == INVALID_FILE_ATTRIBUTES) return 0;  // its error stays
  // No short form is made: an existing path is given back as it is. It is copied first, so both
  // arguments may be the same buffer.
  const std::u16string path = lpszLongPath;
  if (!lpszShortPath || cchBuffer <= path.size()) return static_cast<DWORD>(path.size() + 1);
  std::memmove(lpszShortPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(path.size());
}

namespace {

// The text of a stream read by fgetws: UTF-16LE when its first bytes are the byte-order mark.
bool IsUtf16Stream(FILE* stream, long position) {
  // The mark stands at the start of the file, so the check goes there from any position and then
  // returns. A stream that cannot seek is read as UTF-8.
  if (std::fseek(stream, 0, SEEK_SET) != 0) return false;
  const int first = std::fgetc(stream), second = std::fgetc(stream);
  std::fseek(stream, position, SEEK_SET);
  return first == 0xFF && second == 0xFE;
}

// One UTF-8 character from the stream (a byte that does not start a valid sequence stands for
// itself); -1 at the end.
long NextUtf8(FILE* stream) {
  const int lead = std::fgetc(stream);
  if (lead == EOF) return -1;
  const int more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : 0;
  if (lead < 0x80 || more == 0) return lead;
  // The mask keeps the payload bits of the first byte: five, four or three of them for one, two or
  // three following bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
  long code = lead & (0x3F >> more);
  const long start = std::ftell(stream);
  for (int i = 0; i < more; ++i) {
    const int c = std::fgetc(stream);
    if (c == EOF || (c & 0xC0) != 0x80) {
      // Only the first byte is used up; the ones after it are read again as characters of their
      // own.
      std::fseek(stream, start, SEEK_SET);
      return lead;
    }
    code = (code << 6) | (c & 0x3F);
  }
  return code;
}

// One character of a UTF-16LE or a UTF-8 stream; -1 at the end.
long NextCharacter(FILE* stream, bool utf16) {
  if (!utf16) return NextUtf8(stream);
  // The low byte comes first: 41 00 is 0x41. A single byte left over at the end counts as the end.
  const int lo = std::fgetc(stream), hi = lo == EOF ? EOF : std::fgetc(stream);
  return hi == EOF ? -1 : (hi << 8 | lo);
}

}  // namespace

WCHAR* fgetws(WCHAR* buffer, int n, FILE* stream) {
  if (!buffer || n <= 0 || !stream) {
    errno = EINVAL;
    return nullptr;
  }
  long position = std::ftell(stream);
  const bool utf16 = position >= 0 && IsUtf16Stream(stream, position);
  if (position == 0) {
    // The mark is not text.
    const int a = std::fgetc(stream), b = std::fgetc(stream), c = utf16 ? 0 : std::fgetc(stream);
    // Reading two bytes has passed the UTF-16 mark and reading three the UTF-8 one, EF BB BF. With
    // neither, the bytes are text and the stream goes back to its start.
    if (!(utf16 || (a == 0xEF && b == 0xBB && c == 0xBF))) std::fseek(stream, 0, SEEK_SET);
  }
  int count = 0;
  while (count < n - 1) {
    // Remembered before each character, so that one that does not fit can be left for the next
    // call.
    position = std::ftell(stream);
    long code = NextCharacter(stream, utf16);
    if (code < 0) break;
    if (code == u'\r') {
      // "\r\n" is one line end; a lone "\r" is text.
      const long after = std::ftell(stream);
      if (NextCharacter(stream, utf16) == u'\n') {
        code = u'\n';
      } else {
        std::fseek(stream, after, SEEK_SET);
      }
    }
    if (code > 0xFFFF) {
      if (count + 2 > n - 1) {  // the pair does not fit: it starts the next piece
        std::fseek(stream, position, SEEK_SET);
        break;
      }
      // Above 0xFFFF a character takes two units: for 0x1F600 the rest is 0xF600, whose upper bits
      // give 0xD83D and lower ten bits 0xDE00.
      code -= 0x10000;
      buffer[count++] = static_cast<WCHAR>(0xD800 + (code >> 10));
      buffer[count++] = static_cast<WCHAR>(0xDC00 + (code & 0x3FF));
      continue;
    }
    buffer[count++] = static_cast<WCHAR>(code);
    if (code == u'\n') break;
  }
  buffer[count] = 0;
  // Null tells the caller that nothing was stored; a last line without a line end is still
  // returned.
  return count == 0 ? nullptr : buffer;
}

namespace {

// fopen's mode from a Windows mode: 't' dropped; "ccs=" encodings are not offered.
bool PosixMode(std::string mode, std::string& out) {
  // Refused rather than dropped, since the caller would otherwise get bytes in an encoding it did
  // not ask for. "rt" becomes "r" and "w+t" becomes "w+".
  if (mode.find("ccs=") != std::string::npos) return false;
  out.clear();
  for (char c : mode)
    if (c != 't' && c != ',' && c != ' ') out.push_back(c);
  return !out.empty();
}

}  // namespace

// The sharing flag has no effect, and streams opened here are not entered in the ShareTable, so
// the checks of CreateFileW and DeleteFileW do not see them.
FILE* _fsopen(const char* path, const char* mode, int shflag) {
  (void)shflag;
  std::string posixMode;
  if (!path || !mode || !PosixMode(mode, posixMode)) {
    errno = EINVAL;
    return nullptr;
  }
  if (!*path) {
    errno = ENOENT;
    return nullptr;
  }
  return std::fopen(win32::MapPath(std::string_view(path)).c_str(), posixMode.c_str());
}

FILE* _wfsopen(const WCHAR* path, const WCHAR* mode, int shflag) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return _fsopen(win32::Utf16ToUtf8(path).c_str(), win32::Utf16ToUtf8(mode).c_str(), shflag);
}

// The three open functions end in _fsopen, so the rules for modes and path mapping are kept in one
// place.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode) { return _wfsopen(path, mode, _SH_DENYNO); }
