/*
 * Draws XPS pages into bitmaps through whichever of two factory generations suits the operating
 * system. The constructor fixes the generation and reads the settings; both later steps branch on
 * that choice, so one object only ever fills one of its two factory pointers.
 * LoadRasterizationFactory has to succeed before RasterizePage, which throws E_POINTER without a
 * factory.
 */
#include "filters/MSRenderer/XpsRasterizationService.h"

#include "com/Variant.h"
#include "common/files/ConfigFile.h"
#include "filters/common/FilterHelpers.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/WideText.h"

XpsRasterizationService::XpsRasterizationService() {
  const RTL_OSVERSIONINFOEXW version = GetOsVersion();
  // Windows 8.1 reports 6.3 and gets the first generation; Windows 10 reports 10.0 and gets the
  // second.
  secondGeneration = version.dwMajorVersion > 9;
  TRACE_INFO("operating system %lu.%lu", static_cast<unsigned long>(version.dwMajorVersion),
             static_cast<unsigned long>(version.dwMinorVersion));
  settingsPath = GetConfigFilePath(7);
  const DWORD attributes = GetFileAttributesW(settingsPath.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so it is tested apart from the directory bit. A
  // directory of that name does not count as settings.
  settingsPresent = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (settingsPresent) {
    int threshold = 200;
    ReadIniInt(settingsPath, u"Rasterization", u"1BppDitherThreshold", threshold);
    // The value is held to 0 through 255: -5 becomes 0, 300 becomes 255 and 128 stays.
    oneBppThreshold = threshold < 0 ? 0 : threshold > 255 ? 255 : threshold;
  }
  TRACE_INFO("second generation %s, 1-bpp threshold %d", secondGeneration ? "True" : "False", oneBppThreshold);
}

// The factories are raw pointers that own a reference each, which is why copying the class is
// deleted.
XpsRasterizationService::~XpsRasterizationService() {
  if (factory) factory->Release();
  if (factory2) factory2->Release();
}

void XpsRasterizationService::LoadRasterizationFactory(IPrintPipelinePropertyBag* bag) {
  TRACE_INFO("loading the rasterization factory");
  if (!bag) throw static_cast<HRESULT>(E_POINTER);
  const WCHAR* name = secondGeneration ? u"MS_IXpsRasterizationFactory2" : u"MS_IXpsRasterizationFactory";
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = bag->GetProperty(name, &value);
  if (FAILED(hr)) {
    TRACE_ERROR("GetProperty %s failed (0x%08X)", win32::Utf16ToUtf8(name).c_str(), static_cast<unsigned>(hr));
    throw hr;
  }
  // The pointer is borrowed from the variant, so it is valid only until VariantClear. VT_DISPATCH
  // is accepted too, since IDispatch derives from IUnknown.
  IUnknown* object = (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) ? value.punkVal : nullptr;
  if (!object)
    hr = E_NOINTERFACE;
  else if (secondGeneration) {
    // A second load drops the earlier factory first. The pointer is nulled so that a failed query
    // leaves no released factory behind for RasterizePage or the destructor.
    if (factory2) {
      factory2->Release();
      factory2 = nullptr;
    }
    hr = object->QueryInterface(IID_PPV_ARGS(&factory2));
  } else {
    if (factory) {
      factory->Release();
      factory = nullptr;
    }
    hr = object->QueryInterface(IID_PPV_ARGS(&factory));
  }
  // Clearing comes after QueryInterface, which took the factory's own reference, and before the
  // error test, so the variant is freed on both paths.
  VariantClear(&value);
  if (FAILED(hr)) {
    TRACE_ERROR("the value of %s is not a rasterization factory (0x%08X)", win32::Utf16ToUtf8(name).c_str(),
                static_cast<unsigned>(hr));
    throw hr;
  }
  TRACE_INFO("rasterization factory loaded");
}

CComPtr<IWICBitmap> XpsRasterizationService::RasterizePage(IXpsOMPage* page, float dpiX, float dpiY, UINT width,
                                                           UINT height, XPSRAS_RENDERING_MODE nonTextMode,
                                                           XPSRAS_RENDERING_MODE textMode) {
  CComPtr<IXpsRasterizer> rasterizer;
  HRESULT hr;
  if (secondGeneration) {
    TRACE_INFO("rasterizing at %g x %g DPI into %u x %u", dpiX, dpiY, width, height);
    // Reached when LoadRasterizationFactory was not called or did not succeed.
    if (!factory2) throw static_cast<HRESULT>(E_POINTER);
    hr = factory2->CreateRasterizer(page, dpiX, dpiY, nonTextMode, textMode, XPSRAS_PIXEL_FORMAT_32BPP_PBGRA_UINT_SRGB,
                                    XPSRAS_BACKGROUND_COLOR_OPAQUE, &rasterizer);
    if (FAILED(hr)) {
      TRACE_ERROR("CreateRasterizer failed (0x%08X)", static_cast<unsigned>(hr));
      throw hr;
    }
    rasterizer->SetMinimalLineWidth(5);
  } else {
    TRACE_INFO("rasterizing at %g DPI into %u x %u", dpiX, width, height);
    if (!factory) throw static_cast<HRESULT>(E_POINTER);
    hr = factory->CreateRasterizer(page, dpiX, nonTextMode, textMode, &rasterizer);
    if (FAILED(hr)) {
      TRACE_ERROR("CreateRasterizer failed (0x%08X)", static_cast<unsigned>(hr));
      throw hr;
    }
  }
  CComPtr<IWICBitmap> bitmap;
  // The rectangle starts at the page's top left corner, in pixels at the chosen DPI. The null
  // argument means no progress callback, so the drawing cannot be cancelled midway.
  hr = rasterizer->RasterizeRect(0, 0, static_cast<INT>(width), static_cast<INT>(height), nullptr, &bitmap);
  if (FAILED(hr)) {
    TRACE_ERROR("RasterizeRect failed (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  TRACE_INFO("page rasterized");
  return bitmap;
}
