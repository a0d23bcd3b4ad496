/*
 * Copies bytes between two streams through a 64 KiB buffer, alternating Read and Write until the
 * requested count is reached, the source runs dry or a call fails.
 */
#include <algorithm>
#include <vector>

#include "com/Stream.h"

namespace com {

HRESULT CopyStreamRange(IStream* source, IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) {
  if (pcbRead) pcbRead->QuadPart = 0;
  if (pcbWritten) pcbWritten->QuadPart = 0;
  if (!target) return STG_E_INVALIDPOINTER;
  std::vector<BYTE> chunk(64 * 1024);
  ULONGLONG left = cb.QuadPart;
  ULONGLONG totalRead = 0;
  ULONGLONG totalWritten = 0;
  HRESULT hr = S_OK;
  while (left > 0) {
    ULONG got = 0;
    hr = source->Read(chunk.data(), static_cast<ULONG>(std::min<ULONGLONG>(left, chunk.size())), &got);
    if (FAILED(hr) || got == 0) break;
    totalRead += got;
    left -= got;
    ULONG put = 0;
    hr = target->Write(chunk.data(), got, &put);
    // Added before the failure check, so bytes a failing Write reports are still counted.
    totalWritten += put;
    if (FAILED(hr)) break;
  }
  if (pcbRead) pcbRead->QuadPart = totalRead;
  if (pcbWritten) pcbWritten->QuadPart = totalWritten;
  // Other success codes are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace com
