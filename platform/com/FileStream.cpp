// The file stream of SHCreateStreamOnFileEx, over a POSIX file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "com/ComObject.h"
#include "com/Stream.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

// The Unix epoch lies 11,644,473,600 seconds after 1601, so a time of 0 s and 250 ns gives
// 116,444,736,000,000,002 ticks. The result is split into its low and high 32 bits.
FILETIME ToFileTime(const timespec& t) {
  // 100-nanosecond intervals since 1601-01-01.
  const ULONGLONG ticks =
      (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ull) * 10000000ull + static_cast<ULONGLONG>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Turns the errno of a failed open into a Win32-style HRESULT. ENOENT alone does not say whether
// the file or its folder is missing, so that case looks at the parent folder as well.
HRESULT OpenError(int error, const std::string& path) {
  switch (error) {
    case ENOENT: {
      const auto slash = path.rfind('/');
      struct stat st {};
      // A slash at index 0 must keep one character: "/a" gives "/", "/t/a" gives "/t", and "a"
      // without a slash gives the current folder.
      const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
      const bool folderThere = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      return HRESULT_FROM_WIN32(folderThere ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    }
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EEXIST: return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case EMFILE:
    case ENFILE: return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    default: return E_FAIL;
  }
}

// Owns the descriptor and keeps its own position_. Reads and writes pass explicit offsets to pread
// and pwrite, so the descriptor's kernel offset plays no part. lock_ guards position_ and is held
// for a whole transfer, which keeps concurrent calls from using the same range; fd_, mode_ and
// name_ stay fixed after construction.
class FileStream final : public com::ComObject<IStream, ISequentialStream> {
 public:
  FileStream(int fd, DWORD mode, std::u16string name) : fd_(fd), mode_(mode), name_(std::move(name)) {}

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // The low two bits of the mode hold the access kind; sharing and other flags lie above them.
    if ((mode_ & 3) == STGM_WRITE) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> lock(lock_);
    ULONG total = 0;
    // pread may return fewer bytes than asked, so the loop goes on until cb is reached or a read
    // gives 0 at the end of the file. With 9 bytes in the file, position 1 and cb 16, it gets 8
    // bytes and still answers S_OK.
    while (total < cb) {
      const ssize_t n = ::pread(fd_, static_cast<BYTE*>(pv) + total, cb - total, static_cast<off_t>(position_ + total));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Bytes transferred before the failure still count: the position moves past them and the
        // caller learns how many arrived.
        position_ += total;
        if (pcbRead) *pcbRead = total;
        return STG_E_READFAULT;
      }
      if (n == 0) break;
      total += static_cast<ULONG>(n);
    }
    position_ += total;
    if (pcbRead) *pcbRead = total;
    return S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if ((mode_ & 3) == STGM_READ) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> lock(lock_);
    ULONG total = 0;
    while (total < cb) {
      const ssize_t n =
          ::pwrite(fd_, static_cast<const BYTE*>(pv) + total, cb - total, static_cast<off_t>(position_ + total));
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 also ends the loop, since retrying without progress could spin forever.
      if (n <= 0) {
        // errno is saved at once, before later statements can overwrite it.
        const int error = errno;
        position_ += total;
        if (pcbWritten) *pcbWritten = total;
        return error == ENOSPC || error == EFBIG ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
      }
      total += static_cast<ULONG>(n);
    }
    position_ += total;
    if (pcbWritten) *pcbWritten = total;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard<std::mutex> lock(lock_);
    long long base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
      case STREAM_SEEK_END: {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return STG_E_INVALIDFUNCTION;
        base = st.st_size;
        break;
      }
      default: return STG_E_INVALIDFUNCTION;
    }
    long long target = 0;
    // Overflow and negative targets fail with the position unchanged, but a target past the end is
    // accepted. In a 9-byte file, a move of -4 from the end gives 5 and a move of -10 fails.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER newSize) override {
    if ((mode_ & 3) == STGM_READ) return STG_E_ACCESSDENIED;
    // off_t is signed, so a larger value would turn negative in the cast below.
    if (newSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
    std::lock_guard<std::mutex> lock(lock_);
    return ::ftruncate(fd_, static_cast<off_t>(newSize.QuadPart)) == 0 ? S_OK : STG_E_MEDIUMFULL;
  }

  STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) override {
    // lock_ is not taken here: std::mutex is not recursive, so a Read on this stream made under it
    // would deadlock.
    return com::CopyStreamRange(this, target, cb, pcbRead, pcbWritten);
  }

  STDMETHODIMP Commit(DWORD) override {
    if ((mode_ & 3) == STGM_READ) return S_OK;
    return ::fsync(fd_) == 0 ? S_OK : STG_E_WRITEFAULT;
  }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    // Zeroing first leaves pwcsName null when the caller passes STATFLAG_NONAME or a later step
    // fails.
    std::memset(stat, 0, sizeof *stat);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return STG_E_ACCESSDENIED;
    stat->type = STGTY_STREAM;
    stat->grfMode = mode_;
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
    stat->mtime = ToFileTime(st.st_mtim);
    stat->ctime = ToFileTime(st.st_ctim);
    stat->atime = ToFileTime(st.st_atim);
    if (!(flags & STATFLAG_NONAME)) {
      // Task memory, because the caller frees the name with CoTaskMemFree; the extra character is
      // the terminator.
      auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(OLECHAR)));
      if (!name) return E_OUTOFMEMORY;
      std::memcpy(name, name_.c_str(), (name_.size() + 1) * sizeof(OLECHAR));
      stat->pwcsName = name;
    }
    return S_OK;
  }

  // A file stream has one position per open file, so it cannot be cloned.
  STDMETHODIMP Clone(IStream** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~FileStream() override { ::close(fd_); }

  int fd_;
  DWORD mode_;
  std::u16string name_;
  std::mutex lock_;
  ULONGLONG position_ = 0;
};

}  // namespace

