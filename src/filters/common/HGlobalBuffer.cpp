/*
 * Owns a global memory block until a stream takes it over, and copies print pipeline read streams
 * into seekable memory streams. GetPartStream fetches a part's stream and passes it to
 * CopyReadStreamToMemoryStream, which fills a locked HGlobalBuffer and then turns that buffer into
 * a stream. Locking has to come before this hand-over, because the buffer gives up its block
 * there. Failures are traced and thrown as plain HRESULT values.
 */
#include <algorithm>

#include "filters/common/FilterHelpers.h"
#include "trace/Trace.h"

namespace {

constexpr HRESULT kArithmeticOverflow = HRESULT_FROM_WIN32(534);

[[noreturn]] void Throw(const char* what, HRESULT hr) {
  TRACE_ERROR("%s (0x%08X)", what, static_cast<unsigned>(hr));
  throw hr;
}

}  // namespace

GlobalLockScope::~GlobalLockScope() {
  // GlobalUnlock also returns zero when the lock count drops to zero, so a last error other than
  // NO_ERROR is what marks a failure.
  if (!GlobalUnlock(_block) && GetLastError() != NO_ERROR)
    TRACE_ERROR("GlobalUnlock failed (error %u)", GetLastError());
}

HGlobalBuffer::HGlobalBuffer(UINT flags, SIZE_T size) {
  // No block is allocated for size zero; CreateStreamOnHGlobal then gets a null handle and
  // allocates a block of its own.
  if (size == 0) return;
  _block = GlobalAlloc(flags, size);
  if (!_block) Throw("HGlobalBuffer: GlobalAlloc failed", E_OUTOFMEMORY);
}

HGlobalBuffer::~HGlobalBuffer() {
  if (_block) GlobalFree(_block);
}

IStream* HGlobalBuffer::CreateStreamOnHGlobalScope() {
  // The first call moves the block into a stream that frees it on its last release; later calls
  // return that same stream, so its seek position is shared.
  if (!_stream) {
    IStream* stream = nullptr;
    const HRESULT hr = CreateStreamOnHGlobal(_block, TRUE, &stream);
    if (FAILED(hr)) Throw("CreateStreamOnHGlobal failed", hr);
    _block = nullptr;  // the stream owns it now
    _stream.Attach(stream);
  }
  // This reference is the caller's to release; the attached one stays with the buffer.
  _stream.p->AddRef();
  return _stream.p;
}

std::shared_ptr<GlobalLockScope> HGlobalBuffer::GlobalLock() {
  void* pointer = _block ? ::GlobalLock(_block) : nullptr;
  if (!pointer) Throw("GlobalLock failed", HRESULT_FROM_WIN32(_block ? GetLastError() : ERROR_INVALID_HANDLE));
  return std::make_shared<GlobalLockScope>(_block, pointer);
}

IStream* CopyReadStreamToMemoryStream(IPrintReadStream* stream) {
  if (!stream) Throw("CopyReadStreamToMemoryStream: no stream", E_POINTER);
  ULONGLONG size = 0;
  HRESULT hr = stream->Seek(0, STREAM_SEEK_END, &size);
  if (FAILED(hr)) Throw("CopyReadStreamToMemoryStream: seek to the end failed", hr);
  if (FAILED(hr = stream->Seek(0, STREAM_SEEK_SET, nullptr)))
    Throw("CopyReadStreamToMemoryStream: seek to the start failed", hr);
  // An empty part or stream is valid content: it copies to an empty stream.
  HGlobalBuffer buffer(GMEM_FIXED, static_cast<SIZE_T>(size));
  if (size > 0) {
    ULONG request = static_cast<ULONG>(size);
    if (size >= 0x100000000ull) {
      TRACE_WARNING("CopyReadStreamToMemoryStream: stream of 4 GiB or more (0x%08X)",
                    static_cast<unsigned>(kArithmeticOverflow));
      request = 0xFFFFFFFF;
    }
    std::shared_ptr<GlobalLockScope> lock = buffer.GlobalLock();
    BYTE* block = static_cast<BYTE*>(lock->Pointer());
    ULONGLONG offset = 0;
    while (offset < size) {
      // One read asks for at most 0xFFFFFFFF bytes: for a size of 0x100000005 the first pass asks
      // for that many and, once they have arrived, the next asks for 6.
      const ULONG ask = static_cast<ULONG>(std::min<ULONGLONG>(request, size - offset));
      ULONG read = 0;
      BOOL end = FALSE;
      if (FAILED(hr = stream->ReadBytes(block + offset, ask, &read, &end)))
        Throw("CopyReadStreamToMemoryStream: read failed", hr);
      offset += read;
      if (end || read == 0) break;
    }
  }
  CComPtr<IStream> memory;
  memory.Attach(buffer.CreateStreamOnHGlobalScope());
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (FAILED(hr = memory->Seek(zero, STREAM_SEEK_SET, nullptr))) Throw("CopyReadStreamToMemoryStream: seek failed", hr);
  return memory.Detach();
}

IStream* GetPartStream(IPartBase* part) {
  if (!part) Throw("GetPartStream: no part", E_POINTER);
  CComPtr<IPrintReadStream> stream;
  const HRESULT hr = part->GetStream(&stream);
  if (FAILED(hr)) Throw("GetPartStream: the part gave no stream", hr);
  return CopyReadStreamToMemoryStream(stream);
}
