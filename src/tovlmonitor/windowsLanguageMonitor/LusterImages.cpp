/*
 * Finds the two luster images below the common application data folder and checks their format
 * through the Windows Imaging Component. PrepareLusterImages leads the way: version, enable flag
 * and ribbon are settled before any image is looked for, then the front is found and checked, then
 * the back. A missing file is no problem and just leaves its path empty, while an unreadable one
 * comes back as 0 bits per pixel and so ends as kLusterNotOneBit.
 */
#include "LusterImages.h"

#include "com/ComPtr.h"
#include "common/files/FileVersionInfo.h"
#include "common/system/CoInitializeGuard.h"
#include "imaging/PixelImage.h"
#include "imaging/wincodec.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/KnownFolders.h"
#include "win32/ShellPath.h"

namespace {

struct ImageShape {
  UINT bitsPerPixel = 0;  // 0: the file could not be read as an image
  UINT width = 0;
  UINT height = 0;
};

// Decodes the file's first frame in its own pixel format, so that a 1-bit image reports 1 bit per
// pixel. Only the header and the format are kept; the decoder is released before returning.
ImageShape ReadImageShape(const std::u16string& path) {
  ImageShape shape;
  try {
    // Declared before the COM pointers, so they are released before its destructor runs.
    CoInitializeGuard com;
    CComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    CComPtr<IWICBitmapDecoder> decoder;
    // Each step runs only when the one before it succeeded, so a single FAILED test at the end
    // covers the whole chain.
    if (SUCCEEDED(hr))
      hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                              &decoder);
    CComPtr<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    WICPixelFormatGUID format{};
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    if (SUCCEEDED(hr)) hr = frame->GetSize(&shape.width, &shape.height);
    if (FAILED(hr)) {
      TRACE_ERROR(u"CheckLusterImage: %s cannot be loaded (0x%08x)", path.c_str(), static_cast<unsigned>(hr));
      return ImageShape{};
    }
    shape.bitsPerPixel = imaging::BitsPerPixel(format);
  } catch (...) {
    TRACE_ERROR(u"CheckLusterImage: %s cannot be loaded", path.c_str());
    return ImageShape{};
  }
  return shape;
}

}  // namespace

std::u16string StaticImageFolder() {
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    TRACE_WARNING("FindStaticImage: the common application data folder is not known");
    return std::u16string();
  }
  for (const char16_t* part : {u"Mirelda", u"Orvanta", u"StaticImages"}) PathAppendW(folder, part);
  return folder;
}

bool FindStaticImage(const std::u16string& fileName, std::u16string& path) {
  path.clear();
  std::u16string folder = StaticImageFolder();
  if (folder.empty()) return false;
  WCHAR full[MAX_PATH] = {};
  if (folder.size() >= MAX_PATH) return false;
  // copy() writes no terminator; the zeroed array supplies it, which is why a folder of MAX_PATH
  // characters is turned away above.
  folder.copy(full, folder.size());
  if (!PathAppendW(full, fileName.c_str()) || !PathFileExistsW(full)) return false;
  path = full;
  return true;
}

std::uint16_t CheckLusterImage(const std::u16string& path) {
  const ImageShape shape = ReadImageShape(path);
  TRACE_INFO(u"CheckLusterImage: %s: %u bits per pixel, %u x %u", path.c_str(), shape.bitsPerPixel, shape.width,
             shape.height);
  if (shape.bitsPerPixel != 1) return kLusterNotOneBit;
  // Tested before the size, so 638 x 638 is reported as not portrait although its width matches.
  if (shape.width >= shape.height) return kLusterNotPortrait;
  // One matching side is enough: 638 x 2000 and 600 x 1013 pass, 600 x 1000 does not.
  if (shape.width == 638 || shape.height == 1013) return 0;
  return kLusterWrongSize;
}

std::uint16_t PrepareLusterImages(LusterImagePaths& paths, bool enabled, bool lusterRibbon) {
  // Cleared ahead of every return, so an early answer leaves no paths from a former job.
  paths.frontPath.clear();
  paths.backPath.clear();
  CFileVersionInfo version;
  if (!version.IsUiVersionMatchingMonitor()) {
    TRACE_ERROR("PrepareLusterImages: the user interface and the monitor have different versions");
    return kUiVersionMismatch;
  }
  if (!enabled) return kLusterNotEnabled;
  if (!lusterRibbon) return 0;
  if (FindStaticImage(kFrontLusterImage, paths.frontPath)) {
    const std::uint16_t result = CheckLusterImage(paths.frontPath);
    // frontPath stays filled when the front fails its check; backPath is still empty then.
    if (result != 0) return result;
  }
  if (FindStaticImage(kBackLusterImage, paths.backPath)) return CheckLusterImage(paths.backPath);
  return 0;
}
