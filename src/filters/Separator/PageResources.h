// What the panel writers need to know about an input page's images: which image parts are pure
// black and white (they print on the K panel), which hold only the UV marker grey and white
// (they print on the UV panel), and which image each ImageBrush resource of the page names.
// Images are named by their full part name, so same-named images in two folders stay apart.
#pragma once

#include <map>
#include <set>
#include <string>

#include "imaging/wincodec.h"
#include "xml/msxml6.h"
#include "xps/filterpipeline.h"

class PageResources {
 public:
  // Clears the record and fills it from the page: its ImageBrush resources and the class of each
  // image part. Failures to reach the page's parts are returned, with what was gathered kept.
  HRESULT CollectPageResources(IFixedPage* page);

  // Whether the paint value (a part name, relative or absolute, or "{StaticResource key}") names
  // a K image or a UV image of the page.
  bool IsKImage(const std::u16string& value) const;
  bool IsUvImage(const std::u16string& value) const;
  // The part name the paint value names; empty for an unknown resource key.
  std::u16string ResolveImageName(const std::u16string& value) const;

  // Reads the ImageBrush resources of the page's markup (FixedPage.Resources /
  // ResourceDictionary / ImageBrush, "x:Key" to "ImageSource").
  void ReadImageBrushResources(IXMLDOMDocument2* document);

  std::u16string pageUri;  // relative image names resolve against it
  std::set<std::u16string> kImages;
  std::set<std::u16string> uvImages;
  std::map<std::u16string, std::u16string> imageBrushSources;
};

// The panel class of an image: pure black and white (K), only UV marker grey and white (UV),
// or neither.
struct ImageClass {
  bool kImage = false;
  bool uvImage = false;
};

// Classifies the image part by its palette or, failing that, by a scan of its pixels row by row
// that stops at the first pixel that is neither black, marker grey nor white. An image the
// decoder cannot read, or one over the imaging layer's pixel limit, is neither (traced). A failing
// palette or converter call is thrown as a CXDException of its HRESULT.
ImageClass ClassifyImagePart(IPartImage* part, IWICImagingFactory* factory);
// A 1-bit image without palette, or a palette of exactly opaque black and opaque white.
bool IsBlackWhitePalette(IWICImagingFactory* factory, IWICBitmapSource* bitmap);
// Bits per pixel of the pixel formats the imaging layer knows; 0 for DontCare and unknown ones.
UINT BitsPerPixel(const WICPixelFormatGUID& format);

// A new DOM document loaded from the page markup of the stream; E_FAIL for markup that is not
// well formed.
HRESULT LoadPageMarkup(IPrintReadStream* stream, IXMLDOMDocument2** document);

// The part name of `reference` seen from the part `base`: a name starting with "/" as it is,
// otherwise joined to base's folder with "." and ".." segments resolved; backslashes count as
// slashes.
std::u16string ResolvePartName(const std::u16string& base, const std::u16string& reference);