// Checks the arguments, turns the STGM mode into open flags, maps the Windows path to a local one
// and wraps the descriptor. Until the stream exists, each failure after the open has to close fd
// here; from then on the stream's destructor does it. The unnamed attributes argument is ignored,
// and a template stream is rejected.
HRESULT SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD, BOOL fCreate, IStream* pstmTemplate,
                               IStream** ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  if (!pszFile || !pszFile[0] || pstmTemplate) return E_INVALIDARG;
  int flags = O_CLOEXEC;
  switch (grfMode & 3) {
    case STGM_READ: flags |= O_RDONLY; break;
    case STGM_WRITE: flags |= O_WRONLY; break;
    case STGM_READWRITE: flags |= O_RDWR; break;
    default: return E_INVALIDARG;
  }
  // STGM_CREATE takes precedence over fCreate and empties an existing file; fCreate alone uses
  // O_EXCL, so an existing file makes the open fail with EEXIST.
  if (grfMode & STGM_CREATE)
    flags |= O_CREAT | O_TRUNC;
  else if (fCreate)
    flags |= O_CREAT | O_EXCL;
  // Only the descriptor gains write access: the stream still stores STGM_READ, so its Write keeps
  // answering STG_E_ACCESSDENIED.
  if ((flags & O_CREAT) && (grfMode & 3) == STGM_READ) {
    // Creating a file needs write access to it; create it, then read.
    flags = (flags & ~O_RDONLY) | O_RDWR;
  }
  const std::u16string name(pszFile, win32::WideLength(pszFile));
  const std::string path = win32::MapPath(std::u16string_view(name));
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(errno, path);
  struct stat st {};
  // Opening a folder read-only succeeds in POSIX, so folders have to be turned away after the
  // open.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  // STGM_CREATE describes the opening, not the open stream, so Stat does not report it. The
  // nothrow form returns null instead of throwing, which lets the code below close fd. The
  // object's initial reference passes to the caller.
  auto* stream = new (std::nothrow) FileStream(fd, grfMode & ~STGM_CREATE, name);
  if (!stream) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  *ppstm = stream;
  return S_OK;
}
