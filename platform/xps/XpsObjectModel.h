// The XPS document object model as far as pages are built from pipeline parts and handed to the
// rasterization service: the object factory (CLSID_XpsOMObjectFactory, a built-in class), part
// resources with their font, image, colour-profile and remote-dictionary collections, the
// resources themselves, and the page; and the OPC factory (CLSID_OpcFactory) for part names.
//
// A page keeps its markup byte for byte as it was read (Write gives it back unchanged), its part
// name and the part resources it was made with. CreatePageFromStream accepts only well-formed
// markup whose root is a FixedPage (the xml layer's parser, which also bounds the nesting depth);
// the failure is XPS_E_INVALID_MARKUP and the parser's message is traced. GetPageDimensions gives
// the FixedPage's Width and Height (1/96 inch) as written, also when they are not positive: the
// rasterizer refuses such pages with the DPI it was asked for.
#pragma once

#include <cstdint>
#include <string>

#include "com/ComBase.h"
#include "com/OleAuto.h"
#include "com/Stream.h"
#include "com/Unknwn.h"

constexpr HRESULT XPS_E_INVALID_MARKUP = static_cast<HRESULT>(0x80520008u);
constexpr HRESULT XPS_E_INVALID_CONTENT_TYPE = static_cast<HRESULT>(0x80520001u);
constexpr HRESULT OPC_E_NONCONFORMING_URI = static_cast<HRESULT>(0x80510001u);

VLQ07_DECLARE_IID(IOpcUri, 0xBC9C1B9B, 0xD62C, 0x49EB, 0xAE, 0xF0, 0x3B, 0x4E, 0x0B, 0x28, 0xEB, 0xED);
VLQ07_DECLARE_IID(IOpcPartUri, 0x7D3BABE7, 0x88B2, 0x46BA, 0x85, 0xCB, 0x42, 0x03, 0xCB, 0x01, 0x6C, 0x87);
VLQ07_DECLARE_IID(IOpcFactory, 0x6D0B4446, 0xCD73, 0x4AB3, 0x94, 0xF4, 0x8C, 0xCD, 0xF6, 0x11, 0x61, 0x54);
VLQ07_DECLARE_IID(IXpsOMPartResources, 0xF4CF7729, 0x4864, 0x4275, 0x99, 0xB3, 0xA8, 0x71, 0x71, 0x63, 0xEC, 0xAF);
VLQ07_DECLARE_IID(IXpsOMFontResource, 0xA8C45708, 0x47D9, 0x4AF4, 0x8D, 0x20, 0x33, 0xB4, 0x8C, 0x9B, 0x84, 0x85);
VLQ07_DECLARE_IID(IXpsOMImageResource, 0x3DB8417D, 0xAE50, 0x485E, 0x9A, 0x44, 0xD7, 0x75, 0x8F, 0x78, 0xA2, 0x3F);
VLQ07_DECLARE_IID(IXpsOMColorProfileResource, 0x67BD7D69, 0x1EEF, 0x4BB1, 0xB5, 0xE7, 0x6F, 0x4F, 0x87, 0xBE, 0x8A,
                  0xBE);
VLQ07_DECLARE_IID(IXpsOMRemoteDictionaryResource, 0xC9BD7CD4, 0xE16A, 0x4BF8, 0x8C, 0x84, 0xC9, 0x50, 0xAF, 0x7A, 0x30,
                  0x61);
VLQ07_DECLARE_IID(IXpsOMFontResourceCollection, 0x70B4A6BB, 0x88D4, 0x4FA8, 0xAA, 0xF9, 0x6D, 0x9C, 0x59, 0x6F, 0xDB,
                  0xAD);
VLQ07_DECLARE_IID(IXpsOMImageResourceCollection, 0x7A4A1A71, 0x9CDE, 0x4B71, 0xB3, 0x3F, 0x62, 0xDE, 0x84, 0x3E, 0xAB,
                  0xFE);
VLQ07_DECLARE_IID(IXpsOMColorProfileResourceCollection, 0x12759630, 0x5FBA, 0x4283, 0x8F, 0x7D, 0xCC, 0xA8, 0x49, 0x80,
                  0x9E, 0xDB);
