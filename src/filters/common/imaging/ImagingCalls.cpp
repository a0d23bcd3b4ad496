/*
 * Wraps the platform's imaging and stream calls so that a failure leaves as a traced HRESULT
 * exception, with the COM objects acquired so far released by their CComPtr. The functions are
 * independent of one another and keep no state.
 */
#include "filters/common/imaging/ImagingCalls.h"

LockView LockWhole(IWICBitmap* bitmap, DWORD flags) {
  LockView view;
  THROW_IF_FAILED_TRACED(bitmap->Lock(nullptr, flags, &view.lock));
  THROW_IF_FAILED_TRACED(view.lock->GetStride(&view.stride));
  THROW_IF_FAILED_TRACED(view.lock->GetDataPointer(&view.size, &view.data));
  if (!view.data) {
    TRACE_ERROR("LockWhole: the lock has no data");
    throw static_cast<HRESULT>(E_FAIL);
  }
  return view;
}

CComPtr<IStream> StreamOverCopy(const void* bytes, std::size_t size, UINT flags, const char* caller) {
  HGLOBAL block = GlobalAlloc(flags, size);
  if (!block) {
    // Read before the trace call, which could overwrite the thread's last error.
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    TRACE_ERROR("%s: GlobalAlloc of %zu bytes failed: HRESULT = 0x%08x", caller, size, static_cast<unsigned>(hr));
    throw hr;
  }
  CComPtr<IStream> stream;
  const HRESULT hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  if (FAILED(hr)) {
    // The stream takes over the block only when its creation succeeds; until then it has to be
    // freed here.
    GlobalFree(block);
    TRACE_ERROR("%s: CreateStreamOnHGlobal failed: HRESULT = 0x%08x", caller, static_cast<unsigned>(hr));
    throw hr;
  }
  THROW_IF_FAILED_TRACED(stream->Write(bytes, static_cast<ULONG>(size), nullptr));
  return stream;
}

CComPtr<IWICBitmap> ConvertBitmap(IWICImagingFactory* factory, IWICBitmapSource* source, REFGUID format,
                                  WICBitmapDitherType dither, WICBitmapPaletteType palette) {
  CComPtr<IWICFormatConverter> converter;
  THROW_IF_FAILED_TRACED(factory->CreateFormatConverter(&converter));
  THROW_IF_FAILED_TRACED(converter->Initialize(source, format, dither, nullptr, 0.0, palette));
  CComPtr<IWICBitmap> result;
  // Caching on load copies the converted pixels now, so the result needs neither converter nor
  // source afterwards.
  THROW_IF_FAILED_TRACED(factory->CreateBitmapFromSource(converter, WICBitmapCacheOnLoad, &result));
  return result;
}
