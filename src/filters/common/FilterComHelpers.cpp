/*
 * Copies a pipeline part or read stream into a memory stream, and reads the operating system's
 * version. The part function opens the part's read stream and leaves the copying to the stream
 * function. Those two report failure by throwing an HRESULT, whereas the version query only traces
 * it and returns its record.
 */
#include "filters/common/FilterComHelpers.h"

#include "trace/Trace.h"
#include "win32/Module.h"

CComPtr<IStream> CopyReadStreamToMemoryStream(IPrintReadStream* source) {
  // The cast fixes the thrown type, so that a handler that catches HRESULT matches.
  if (!source) throw static_cast<HRESULT>(E_POINTER);
  CComPtr<IStream> stream;
  // TRUE makes the stream free its memory when its last reference is released.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) {
    TRACE_ERROR("CreateStreamOnHGlobal failed (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  ULONGLONG total = 0;
  for (;;) {
    BYTE buffer[65536];
    ULONG read = 0;
    BOOL end = FALSE;
    hr = source->ReadBytes(buffer, sizeof buffer, &read, &end);
    if (FAILED(hr)) {
      TRACE_ERROR("ReadBytes failed (0x%08X)", static_cast<unsigned>(hr));
      throw hr;
    }
    if (read) {
      hr = stream->Write(buffer, read, nullptr);
      if (FAILED(hr)) {
        TRACE_ERROR("the memory stream refused %lu bytes (0x%08X)", static_cast<unsigned long>(read), static_cast<unsigned>(hr));
        throw hr;
      }
      total += read;
    }
    // This test comes after the write because the last bytes may arrive together with the end
    // flag. A read of zero bytes also ends the loop, which could otherwise run forever.
    if (end || read == 0) break;
  }
  if (total == 0) {
    TRACE_ERROR("the stream holds no bytes");
    throw static_cast<HRESULT>(E_FAIL);
  }
  // Writing left the position at the end, where a reader would find nothing.
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) {
    TRACE_ERROR("Seek failed (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  return stream;
}

CComPtr<IStream> GetPartStream(IPartBase* part) {
  if (!part) throw static_cast<HRESULT>(E_POINTER);
  CComPtr<IPrintReadStream> read;
  const HRESULT hr = part->GetStream(&read);
  if (FAILED(hr)) {
    TRACE_ERROR("GetStream of a part failed (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  return CopyReadStreamToMemoryStream(read);
}

RTL_OSVERSIONINFOEXW GetOsVersion() {
  RTL_OSVERSIONINFOEXW info{};
  using Query = NTSTATUS (*)(PRTL_OSVERSIONINFOW);
  // GetModuleHandleW adds no reference to the module, so there is nothing to free afterwards.
  HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
  Query query = ntdll ? reinterpret_cast<Query>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  if (!query) {
    TRACE_ERROR("RtlGetVersion is not available (%lu)", static_cast<unsigned long>(GetLastError()));
    return info;
  }
  // The size must be set before the call, as it tells RtlGetVersion that the longer record is
  // wanted.
  info.dwOSVersionInfoSize = sizeof info;
  if (query(&info) != STATUS_SUCCESS) TRACE_ERROR("RtlGetVersion failed (%lu)", static_cast<unsigned long>(GetLastError()));
  return info;
}
