/*
 * Implements the endpoints that take a job's output bytes: one keeps them in memory, one writes a
 * file, one forwards them in random pieces and one feeds a port's callbacks. Begin has to come
 * first, since it opens the file or checks the callbacks that later calls rely on; Write then
 * stops at its first error. Only the memory sink takes a lock, so calls on the others must not
 * overlap.
 */
#include "xps/PipelineSink.h"

#include <algorithm>
#include <cstdio>

#include "win32/MachineRoot.h"
#include "win32/WinError.h"

namespace xps {

HRESULT MemorySink::Begin() {
  std::lock_guard<std::mutex> lock(lock_);
  begun_ = true;
  return S_OK;
}
HRESULT MemorySink::Write(const BYTE* data, ULONG size) {
  std::lock_guard<std::mutex> lock(lock_);
  bytes_.append(reinterpret_cast<const char*>(data), size);
  writes_.push_back(size);
  return S_OK;
}
HRESULT MemorySink::Flush() {
  std::lock_guard<std::mutex> lock(lock_);
  // The mark is the byte count so far: after writes of 3 and 5 bytes a flush records 8.
  flushes_.push_back(bytes_.size());
  return S_OK;
}
HRESULT MemorySink::End(bool succeeded) {
  std::lock_guard<std::mutex> lock(lock_);
  ended_ = true;
  succeeded_ = succeeded;
  return S_OK;
}
std::string MemorySink::Bytes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return bytes_;
}
std::vector<std::size_t> MemorySink::WriteSizes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return writes_;
}
std::vector<std::size_t> MemorySink::FlushOffsets() const {
  std::lock_guard<std::mutex> lock(lock_);
  return flushes_;
}
bool MemorySink::Begun() const {
  std::lock_guard<std::mutex> lock(lock_);
  return begun_;
}
bool MemorySink::Ended() const {
  std::lock_guard<std::mutex> lock(lock_);
  return ended_;
}
bool MemorySink::EndedWithSuccess() const {
  std::lock_guard<std::mutex> lock(lock_);
  // False both before End and after a failed job; Ended() tells the two apart.
  return ended_ && succeeded_;
}

FileSink::FileSink(std::u16string path) : path_(std::move(path)) {}
FileSink::~FileSink() {
  if (file_) std::fclose(file_);
}
HRESULT FileSink::Begin() {
  file_ = std::fopen(win32::MapPath(std::u16string_view(path_)).c_str(), "wb");
  return file_ ? S_OK : HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}
HRESULT FileSink::Write(const BYTE* data, ULONG size) {
  if (!file_) return E_UNEXPECTED;
  return std::fwrite(data, 1, size, file_) == size ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}
HRESULT FileSink::End(bool) {
  // Success without an open file makes a second End harmless.
  if (!file_) return S_OK;
  const int result = std::fclose(file_);
  // Cleared even when fclose fails, because the stream is gone either way and the destructor would
  // close it again.
  file_ = nullptr;
  return result == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

RandomCutSink::RandomCutSink(PipelineSink& next, std::uint32_t seed, ULONG maxPiece)
    : next_(next), random_(seed), maxPiece_(std::max<ULONG>(1, maxPiece)) {}

HRESULT RandomCutSink::Write(const BYTE* data, ULONG size) {
  while (size > 0) {
    // With 10 bytes left and draws of 4 and 7, the pieces are 4 and 6.
    const ULONG piece = std::min<ULONG>(size, std::uniform_int_distribution<ULONG>(1, maxPiece_)(random_));
    const HRESULT hr = next_.Write(data, piece);
    if (FAILED(hr)) return hr;
    data += piece;
    size -= piece;
  }
  return S_OK;
}

PortSink::PortSink(PortRoad port, std::uint32_t seed, ULONG maxPiece)
    : port_(std::move(port)), random_(seed), maxPiece_(std::max<ULONG>(1, maxPiece)) {}

HRESULT PortSink::Begin() {
  // Calling an empty std::function throws, and Write and End call theirs unchecked.
  if (!port_.StartDoc || !port_.Write || !port_.EndDoc) return E_INVALIDARG;
  if (!port_.StartDoc()) {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) is S_OK, so a failure without an error code needs E_FAIL.
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  return S_OK;
}

HRESULT PortSink::Write(const BYTE* data, ULONG size) {
  // A port that takes nothing several times in a row is stuck; the job fails rather than spins.
  int idle = 0;
  while (size > 0) {
    const ULONG piece = std::min<ULONG>(size, std::uniform_int_distribution<ULONG>(1, maxPiece_)(random_));
    DWORD written = 0;
    if (!port_.Write(data, piece, &written)) {
      const DWORD error = GetLastError();
      return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    // A port that reports more than it was given would otherwise make `size` wrap below zero.
    written = std::min<DWORD>(written, piece);
    if (written == 0) {
      // Only consecutive empty writes count; the 100th fails the job.
      if (++idle >= 100) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
      continue;
    }
    idle = 0;
    data += written;
    size -= written;
  }
  return S_OK;
}

HRESULT PortSink::End(bool) {
  if (!port_.EndDoc()) {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  return S_OK;
}

}  // namespace xps
