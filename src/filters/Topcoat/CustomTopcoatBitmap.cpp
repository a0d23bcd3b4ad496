/*
 * Turns a bitmap file on disk into a PNG image part of a layer page and writes the markup that
 * shows it. LoadCustomBitmap decodes the file and leaves the PNG in _imageBytes, AddImagePart
 * copies those bytes into a new part and records its name in _partName, and BuildBitmapPageMarkup
 * refers to that name, so the three run in this order on one object. LoadCustomBitmap reports its
 * own failures as an HRESULT, but a failure inside EncodePng passes through it as a CXDException.
 */
#include "CustomTopcoatBitmap.h"

#include <atomic>
#include <new>

#include "CXDException.h"
#include "PageGeometry.h"
#include "com/ComPtr.h"
#include "com/Stream.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/Format.h"

namespace {

// The image part counter of the process: incremented before each use, so the first name is 0001.
std::atomic<unsigned> imagePartCounter{0};

// Success codes other than S_OK, such as S_FALSE, pass as success too.
void ThrowIfFailed(HRESULT hr, const char16_t* what) {
  if (SUCCEEDED(hr)) return;
  TRACE_ERROR(u"EncodePng: %s failed: 0x%08X", what, static_cast<unsigned>(hr));
  throw CXDException(hr);
}

// The file's path as it lies in the folder: the name itself when it exists, else the first entry
// of the folder whose name differs from it only in letter case; the name when there is none.
std::u16string FindBitmapFile(const std::u16string& name) {
  if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) return name;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(name.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return name;
  // The search has already copied the entry into found, so the handle can be closed before the
  // name is used.
  FindClose(find);
  const std::size_t slash = name.find_last_of(u"/\\");
  // FindFirstFileW returns a bare file name, so the folder is put back in front: in
  // "c:/CardPrinter/CRDPortTopcoatBack.bmp" the last slash is at index 14 and the first 15
  // characters are kept. Without a slash, npos + 1 wraps to 0 and the prefix is empty.
  return name.substr(0, slash + 1) + found.cFileName;
}

}  // namespace

std::u16string CustomBitmapFileName(bool front, bool portrait, bool erase) {
  const char16_t* file = nullptr;
  if (front) {
    if (portrait)
      file = erase ? u"CRDPortEraseFront.bmp" : u"CRDPortTopcoatFront.bmp";
    else
      file = erase ? u"CRDLandEraseFront.bmp" : u"CRDLandTopcoatFront.bmp";
  } else {
    file = portrait ? u"CRDPortTopcoatBack.bmp" : u"CRDLandTopcoatBack.bmp";
  }
  return std::u16string(kCustomBitmapFolder) + file;
}

