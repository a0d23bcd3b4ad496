// LoadImageW and the icons: images of a module's resources made into GDI bitmaps and icons. They
// live here, with the GDI objects they make, so that DeleteObject and the live-object count of
// the process see them.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "imaging/PngDecoder.h"
#include "imaging/UserImages.h"
#include "resources/Resources.h"
#include "trace/Trace.h"
#include "ui/WinUser.h"
#include "ui/Window.h"

struct HICON__ {
  int width = 0;
  int height = 0;
  std::vector<BYTE> pixels;  // top-down blue, green, red, alpha
};

namespace {

// The icons made and not yet destroyed: only these are read or destroyed.
std::mutex g_iconLock;
std::set<HICON> g_icons;

// The window layer's picture controls keep the pixels of the icons they are given (a front end
// cannot read this module's icons): the icons of this module are read here.
bool ReadIconPixels(HANDLE image, UINT type, int& width, int& height, std::vector<BYTE>& pixels) {
  if (type != IMAGE_ICON) return false;
  std::lock_guard guard(g_iconLock);
  const auto icon = g_icons.find(static_cast<HICON>(image));
  if (icon == g_icons.end()) return false;
  width = (*icon)->width;
  height = (*icon)->height;
  pixels = (*icon)->pixels;
  return true;
}

struct IconReaderRegistration {
  IconReaderRegistration() { ui::AddImagePixelReader(ReadIconPixels); }
  ~IconReaderRegistration() { ui::RemoveImagePixelReader(ReadIconPixels); }
} g_iconReader;

bool DecodeResource(HINSTANCE module, LPCWSTR name, LPCWSTR type, imaging::DecodedImage& image) {
  HRSRC info = FindResourceW(static_cast<HMODULE>(module), name, type);
  const void* bytes = info ? LockResource(LoadResource(static_cast<HMODULE>(module), info)) : nullptr;
  if (!bytes) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  std::string error;
  if (!imaging::DecodePng(static_cast<const BYTE*>(bytes), SizeofResource(static_cast<HMODULE>(module), info), image,
                          error)) {
    TRACE_ERROR("LoadImageW: image %u does not decode: %s",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(name)), error.c_str());
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

HBITMAP BitmapOf(const imaging::DecodedImage& image) {
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, image.width, image.height);
  if (bitmap) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    if (SetDIBits(screen, bitmap, 0, static_cast<UINT>(image.height), image.pixels.data(), &info, DIB_RGB_COLORS) <=
        0) {
      DeleteObject(bitmap);
      bitmap = nullptr;
    }
  }
  ReleaseDC(nullptr, screen);
  return bitmap;
}

// Nearest-neighbour scaling to the size asked.
HICON IconOf(const imaging::DecodedImage& image, int cx, int cy) {
  auto icon = new HICON__;
  icon->width = cx > 0 ? cx : image.width;
  icon->height = cy > 0 ? cy : image.height;
  icon->pixels.resize(static_cast<std::size_t>(icon->width) * icon->height * 4);
  for (int y = 0; y < icon->height; ++y)
    for (int x = 0; x < icon->width; ++x) {
      const std::size_t from = (static_cast<std::size_t>(y * image.height / icon->height) * image.width +
                                static_cast<std::size_t>(x * image.width / icon->width)) *
                               4;
      std::copy_n(
          image.pixels.begin() + static_cast<std::ptrdiff_t>(from), 4,
          icon->pixels.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(y) * icon->width + x) * 4));
    }
  std::lock_guard guard(g_iconLock);
  g_icons.insert(icon);
  return icon;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT) {
  if ((type != IMAGE_BITMAP && type != IMAGE_ICON) || cx < 0 || cy < 0 || cx > 1024 || cy > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  imaging::DecodedImage image;
  if (!DecodeResource(hInst, name, type == IMAGE_BITMAP ? RT_BITMAP : RT_GROUP_ICON, image)) return nullptr;
  if (type == IMAGE_BITMAP) return BitmapOf(image);
  return IconOf(image, cx, cy);
}

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  // Shared icons live as long as the process: one per module and name, kept in a table that is
  // never taken down (a window class may use them until the end).
  using Key = std::pair<HINSTANCE, std::u16string>;
  static auto* shared = new std::map<Key, HICON>();
  static auto* sharedLock = new std::mutex();
  if (!lpIconName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const Key key{hInstance,
                IS_INTRESOURCE(lpIconName)
                    ? u"#" + std::u16string(1, static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(lpIconName)))
                    : std::u16string(lpIconName)};
  std::lock_guard hold(*sharedLock);
  auto it = shared->find(key);
  if (it != shared->end()) return it->second;
  auto icon = static_cast<HICON>(LoadImageW(hInstance, lpIconName, IMAGE_ICON, 0, 0, LR_SHARED));
  if (icon) shared->emplace(key, icon);
  return icon;
}

BOOL DestroyIcon(HICON hIcon) {
  {
    std::lock_guard guard(g_iconLock);
    if (!g_icons.erase(hIcon)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete hIcon;
  return TRUE;
}

namespace imaging {

int LiveIconCount() {
  std::lock_guard guard(g_iconLock);
  return static_cast<int>(g_icons.size());
}

bool IconPixels(HICON icon, int& width, int& height, std::vector<BYTE>& pixels) {
  return ReadIconPixels(icon, IMAGE_ICON, width, height, pixels);
}

}  // namespace imaging