VLQ07_DECLARE_IID(IXpsOMRemoteDictionaryResourceCollection, 0x5C38DB61, 0x7FEC, 0x464A, 0x87, 0xBD, 0x41, 0xE3, 0xBE,
                  0xF0, 0x18, 0xBE);
VLQ07_DECLARE_IID(IXpsOMPage, 0xD3E18888, 0xF120, 0x4FEE, 0x8C, 0x68, 0x35, 0x29, 0x6E, 0xAE, 0x91, 0xD4);
VLQ07_DECLARE_IID(IXpsOMObjectFactory, 0xF9B2A685, 0xA50D, 0x4FC2, 0xB7, 0x64, 0xB5, 0x6E, 0x09, 0x3E, 0xA0, 0xCA);

constexpr CLSID CLSID_XpsOMObjectFactory = {
    0xE974D26D, 0x3D9B, 0x4D47, {0x88, 0xCC, 0x38, 0x72, 0xF2, 0xDC, 0x35, 0x85}};
constexpr CLSID CLSID_OpcFactory = {0x6B2D6BA0, 0x9F3E, 0x4F27, {0x92, 0x0B, 0x31, 0x3C, 0xC4, 0x26, 0xAF, 0x4E}};

using UINT32 = std::uint32_t;

enum XPS_FONT_EMBEDDING {
  XPS_FONT_EMBEDDING_NORMAL = 1,
  XPS_FONT_EMBEDDING_OBFUSCATED = 2,
  XPS_FONT_EMBEDDING_RESTRICTED = 3,
  XPS_FONT_EMBEDDING_RESTRICTED_UNOBFUSCATED = 4,
};

enum XPS_IMAGE_TYPE {
  XPS_IMAGE_TYPE_JPEG = 1,
  XPS_IMAGE_TYPE_PNG = 2,
  XPS_IMAGE_TYPE_TIFF = 3,
  XPS_IMAGE_TYPE_WDP = 4,
  XPS_IMAGE_TYPE_JXR = 5,
};

struct XPS_SIZE {
  FLOAT width;
  FLOAT height;
};

struct IOpcUri : IUnknown {
  // The name as text ("/Documents/1/Pages/1.fpage").
  STDMETHOD(GetRawUri)(BSTR* uri) PURE;

 protected:
  ~IOpcUri() = default;
};

struct IOpcPartUri : IOpcUri {
 protected:
  ~IOpcPartUri() = default;
};

struct IOpcFactory : IUnknown {
  // A part name: an absolute path ("/" first), no empty segment, no "." or ".." segment, not
  // ending in "/"; OPC_E_NONCONFORMING_URI otherwise.
  STDMETHOD(CreatePartUri)(LPCWSTR pwzUri, IOpcPartUri** partUri) PURE;

 protected:
  ~IOpcFactory() = default;
};

// What every part resource answers: its content (a new stream at its start) and its name.
struct IXpsOMResource : IUnknown {
 protected:
  ~IXpsOMResource() = default;
};

struct IXpsOMFontResource : IXpsOMResource {
  STDMETHOD(GetStream)(IStream** readerStream) PURE;
  STDMETHOD(GetEmbeddingOption)(XPS_FONT_EMBEDDING* embeddingOption) PURE;
  STDMETHOD(GetPartName)(IOpcPartUri** partUri) PURE;

 protected:
  ~IXpsOMFontResource() = default;
};

struct IXpsOMImageResource : IXpsOMResource {
  STDMETHOD(GetStream)(IStream** readerStream) PURE;
  STDMETHOD(GetImageType)(XPS_IMAGE_TYPE* imageType) PURE;
  STDMETHOD(GetPartName)(IOpcPartUri** partUri) PURE;

 protected:
  ~IXpsOMImageResource() = default;
};

struct IXpsOMColorProfileResource : IXpsOMResource {
  STDMETHOD(GetStream)(IStream** stream) PURE;
  STDMETHOD(GetPartName)(IOpcPartUri** partUri) PURE;

 protected:
  ~IXpsOMColorProfileResource() = default;
};

struct IXpsOMRemoteDictionaryResource : IXpsOMResource {
  // The dictionary markup as it was read.
  STDMETHOD(GetStream)(IStream** stream) PURE;
  STDMETHOD(GetPartName)(IOpcPartUri** partUri) PURE;