HRESULT CustomTopcoatBitmap::LoadCustomBitmap(bool front, bool portrait, bool erase) {
  const std::u16string name = FindBitmapFile(CustomBitmapFileName(front, portrait, erase));
  CComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) {
    TRACE_ERROR(u"LoadCustomBitmap: no imaging factory: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  CComPtr<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoderFromFilename(name.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnLoad, &decoder);
  if (FAILED(hr)) {
    TRACE_ERROR(u"LoadCustomBitmap: %s cannot be opened as an image: 0x%08X", name.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  CComPtr<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, &frame);
  WICPixelFormatGUID format{};
  if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
  CComPtr<IWICFormatConverter> converter;
  if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(&converter);
  // One check serves the three calls above: each runs only while hr is a success, so hr still
  // holds the first failure here.
  if (FAILED(hr)) {
    TRACE_ERROR(u"LoadCustomBitmap: %s: 0x%08X", name.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  BOOL convertible = FALSE;
  hr = converter->CanConvert(format, GUID_WICPixelFormat1bppIndexed, &convertible);
  if (FAILED(hr) || !convertible) {
    TRACE_ERROR(u"LoadCustomBitmap: the pixel format of %s does not convert to one bit per pixel", name.c_str());
    return E_FAIL;
  }
  // No custom palette is passed because the fixed black-and-white type already defines it. The
  // converter works on demand: the pixels are pulled through it when EncodePng calls WriteSource,
  // so damaged pixel data may only show up there, as an exception.
  hr = converter->Initialize(frame, GUID_WICPixelFormat1bppIndexed, WICBitmapDitherTypeNone, nullptr, 0.0,
                             WICBitmapPaletteTypeFixedBW);
  if (FAILED(hr)) {
    TRACE_ERROR(u"LoadCustomBitmap: %s does not convert: 0x%08X", name.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  // Encoding goes into a local vector, and the member is replaced only after it succeeds; if
  // EncodePng throws, the previous image stays usable.
  std::vector<BYTE> bytes;
  EncodePng(factory, converter, &bytes);
  _imageBytes = std::move(bytes);
  TRACE_INFO(u"LoadCustomBitmap: %s gives %u PNG bytes", name.c_str(), static_cast<unsigned>(_imageBytes.size()));
  return S_OK;
}

// Works in two stages: the encoder writes the PNG into a growing memory stream, then the stream is
// rewound and copied into the vector. WIC prescribes the order of the calls: encoder and frame are
// initialized first, the frame's properties are set before its pixels are written, and the frame
// is committed before the encoder.
size_t EncodePng(IWICImagingFactory* factory, IWICBitmapSource* source, std::vector<BYTE>* bytes) {
  if (!factory || !source || !bytes) throw CXDException(E_POINTER);
  CComPtr<IWICBitmapEncoder> encoder;
  ThrowIfFailed(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder), u"CreateEncoder");
  CComPtr<IStream> stream;
  // A null handle lets the stream allocate its own memory, and TRUE makes it free that memory at
  // its last release.
  ThrowIfFailed(CreateStreamOnHGlobal(nullptr, TRUE, &stream), u"CreateStreamOnHGlobal");
  ThrowIfFailed(encoder->Initialize(stream, WICBitmapEncoderNoCache), u"encoder Initialize");
  CComPtr<IWICBitmapFrameEncode> frame;
  ThrowIfFailed(encoder->CreateNewFrame(&frame, nullptr), u"CreateNewFrame");
  ThrowIfFailed(frame->Initialize(nullptr), u"frame Initialize");
  UINT width = 0, height = 0;
  ThrowIfFailed(source->GetSize(&width, &height), u"GetSize");
  ThrowIfFailed(frame->SetSize(width, height), u"SetSize");
  WICPixelFormatGUID format{};
  ThrowIfFailed(source->GetPixelFormat(&format), u"GetPixelFormat");
  // The format is also an output: the encoder writes back the one it will use. PNG has a one-bit
  // indexed format, which is what LoadCustomBitmap supplies.
  ThrowIfFailed(frame->SetPixelFormat(&format), u"SetPixelFormat");
  CComPtr<IWICPalette> palette;
  // An indexed format stores palette positions, not colours, so the frame needs the palette the
  // converter used for the bits to keep their meaning. FALSE adds no transparent entry.
  ThrowIfFailed(factory->CreatePalette(&palette), u"CreatePalette");
  ThrowIfFailed(palette->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE), u"InitializePredefined");
  ThrowIfFailed(frame->SetPalette(palette), u"SetPalette");
  double dpiX = 0, dpiY = 0;
  // The resolution must travel with the pixels, because the page markup does not scale the image:
  // it decides how large the bitmap appears on the card.
  ThrowIfFailed(source->GetResolution(&dpiX, &dpiY), u"GetResolution");
  ThrowIfFailed(frame->SetResolution(dpiX, dpiY), u"SetResolution");
  ThrowIfFailed(frame->WriteSource(source, nullptr), u"WriteSource");
  ThrowIfFailed(frame->Commit(), u"frame Commit");
  ThrowIfFailed(encoder->Commit(), u"encoder Commit");

  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  // Moving by zero from the current position only reports it; where the encoder stopped counts as
  // the length. The second call rewinds, since Read starts at the current position.
  ThrowIfFailed(stream->Seek(zero, STREAM_SEEK_CUR, &end), u"Seek");
  ThrowIfFailed(stream->Seek(zero, STREAM_SEEK_SET, nullptr), u"Seek");
  // Read takes a 32-bit count, so a larger length would be cut off by the cast below.
  if (end.QuadPart > 0xFFFFFFFFull) throw CXDException(E_OUTOFMEMORY);
  try {
    bytes->resize(static_cast<size_t>(end.QuadPart));
  } catch (const std::bad_alloc&) {
    throw CXDException(E_OUTOFMEMORY);
  }
  ULONG read = 0;
  ThrowIfFailed(stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read), u"Read");
  // Drops any tail that Read did not fill, so the vector's size and the returned count agree.
  bytes->resize(read);
  return read;
}

HRESULT CustomTopcoatBitmap::AddImagePart(IFixedPage* page, IXpsDocumentConsumer* consumer) {
  if (!page || !consumer) return E_POINTER;
  // The atomic increment gives pages built at the same time different names. A number is used up
  // even when the part then fails, and %04u is a minimum width: after 9999 comes 10000.
  const std::u16string name = win32::FormatWide(u"/customTopcoatBitamp_%04u.png", ++imagePartCounter);
  void* object = nullptr;
  CComPtr<IPrintWriteStream> stream;
  HRESULT hr = consumer->GetNewEmptyPart(name.c_str(), IID_IPartImage, &object, &stream);
  CComPtr<IPartImage> image;
  // Attach takes over the reference that came back through the untyped pointer without adding
  // another.
  image.Attach(static_cast<IPartImage*>(object));
  if (SUCCEEDED(hr) && (!image || !stream)) hr = E_POINTER;
  if (FAILED(hr)) {
    TRACE_ERROR(u"AddImagePart: the image part %s cannot be made: 0x%08X", name.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  // The whole image, call after call; a call that takes nothing ends the writing short.
  const BYTE* next = _imageBytes.data();
  // EncodePng limits the image to 32 bits of length, so this cast loses nothing. With 1000 bytes
  // and a stream that takes 600, the next call offers the remaining 400.
  ULONG left = static_cast<ULONG>(_imageBytes.size());
  while (left > 0) {
    ULONG written = 0;
    hr = stream->WriteBytes(next, left, &written);
    if (FAILED(hr)) {
      TRACE_ERROR(u"AddImagePart: writing %s failed: 0x%08X", name.c_str(), static_cast<unsigned>(hr));
      stream->Close();
      return hr;
    }
    // Zero progress would loop forever, and a count above left would wrap the unsigned remainder
    // and move next past the buffer.
    if (written == 0 || written > left) {
      TRACE_ERROR(u"AddImagePart: %s took %u of %u bytes", name.c_str(),
                  static_cast<unsigned>(_imageBytes.size() - left), static_cast<unsigned>(_imageBytes.size()));
      stream->Close();
      return kImagePartShortWrite;
    }
    next += written;
    left -= written;
  }
  CComBSTR contentType(u"image/png");
  hr = image->SetImageContent(contentType);
  // The part joins the page only after all its bytes and its content type are in place, so an
  // earlier failure leaves the page without a reference to it.
  if (SUCCEEDED(hr)) hr = page->SetPagePart(image);
  stream->Close();
  if (FAILED(hr)) {
    TRACE_ERROR(u"AddImagePart: %s cannot be attached: 0x%08X", name.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  // Set last, so the name always belongs to a part that was attached; after a failure the earlier
  // name remains.
  _partName = name;
  return S_OK;
}

// The size texts go unchanged into both the path and the page attributes, so they must already be
// valid numbers. Viewbox and viewport are equal, which means a scale of one: 638 pixels at 300
// dots per inch cover 638 / 300 * 96 = 204.16 page units, the card's short edge.
HRESULT CustomTopcoatBitmap::BuildBitmapPageMarkup(bool portrait, const std::u16string& width,
                                                   const std::u16string& height, std::u16string* markup) {
  const int extentX = portrait ? kCustomBitmapShortEdge : kCustomBitmapLongEdge;
  const int extentY = portrait ? kCustomBitmapLongEdge : kCustomBitmapShortEdge;
  const std::u16string path = win32::FormatWide(
      u"<Path Data=\"M 0,0 L %s,0 %s,%s 0,%s z\"><Path.Fill><ImageBrush ImageSource=\"%s\" Viewbox=\"0,0,%d,%d\" "
      u"TileMode=\"None\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" "
      u"Viewport=\"0,0,%d,%d\"/></Path.Fill></Path>",
      width.c_str(), width.c_str(), height.c_str(), height.c_str(), _partName.c_str(), extentX, extentY, extentX,
      extentY);
  if (markup) *markup = LayerPageMarkup({width, height}, path);
  return S_OK;
}
