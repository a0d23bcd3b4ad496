/*
 * Implements the pipeline's in-memory streams as COM objects behind four free functions. Readers
 * share one constant string and each keep their own position, while a writer gathers bytes until
 * Close moves them to its callback. Each stream guards its state with its own mutex, and a failed
 * allocation of the object comes back as E_OUTOFMEMORY.
 */
#include "xps/PrintStreams.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "com/ComObject.h"

namespace xps {

namespace {

class MemoryReadStream final : public com::ComObject<IPrintReadStream> {
 public:
  explicit MemoryReadStream(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

  STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override {
    std::lock_guard<std::mutex> lock(lock_);
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(bytes_->size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // On 10 bytes, STREAM_SEEK_END with -4 gives position 6. A target past the end is accepted and
    // later reads return nothing; one below zero is refused and the position stays.
    const LONGLONG target = base + move;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) *newPosition = position_;
    return S_OK;
  }

  STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override {
    if (!buffer && requested) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    const ULONGLONG size = bytes_->size();
    // Seek may have left the position past the end, where the unsigned subtraction would wrap to a
    // huge count.
    const ULONGLONG available = position_ < size ? size - position_ : 0;
    const ULONG count = static_cast<ULONG>(std::min<ULONGLONG>(available, requested));
    if (count) std::memcpy(buffer, bytes_->data() + position_, count);
    position_ += count;
    if (read) *read = count;
    // Set by the read that takes the last byte, so no extra empty read is needed to find the end.
    if (endOfFile) *endOfFile = position_ >= size;
    return S_OK;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::mutex lock_;
  ULONGLONG position_ = 0;
};

class CollectingWriteStream final : public com::ComObject<IPrintWriteStream> {
 public:
  explicit CollectingWriteStream(std::function<void(std::string&&)> onClose) : onClose_(std::move(onClose)) {}
  // Does not call onClose: bytes of a stream released without Close are dropped.
  ~CollectingWriteStream() override = default;

  STDMETHODIMP WriteBytes(const void* buffer, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && size) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    if (closed_) return E_UNEXPECTED;
    bytes_.append(static_cast<const char*>(buffer), size);
    if (written) *written = size;
    return S_OK;
  }

  STDMETHODIMP_(void) Close() override {
    // Callback and bytes are moved out under the lock but used after it is released, so the
    // callback may call this stream again without deadlock. Setting closed_ first makes a second
    // or concurrent Close return without another callback.
    std::function<void(std::string &&)> onClose;
    std::string bytes;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (closed_) return;
      closed_ = true;
      onClose = std::move(onClose_);
      bytes = std::move(bytes_);
    }
    if (onClose) onClose(std::move(bytes));
  }

 private:
  std::function<void(std::string&&)> onClose_;
  std::mutex lock_;
  std::string bytes_;
  bool closed_ = false;
};

class ReadStreamFactory final : public com::ComObject<IPrintReadStreamFactory> {
 public:
  explicit ReadStreamFactory(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  STDMETHODIMP GetStream(IPrintReadStream** stream) override { return CreateMemoryReadStream(bytes_, stream); }

 private:
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace

HRESULT CreateMemoryReadStream(std::shared_ptr<const std::string> bytes, IPrintReadStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  // The reader dereferences its string unchecked, so null becomes an empty one here; the factory
  // relies on this too.
  if (!bytes) bytes = std::make_shared<const std::string>();
  *stream = new (std::nothrow) MemoryReadStream(std::move(bytes));
  return *stream ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateCollectingWriteStream(std::function<void(std::string&&)> onClose, IPrintWriteStream** stream) {
  if (!stream) return E_POINTER;
  *stream = new (std::nothrow) CollectingWriteStream(std::move(onClose));
  return *stream ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateReadStreamFactory(std::shared_ptr<const std::string> bytes, IPrintReadStreamFactory** factory) {
  if (!factory) return E_POINTER;
  *factory = new (std::nothrow) ReadStreamFactory(std::move(bytes));
  return *factory ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReadWholeStream(IPrintReadStream* stream, std::string& out) {
  out.clear();
  if (!stream) return E_POINTER;
  char buffer[65536];
  for (;;) {
    ULONG read = 0;
    BOOL end = FALSE;
    const HRESULT hr = stream->ReadBytes(buffer, sizeof buffer, &read, &end);
    if (FAILED(hr)) return hr;
    out.append(buffer, read);
    // The last bytes can arrive together with the end flag, hence the append comes first. Stopping
    // on an empty read also ends the loop for a stream that never sets the flag.
    if (end || read == 0) return S_OK;
  }
}

}  // namespace xps