 protected:
  ~IXpsOMRemoteDictionaryResource() = default;
};

// The four collections share one shape.
template <class Resource>
struct IXpsOMResourceCollection : IUnknown {
  STDMETHOD(GetCount)(UINT32* count) PURE;
  // E_BOUNDS past the end.
  STDMETHOD(GetAt)(UINT32 index, Resource** resource) PURE;
  STDMETHOD(Append)(Resource* resource) PURE;

 protected:
  ~IXpsOMResourceCollection() = default;
};
struct IXpsOMFontResourceCollection : IXpsOMResourceCollection<IXpsOMFontResource> {};
struct IXpsOMImageResourceCollection : IXpsOMResourceCollection<IXpsOMImageResource> {};
struct IXpsOMColorProfileResourceCollection : IXpsOMResourceCollection<IXpsOMColorProfileResource> {};
struct IXpsOMRemoteDictionaryResourceCollection : IXpsOMResourceCollection<IXpsOMRemoteDictionaryResource> {};

struct IXpsOMPartResources : IUnknown {
  STDMETHOD(GetFontResources)(IXpsOMFontResourceCollection** fontResources) PURE;
  STDMETHOD(GetImageResources)(IXpsOMImageResourceCollection** imageResources) PURE;
  STDMETHOD(GetColorProfileResources)(IXpsOMColorProfileResourceCollection** colorProfileResources) PURE;
  STDMETHOD(GetRemoteDictionaryResources)(IXpsOMRemoteDictionaryResourceCollection** dictionaryResources) PURE;

 protected:
  ~IXpsOMPartResources() = default;
};

struct IXpsOMPage : IUnknown {
  STDMETHOD(GetPageDimensions)(XPS_SIZE* pageDimensions) PURE;
  STDMETHOD(GetPartName)(IOpcPartUri** partUri) PURE;
  // The part resources the page was made with.
  STDMETHOD(GetPartResources)(IXpsOMPartResources** partResources) PURE;
  // The page markup as it was read.
  STDMETHOD(Write)(ISequentialStream* stream, BOOL optimizeMarkupSize) PURE;

 protected:
  ~IXpsOMPage() = default;
};

struct IXpsOMObjectFactory : IUnknown {
  STDMETHOD(CreatePartResources)(IXpsOMPartResources** partResources) PURE;
  // The stream is read to its end now; the resource keeps the bytes. E_INVALIDARG for an
  // embedding option outside the enumeration; for obfuscated fonts, obfuscatedSourceStream must
  // be FALSE (the bytes stay as they were read).
  STDMETHOD(CreateFontResource)
  (IStream* acquiredStream, XPS_FONT_EMBEDDING fontEmbedding, IOpcPartUri* partUri, BOOL isObfSourceStream,
   IXpsOMFontResource** fontResource) PURE;
  // E_INVALIDARG for an image type outside the enumeration.
  STDMETHOD(CreateImageResource)
  (IStream* acquiredStream, XPS_IMAGE_TYPE contentType, IOpcPartUri* partUri, IXpsOMImageResource** imageResource) PURE;
  STDMETHOD(CreateColorProfileResource)
  (IStream* acquiredStream, IOpcPartUri* partUri, IXpsOMColorProfileResource** colorProfileResource) PURE;
  // The dictionary's markup must be well-formed with a ResourceDictionary root.
  STDMETHOD(CreateRemoteDictionaryResourceFromStream)
  (IStream* dictionaryMarkupStream, IOpcPartUri* dictionaryPartUri, IXpsOMPartResources* resources,
   IXpsOMRemoteDictionaryResource** dictionaryResource) PURE;
  STDMETHOD(CreatePageFromStream)
  (IStream* pageMarkupStream, IOpcPartUri* partUri, IXpsOMPartResources* resources, BOOL reuseObjects,
   IXpsOMPage** page) PURE;

 protected:
  ~IXpsOMObjectFactory() = default;
};

namespace xps {

// The bytes of a stream from its current position to its end (E_POINTER for null).
HRESULT ReadWholeStream(IStream* stream, std::string& bytes);
// A part name's text (empty for null).
std::u16string PartNameText(IOpcPartUri* partUri);

}  // namespace xps
