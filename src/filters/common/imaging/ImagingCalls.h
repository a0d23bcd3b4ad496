// How the filters' imaging code calls the platform: a failed call is traced at error level with
// its HRESULT and the HRESULT itself thrown as the exception (a 32-bit signed value); and the
// small steps the merges and the renderer's imaging operations share.
#pragma once

#include <cstddef>

#include "com/ComPtr.h"
#include "imaging/wincodec.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

#define THROW_IF_FAILED_TRACED(call)                                                     \
  do {                                                                                   \
    const HRESULT hrCall_ = (call);                                                      \
    if (FAILED(hrCall_)) {                                                               \
      TRACE_ERROR("%s failed: HRESULT = 0x%08x", #call, static_cast<unsigned>(hrCall_)); \
      throw static_cast<HRESULT>(hrCall_);                                               \
    }                                                                                    \
  } while (0)

// A whole bitmap locked: its stride, first byte and byte count; unlocked with the object.
struct LockView {
  CComPtr<IWICBitmapLock> lock;
  UINT stride = 0;
  UINT size = 0;
  BYTE* data = nullptr;
};
// Throws the HRESULT of a failed call, E_FAIL for a lock without data.
LockView LockWhole(IWICBitmap* bitmap, DWORD flags);

// A stream over a copy of the bytes in a global memory block of the flags (the stream frees it);
// the position is left at the end. Throws the HRESULT of the thread's last error for a failed
// allocation, of a failed creation or write; `caller` names the trace.
CComPtr<IStream> StreamOverCopy(const void* bytes, std::size_t size, UINT flags, const char* caller);

// A new bitmap (pixels cached on load) of the source converted by a format converter of the
// factory.
CComPtr<IWICBitmap> ConvertBitmap(IWICImagingFactory* factory, IWICBitmapSource* source, REFGUID format,
                                  WICBitmapDitherType dither, WICBitmapPaletteType palette);
