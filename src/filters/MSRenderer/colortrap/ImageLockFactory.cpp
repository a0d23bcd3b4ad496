/*
 * Builds the image locks over GDI+ bitmaps: the shared source for reading, or a fresh bitmap for
 * writing. A layer gets its resolution, profile properties and, when monochrome, its palette
 * first; the lock comes last because it takes hold on construction.
 */
#include "filters/MSRenderer/colortrap/ImageLockFactory.h"

#include <vector>

namespace {

void CopyProperty(Gdiplus::Bitmap& from, Gdiplus::Bitmap& to, Gdiplus::PROPID id) {
  const UINT size = from.GetPropertyItemSize(id);
  if (size == 0) return;
  // Eight-byte words keep the PropertyItem aligned; 17 bytes round up to 3 words. The item's value
  // pointer leads into this buffer, so the buffer must outlive SetPropertyItem.
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
  if (from.GetPropertyItem(id, size, item) == Gdiplus::Ok) to.SetPropertyItem(item);
}

}  // namespace

std::shared_ptr<IImageLock> ImageLockFactory::CreateSourceLock() {
  return std::make_shared<ImageLock>(source, Gdiplus::ImageLockModeRead, false);
}

std::shared_ptr<IImageLock> ImageLockFactory::CreateLayerLock(int kind) {
  const Gdiplus::PixelFormat format = kind == kMonochromeLayer ? PixelFormat8bppIndexed : source->GetPixelFormat();
  auto layer = std::make_shared<Gdiplus::Bitmap>(static_cast<INT>(source->GetWidth()),
                                                 static_cast<INT>(source->GetHeight()), format);
  layer->SetResolution(source->GetHorizontalResolution(), source->GetVerticalResolution());
  CopyProperty(*source, *layer, Gdiplus::PropertyTagICCProfile);
  CopyProperty(*source, *layer, Gdiplus::PropertyTagICCProfileDescriptor);
  if (kind == kMonochromeLayer) {
    const INT size = layer->GetPaletteSize();
    if (size >= static_cast<INT>(sizeof(Gdiplus::ColorPalette))) {
      // The extra 256 words leave room for 256 four-byte entries even when the reported palette
      // size is smaller.
      std::vector<std::uint64_t> buffer((static_cast<std::size_t>(size) + 7) / 8 + 256);
      auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(buffer.data());
      if (layer->GetPalette(palette, size) == Gdiplus::Ok) {
        palette->Count = 256;
        // Index i becomes opaque gray i, so a byte written to the layer is its gray level.
        for (UINT i = 0; i < 256; ++i) palette->Entries[i] = Gdiplus::Color(255, BYTE(i), BYTE(i), BYTE(i)).GetValue();
        layer->SetPalette(palette);
      }
    }
  }
  return std::make_shared<ImageLock>(layer, Gdiplus::ImageLockModeWrite, true);
}
