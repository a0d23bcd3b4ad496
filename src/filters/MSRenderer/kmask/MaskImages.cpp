/*
 * Fetches mask images as PNG bytes, from the module's resources or from a file, and lays one of
 * them over a black panel. Both loaders trace a failure and return an empty string, so a caller
 * tests for emptiness. ApplyMaskToPanel decodes the panel to learn its size and pixel format,
 * brings the mask to that size if needed, and leaves the pixel work to PngPixelMerge.
 */
#include "filters/MSRenderer/kmask/MaskImages.h"

#include <cstring>

#include "filters/MSRenderer/imaging/WicUtil.h"
#include "filters/common/imaging/ImagingCalls.h"
#include "filters/common/imaging/PngPixelMerge.h"
#include "resources/Resources.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/Module.h"
#include "win32/WideText.h"

std::string LoadPngResource(unsigned resourceNumber) {
  // Looks the module up by the address of this function, so the resources are found in the binary
  // that contains the code even when that is a DLL in another process.
  HMODULE module = win32::ModuleFromAddress(reinterpret_cast<const void*>(&LoadPngResource));
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(resourceNumber), u"PNG");
  if (!info) {
    TRACE_ERROR("LoadPngResource: no PNG resource %u (error %u)", resourceNumber, GetLastError());
    return {};
  }
  const DWORD size = SizeofResource(module, info);
  if (size == 0) {
    TRACE_ERROR("LoadPngResource: PNG resource %u is empty", resourceNumber);
    return {};
  }
  HGLOBAL loaded = LoadResource(module, info);
  if (!loaded) {
    TRACE_ERROR("LoadPngResource: PNG resource %u does not load (error %u)", resourceNumber, GetLastError());
    return {};
  }
  const void* data = LockResource(loaded);
  if (!data) {
    TRACE_ERROR("LoadPngResource: PNG resource %u does not lock", resourceNumber);
    return {};
  }
  // Copies the bytes out; the locked resource belongs to the module and is not freed here.
  return std::string(static_cast<const char*>(data), size);
}

std::string ReadFileBytes(const std::u16string& path) {
  const std::string shown = win32::Utf16ToUtf8(path);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    TRACE_ERROR("ReadFileBytes: cannot open %s (error %u)", shown.c_str(), GetLastError());
    return {};
  }
  std::string bytes;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    TRACE_ERROR("ReadFileBytes: no size for %s (error %u)", shown.c_str(), GetLastError());
  } else if (size.QuadPart <= 0 || size.QuadPart > 0x7FFFFFFF) {
    TRACE_ERROR("ReadFileBytes: %s has a size of %lld bytes", shown.c_str(), static_cast<long long>(size.QuadPart));
  } else {
    // The size check above keeps this within a DWORD, so the cast in the ReadFile call loses
    // nothing.
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read == 0) {
      TRACE_ERROR("ReadFileBytes: cannot read %s (error %u)", shown.c_str(), GetLastError());
      bytes.clear();
    } else {
      // Cuts the buffer to what was really read, so no zero bytes trail a short read.
      bytes.resize(read);
    }
  }
  CloseHandle(file);
  return bytes;
}

std::string ApplyMaskToPanel(const std::string& panelPng, std::string maskPng) {
  WicUtil imaging;
  CComPtr<IWICBitmap> panel;
  // Stands outside the try block on purpose: a bad panel must reach the caller as an exception,
  // while a bad mask is only traced.
  const GUID format = DecodePngBitmap(imaging.Factory(), panelPng, panel);
  UINT width = 0, height = 0;
  THROW_IF_FAILED_TRACED(panel->GetSize(&width, &height));
  // Masks are drawn for a card at 300 x 300 dpi; a panel at another resolution gets the mask
  // scaled to its size, so that the copies still divide the panel between them.
  try {
    CComPtr<IWICBitmap> mask;
    DecodePngBitmap(imaging.Factory(), maskPng, mask);
    UINT maskWidth = 0, maskHeight = 0;
    THROW_IF_FAILED_TRACED(mask->GetSize(&maskWidth, &maskHeight));
    if (maskWidth != width || maskHeight != height) {
      CComPtr<IWICBitmap> scaled = imaging.Resize(mask, width, height);
      // The merge takes PNG bytes, not a bitmap, so the scaled mask is encoded again and replaces
      // the by-value parameter.
      const std::vector<BYTE> bytes = imaging.WicBitmapToPngBytes(scaled);
      maskPng.assign(bytes.begin(), bytes.end());
    }
  } catch (HRESULT hr) {
    // A mask that does not decode is refused by the merge below.
    TRACE_ERROR("ApplyMaskToPanel: the mask does not decode: HRESULT = 0x%08x", static_cast<unsigned>(hr));
  }
  PngPixelMerge merge;
  // Any format other than these two takes the 1-bit path.
  if (format == GUID_WICPixelFormat8bppIndexed || format == GUID_WICPixelFormat8bppGray)
    return merge.MergeMaskInto8BitPanel(std::move(maskPng), panelPng);
  return merge.MergeMaskInto1BitPanel(std::move(maskPng), panelPng);
}
