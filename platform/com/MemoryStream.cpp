// The memory stream of CreateStreamOnHGlobal: the bytes live in a global memory block whose size
// is always the stream's size, shared by the stream and its clones (each with its own position).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "com/ComBase.h"
#include "com/ComObject.h"
#include "com/Stream.h"

namespace {

// Held through a shared_ptr by a stream and its clones, so the destructor runs when the last of
// them goes. The lock guards the block and also the position of each stream that uses it.
struct HGlobalContent {
  std::mutex lock;
  HGLOBAL block = nullptr;
  // When false, the block outlives the streams and whoever holds the handle must free it.
  bool deleteOnRelease = false;

  ~HGlobalContent() {
    if (deleteOnRelease && block) GlobalFree(block);
  }

  // Resizes the block (new bytes zero). False when the memory cannot be had.
  bool Resize(ULONGLONG size) {
    // Matters where SIZE_T is narrower than 64 bits, since the cast below would cut the size off.
    if (size > static_cast<ULONGLONG>(SIZE_MAX)) return false;
    // The block may move and get a new handle, so the result goes into a local first. On failure
    // the old handle stays in place and still belongs to this object.
    HGLOBAL grown = GlobalReAlloc(block, static_cast<SIZE_T>(size), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!grown) return false;
    block = grown;
    return true;
  }
};

constexpr ULONGLONG kMaxStreamSize = 0xFFFFFFFFull;  // a memory block stream is limited to 32 bits, as on Windows

class MemoryStream final : public com::ComObject<IStream, ISequentialStream> {
 public:
  MemoryStream(std::shared_ptr<HGlobalContent> content, ULONGLONG position)
      : content_(std::move(content)), position_(position) {}

  // The handle is the one valid at this moment. A later Write or SetSize on any stream that shares
  // the content may replace it.
  HGLOBAL Block() {
    std::lock_guard<std::mutex> lock(content_->lock);
    return content_->block;
  }

  // Reading at or past the end is not an error: the result is S_OK with a smaller count, down to
  // zero. Callers must look at *pcbRead to notice the end.
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(content_->lock);
    const ULONGLONG size = GlobalSize(content_->block);
    ULONG n = 0;
    // With a size of 14, a position of 10 and cb of 8, n is 4. The test comes first because the
    // unsigned subtraction would wrap for a position past the end.
    if (position_ < size) n = static_cast<ULONG>(std::min<ULONGLONG>(cb, size - position_));
    if (n) std::memcpy(pv, static_cast<const BYTE*>(GlobalLock(content_->block)) + position_, n);
    if (n) GlobalUnlock(content_->block);
    position_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  // Writes all cb bytes or none. The count is zeroed at the start, so each failure reports 0, and
  // the position moves only after the copy.
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    std::lock_guard<std::mutex> lock(content_->lock);
    // Cannot wrap: Seek keeps the position within the signed 64-bit range, and cb adds at most 32
    // bits.
    const ULONGLONG end = position_ + cb;
    if (end > kMaxStreamSize) return STG_E_MEDIUMFULL;
    const ULONGLONG size = GlobalSize(content_->block);
    // Growing must come before GlobalLock, since it can move the bytes and leave an earlier
    // pointer stale. The gap between the old end and a position beyond it is filled with zeros by
    // the resize.
    if (end > size && !content_->Resize(end)) return STG_E_MEDIUMFULL;
    BYTE* data = static_cast<BYTE*>(GlobalLock(content_->block));
    std::memcpy(data + position_, pv, cb);
    GlobalUnlock(content_->block);
    position_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  // A refused seek leaves both the position and *newPosition as they were. A target past the end
  // is accepted; the size changes only if a write follows.
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard<std::mutex> lock(content_->lock);
    long long base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(GlobalSize(content_->block)); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    long long target = 0;
    // From the end of a 14 byte stream a move of -4 gives 10, while -1 from the start is refused.
    // The checked addition catches a sum outside the signed 64-bit range.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  // The position is left alone, so after shrinking it may lie past the end. Reads then give
  // nothing until a seek or a growing write.
  STDMETHODIMP SetSize(ULARGE_INTEGER newSize) override {
    if (newSize.QuadPart > kMaxStreamSize) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> lock(content_->lock);
    return content_->Resize(newSize.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
  }

  STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) override {
    // The lock is not taken here. Read and Write take it themselves, and a std::mutex must not be
    // locked twice by one thread.
    return com::CopyStreamRange(this, target, cb, pcbRead, pcbWritten);
  }

  // Writes go straight into the block, so nothing is held back for a commit or a revert.
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    // Fields not set below stay zero, the name pointer among them, so the caller has no name to
    // free whatever the flags say.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->grfMode = STGM_READWRITE;
    std::lock_guard<std::mutex> lock(content_->lock);
    stat->cbSize.QuadPart = GlobalSize(content_->block);
    return S_OK;
  }

  // The clone holds the same content object and starts at the current position. After that the two
  // positions move independently.
  STDMETHODIMP Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(content_->lock);
    *out = new (std::nothrow) MemoryStream(content_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~MemoryStream() override = default;

  std::shared_ptr<HGlobalContent> content_;
  ULONGLONG position_;
};

}  // namespace

// Without a handle the stream starts on a new empty block. With one, the block's present contents
// and size become the stream's.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  std::shared_ptr<HGlobalContent> content(new (std::nothrow) HGlobalContent);
  if (!content) return E_OUTOFMEMORY;
  if (hGlobal) {
    // A handle that is not a live block (GlobalSize fails) cannot carry a stream.
    SetLastError(NO_ERROR);
    // Zero is also the size of a valid empty block, so the last error, cleared beforehand, tells
    // the two cases apart. A refused handle has not been stored in content yet, so it is not freed
    // here.
    if (GlobalSize(hGlobal) == 0 && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
    content->block = hGlobal;
  } else {
    content->block = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!content->block) return E_OUTOFMEMORY;
  }
  content->deleteOnRelease = fDeleteOnRelease != FALSE;
  auto* stream = new (std::nothrow) MemoryStream(std::move(content), 0);
  if (!stream) return E_OUTOFMEMORY;
  *ppstm = stream;
  return S_OK;
}

// The cast fails for a null pointer and for any other kind of stream, and both give E_INVALIDARG.
// Ownership does not pass to the caller: if the stream deletes its block, the handle dies with the
// last stream sharing it.
HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal) {
  if (!phglobal) return E_INVALIDARG;
  *phglobal = nullptr;
  auto* stream = dynamic_cast<MemoryStream*>(pstm);
  if (!stream) return E_INVALIDARG;
  *phglobal = stream->Block();
  return S_OK;
}
