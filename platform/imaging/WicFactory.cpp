// The imaging factory and what it makes: decoders and their frames, the PNG encoder and its
// frame, the format converter, the scaler and the flip-rotator.
#include <cstring>
#include <memory>
#include <new>

#include "com/BuiltInClass.h"
#include "com/ComPtr.h"
#include "imaging/ImageCodecs.h"
#include "imaging/WicObjects.h"
#include "win32/Files.h"

namespace imaging {

namespace {

// The bytes of a stream from its start to its end.
HRESULT ReadWholeStream(IStream* stream, std::vector<BYTE>& bytes) {
  if (!stream) return E_INVALIDARG;
  LARGE_INTEGER zero{};
  // Rewinding makes the result independent of where the caller left the stream.
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  bytes.clear();
  BYTE chunk[64 * 1024];
  for (;;) {
    ULONG read = 0;
    hr = stream->Read(chunk, sizeof chunk, &read);
    if (FAILED(hr)) return hr;
    // Only a read of no bytes ends the loop; a short read simply leads to another one.
    if (read == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
  return S_OK;
}

// The image of a source: shared in place when the source is this layer's own, else read out.
HRESULT SourceImage(IWICBitmapSource* source, std::shared_ptr<PixelImage>& image) {
  if (!source) return E_INVALIDARG;
  // The image may belong to a bitmap or frame still in use, so callers must treat it as read-only
  // and put their results in a new image.
  image = SharedImageOf(source);
  if (image) return S_OK;
  try {
    image = std::make_shared<PixelImage>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return ReadSource(source, *image);
}

// A view of one decoded image. For frame 0 it shares the image the decoder keeps, so asking for
// that frame repeatedly decodes nothing again.
class FrameDecode final : public ImageSource<IWICBitmapFrameDecode> {
 public:
  explicit FrameDecode(std::shared_ptr<PixelImage> image) { image_ = std::move(image); }
  STDMETHODIMP GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override {
    if (!actual || (count && !contexts)) return E_INVALIDARG;
    *actual = image_->iccProfile.empty() ? 0 : 1;
    if (count && *actual) {
      if (!contexts[0]) return E_INVALIDARG;
      return contexts[0]->InitializeFromMemory(image_->iccProfile.data(), static_cast<UINT>(image_->iccProfile.size()));
    }
    return S_OK;
  }
};

// Becomes usable in one of two ways: the factory calls Load with bytes it has already read, or a
// caller creates it empty and calls Initialize. A non-null first_ marks it as loaded, and the
// other methods test that.
class Decoder final : public com::ComObject<IWICBitmapDecoder> {
 public:
  explicit Decoder(const GUID& container) : container_(container) {}

  // Decodes bytes of this decoder's format (frame 0 at once, so damaged data fails here).
  HRESULT Load(std::vector<BYTE> bytes) {
    // The data must match the format chosen at creation, so a decoder made for PNG refuses a JPEG
    // stream.
    if (SniffContainerFormat(bytes.data(), bytes.size()) != container_) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    auto image = std::make_shared<PixelImage>();
    HRESULT hr = E_FAIL;
    // Holds for every format but TIFF, whose branch replaces it with the counted number.
    frames_ = 1;
    if (container_ == GUID_ContainerFormatPng) {
      hr = DecodePngImage(bytes.data(), bytes.size(), *image);
    } else if (container_ == GUID_ContainerFormatJpeg) {
      hr = DecodeJpegImage(bytes.data(), bytes.size(), *image);
    } else if (container_ == GUID_ContainerFormatBmp) {
      hr = DecodeBmpImage(bytes.data(), bytes.size(), *image);
    } else if (container_ == GUID_ContainerFormatTiff) {
      hr = CountTiffFrames(bytes.data(), bytes.size(), frames_);
      if (SUCCEEDED(hr)) hr = DecodeTiffImage(bytes.data(), bytes.size(), 0, *image);
    }
    if (FAILED(hr)) return hr;
    // Set only after decoding succeeded, so a failed load leaves the decoder empty and Initialize
    // can be tried again.
    first_ = std::move(image);
    bytes_ = std::move(bytes);
    return S_OK;
  }

  STDMETHODIMP Initialize(IStream* stream, WICDecodeOptions) override {
    if (first_) return WINCODEC_ERR_WRONGSTATE;
    std::vector<BYTE> bytes;
    HRESULT hr = ReadWholeStream(stream, bytes);
    return FAILED(hr) ? hr : Load(std::move(bytes));
  }
  STDMETHODIMP GetContainerFormat(GUID* format) override {
    if (!format) return E_INVALIDARG;
    *format = container_;
    return S_OK;
  }
  // Palettes are offered by the frames, not by the container.
  STDMETHODIMP CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  STDMETHODIMP GetFrameCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    if (!first_) return WINCODEC_ERR_NOTINITIALIZED;
    *count = frames_;
    return S_OK;
  }
  STDMETHODIMP GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (!frame) return E_INVALIDARG;
    *frame = nullptr;
    if (!first_) return WINCODEC_ERR_NOTINITIALIZED;
    if (index >= frames_) return WINCODEC_ERR_FRAMEMISSING;
    std::shared_ptr<PixelImage> image = first_;
    // Only TIFF gets here, since the other formats have a single frame and a higher index was
    // refused above. These frames are decoded from the kept bytes on each call and are not cached.
    if (index > 0) {
      image = std::make_shared<PixelImage>();
      HRESULT hr = DecodeTiffImage(bytes_.data(), bytes_.size(), index, *image);
      if (FAILED(hr)) return hr;
    }
    *frame = new FrameDecode(std::move(image));
    return S_OK;
  }

 private:
  GUID container_;
  std::vector<BYTE> bytes_;
  std::shared_ptr<PixelImage> first_;
  UINT frames_ = 0;
};

class Encoder;

// Collects one frame for the encoder. Initialize comes first, then size, format and other
// properties, then the rows through WritePixels or WriteSource, and Commit last. Size and format
// are fixed once rows are written because the buffer is laid out by them; resolution, palette and
// profile can change until Commit.
class FrameEncode final : public com::ComObject<IWICBitmapFrameEncode> {
 public:
  explicit FrameEncode(Encoder* encoder);
  ~FrameEncode() override;

  STDMETHODIMP Initialize(IPropertyBag2*) override {
    if (initialized_) return WINCODEC_ERR_WRONGSTATE;
    initialized_ = true;
    return S_OK;
  }
  STDMETHODIMP SetSize(UINT width, UINT height) override {
    if (!initialized_ || committed_ || written_) return WINCODEC_ERR_WRONGSTATE;
    // Widened before multiplying: 70000 by 70000 is 4.9 billion, which does not fit in 32 bits.
    if (!width || !height || static_cast<long long>(width) * height > kMaxImagePixels)
      return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    width_ = width;
    height_ = height;
    return S_OK;
  }
  STDMETHODIMP SetResolution(double dpiX, double dpiY) override {
    if (!initialized_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    if (!(dpiX > 0) || !(dpiY > 0)) return E_INVALIDARG;
    dpiX_ = dpiX;
    dpiY_ = dpiY;
    resolutionSet_ = true;
    return S_OK;
  }
  // The format goes both ways: the caller reads back what the frame will really take and must
  // supply rows in that format. Premultiplied and unknown formats become 32-bit BGRA, and 32-bit
  // BGR becomes 24-bit BGR.
  STDMETHODIMP SetPixelFormat(WICPixelFormatGUID* format) override {
    if (!format) return E_INVALIDARG;
    if (!initialized_ || committed_ || written_) return WINCODEC_ERR_WRONGSTATE;
    if (*format == GUID_WICPixelFormat32bppPBGRA || !BitsPerPixel(*format))
      *format = GUID_WICPixelFormat32bppBGRA;
    else if (*format == GUID_WICPixelFormat32bppBGR)
      *format = GUID_WICPixelFormat24bppBGR;
    format_ = *format;
    formatSet_ = true;
    return S_OK;
  }
  STDMETHODIMP SetColorContexts(UINT count, IWICColorContext** contexts) override {
    if (!initialized_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    if (count && (!contexts || !contexts[0])) return E_INVALIDARG;
    // A count of 0 therefore removes a profile set earlier.
    icc_.clear();
    if (!count) return S_OK;
    UINT size = 0;
    // Asks for the length first, then fetches the bytes into a buffer of that size. Only the first
    // context is used.
    HRESULT hr = contexts[0]->GetProfileBytes(0, nullptr, &size);
    if (FAILED(hr)) return hr;
    icc_.resize(size);
    return contexts[0]->GetProfileBytes(size, icc_.data(), &size);
  }
  STDMETHODIMP SetPalette(IWICPalette* palette) override {
    if (!initialized_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    if (!palette) return E_INVALIDARG;
    HRESULT hr = PaletteColors(palette, palette_);
    // A failed read leaves palette_ empty and the flag off, even if an earlier palette had been
    // set.
    paletteSet_ = SUCCEEDED(hr);
    return hr;
  }
  // Appends rows below those already written, so a frame may arrive in several calls from top to
  // bottom.
  STDMETHODIMP WritePixels(UINT lines, UINT stride, UINT bufferSize, BYTE* pixels) override {
    if (!initialized_ || committed_ || !width_ || !formatSet_) return WINCODEC_ERR_WRONGSTATE;
    if (!pixels) return E_INVALIDARG;
    // A non-null shared_ already supplies every row of the frame, so there is no room for more.
    if (shared_ && lines) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
    HRESULT hr = Prepare();
    if (FAILED(hr)) return hr;
    if (linesWritten_ + lines > height_) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
    const UINT rowBytes = TightStride(width_, BitsPerPixel(format_));
    // The last row needs only its pixels, not a full stride: three rows of 12 bytes at stride 16
    // need 16 * 2 + 12 = 44 bytes. Testing lines first keeps lines - 1 from wrapping, and the
    // product is taken in 64 bits.
    if (lines && (stride < rowBytes || static_cast<unsigned long long>(stride) * (lines - 1) + rowBytes > bufferSize))
      return WINCODEC_ERR_INSUFFICIENTBUFFER;
    for (UINT i = 0; i < lines; ++i)
      std::memcpy(image_.pixels.data() + static_cast<size_t>(linesWritten_ + i) * image_.stride,
                  pixels + static_cast<size_t>(i) * stride, rowBytes);
    linesWritten_ += lines;
    written_ = true;
    return S_OK;
  }
  // Takes a source, or a rectangle of it, as the next rows of the frame. Whatever the caller has
  // not set, such as size, format and resolution, is filled in from this source. A source that
  // covers the whole frame is taken over without copying where possible; others are converted and
  // appended through WritePixels.
  STDMETHODIMP WriteSource(IWICBitmapSource* source, WICRect* rect) override {
    if (!initialized_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    std::shared_ptr<PixelImage> whole;
    HRESULT hr = SourceImage(source, whole);
    if (FAILED(hr)) return hr;
    std::shared_ptr<PixelImage> cut = whole;
    // A rectangle that covers the whole source is treated like none, which avoids a copy and keeps
    // the image shareable.
    if (rect && (rect->X != 0 || rect->Y != 0 || static_cast<UINT>(rect->Width) != whole->width ||
                 static_cast<UINT>(rect->Height) != whole->height)) {
      if (rect->Width <= 0 || rect->Height <= 0) return E_INVALIDARG;
      cut = std::make_shared<PixelImage>();
      cut->hasPalette = whole->hasPalette;
      cut->palette = whole->palette;
      cut->dpiX = whole->dpiX;
      cut->dpiY = whole->dpiY;
      cut->iccProfile = whole->iccProfile;
      cut->iccName = whole->iccName;
      hr = AllocateImage(*cut, static_cast<UINT>(rect->Width), static_cast<UINT>(rect->Height), whole->format);
      if (SUCCEEDED(hr))
        hr = CopyImagePixels(*whole, rect, cut->stride, static_cast<UINT>(cut->pixels.size()), cut->pixels.data());
      if (FAILED(hr)) return hr;
    }
    const PixelImage& part = *cut;
    if (!width_) {
      hr = SetSize(part.width, part.height);
      if (FAILED(hr)) return hr;
    }
    // Only the width has to match; a source lower than the frame is written as a strip.
    if (part.width != width_) return E_INVALIDARG;
    if (!formatSet_) {
      GUID format = part.format;
      // Works on a copy because the call may replace the value. format_ can then differ from the
      // source's format, in which case the rows are converted below.
      SetPixelFormat(&format);
    }
    // The result is ignored on purpose of the default: if the source's values are refused, the
    // frame stays at 96 dpi.
    if (!resolutionSet_) SetResolution(part.dpiX, part.dpiY);
    // The source's palette is usable only when its pixels go in as they are, because their indices
    // refer to exactly that palette.
    if (IsIndexedFormat(format_) && !paletteSet_ && part.hasPalette && part.format == format_) {
      palette_ = part.palette;
      paletteSet_ = true;
    }
    const UINT lines = std::min(part.height, height_ - std::min(height_, linesWritten_));
    if (part.height > lines) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
    // The whole frame in one go: the rows are taken as they are (the source's own image, shared)
    // or as converted, not copied again.
    if (linesWritten_ == 0 && lines == height_ && image_.pixels.empty() && !shared_) {
      // The stride must be the tight one because image_ describes the rows with that stride below,
      // and the encoder reads the shared pixels by that description.
      if (part.format == format_ && part.stride == TightStride(width_, BitsPerPixel(format_))) {
        // Holding a share also freezes the rows: a Bitmap that is changed afterwards sees that its
        // image is shared and makes its own copy first.
        shared_ = cut;
      } else {
        PixelImage converted;
        hr = ConvertImage(part, format_, palette_, false, converted);
        if (FAILED(hr)) return hr;
        image_ = std::move(converted);
        // The frame's own palette, resolution and profile are given at Commit.
        image_.hasPalette = false;
        image_.palette.clear();
        image_.iccProfile.clear();
        image_.iccName.clear();
      }
      // Filled in for both branches. When shared_ is set, image_ has no pixels and serves only as
      // their description.
      image_.width = width_;
      image_.height = height_;
      image_.format = format_;
      image_.stride = TightStride(width_, BitsPerPixel(format_));
      linesWritten_ = lines;
      written_ = true;
      return S_OK;
    }
    PixelImage converted;
    hr = ConvertImage(part, format_, palette_, false, converted);
    if (FAILED(hr)) return hr;
    // A strip goes through WritePixels, which allocates the frame on first use and advances
    // linesWritten_.
    return WritePixels(lines, converted.stride, static_cast<UINT>(converted.pixels.size()), converted.pixels.data());
  }
  STDMETHODIMP Commit() override;

 private:
  HRESULT Prepare() {
    // Pixels already present mean the frame was allocated earlier and may hold rows, so it must
    // not be allocated again. Size and format have to be set by then.
    if (!image_.pixels.empty()) return S_OK;
    return AllocateImage(image_, width_, height_, format_);
  }

  // A counted reference, taken in the constructor and given back in the destructor.
  Encoder* encoder_;
  bool initialized_ = false, committed_ = false, written_ = false;
  bool formatSet_ = false, resolutionSet_ = false, paletteSet_ = false;
  UINT width_ = 0, height_ = 0, linesWritten_ = 0;
  GUID format_ = GUID_WICPixelFormatDontCare;
  double dpiX_ = 96, dpiY_ = 96;
  std::vector<WICColor> palette_;
  std::vector<BYTE> icc_;
  PixelImage image_;                    // the frame, or its description when shared_ holds the rows
  std::shared_ptr<PixelImage> shared_;  // a source's own image, written whole
};

// Writes a PNG with a single frame. The order is Initialize, CreateNewFrame, the frame's Commit,
// which delivers the image through TakeFrame, and then Commit here, which encodes and writes to
// the stream. The frame holds a reference to the encoder, but the encoder keeps only the image and
// not the frame, so no reference cycle arises.
class Encoder final : public com::ComObject<IWICBitmapEncoder> {
 public:
  STDMETHODIMP Initialize(IStream* stream, WICBitmapEncoderCacheOption) override {
    if (!stream) return E_INVALIDARG;
    if (stream_) return WINCODEC_ERR_WRONGSTATE;
    stream_ = stream;
    return S_OK;
  }
  STDMETHODIMP GetContainerFormat(GUID* format) override {
    if (!format) return E_INVALIDARG;
    *format = GUID_ContainerFormatPng;
    return S_OK;
  }
  STDMETHODIMP CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override {
    if (!frame) return E_INVALIDARG;
    *frame = nullptr;
    // No encoder options are offered, so the caller gets a null property bag.
    if (options) *options = nullptr;
    // frameMade_ stays set for good, so a second frame is refused.
    if (!stream_ || frameMade_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    frameMade_ = true;
    *frame = new FrameEncode(this);
    return S_OK;
  }
  STDMETHODIMP Commit() override {
    // A null image_ means that the frame has not been committed yet.
    if (!stream_ || !image_ || committed_) return WINCODEC_ERR_WRONGSTATE;
    std::vector<BYTE> png;
    HRESULT hr =
        rows_ ? EncodePngImage(*image_, rows_->pixels.data(), rows_->pixels.size(), png) : EncodePngImage(*image_, png);
    if (FAILED(hr)) return hr;
    size_t done = 0;
    while (done < png.size()) {
      ULONG written = 0;
      // Write takes a 32-bit count, so larger output goes out in pieces of at most 1 GiB.
      const ULONG chunk = static_cast<ULONG>(std::min<size_t>(png.size() - done, 1u << 30));
      hr = stream_->Write(png.data() + done, chunk, &written);
      if (FAILED(hr)) return hr;
      // A stream that reports success but takes nothing would otherwise keep this loop running
      // forever.
      if (written == 0) return WINCODEC_ERR_STREAMWRITE;
      done += written;
    }
    committed_ = true;
    return S_OK;
  }

  // The committed frame; rows, when given, hold its pixels in place of the frame's own.
  void TakeFrame(PixelImage image, std::shared_ptr<PixelImage> rows) {
    image_ = std::make_unique<PixelImage>(std::move(image));
    rows_ = std::move(rows);
  }

 private:
  CComPtr<IStream> stream_;
  bool frameMade_ = false, committed_ = false;
  std::unique_ptr<PixelImage> image_;
  std::shared_ptr<PixelImage> rows_;
};

// Defined down here because Encoder has to be complete before its methods can be called.
FrameEncode::FrameEncode(Encoder* encoder) : encoder_(encoder) { encoder_->AddRef(); }
FrameEncode::~FrameEncode() { encoder_->Release(); }

STDMETHODIMP FrameEncode::Commit() {
  // Each row must have been written; a partly filled frame cannot be committed.
  if (!initialized_ || committed_ || !written_ || linesWritten_ != height_) return WINCODEC_ERR_WRONGSTATE;
  if (IsIndexedFormat(format_)) {
    if (!paletteSet_ || palette_.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
    image_.palette = palette_;
    image_.hasPalette = true;
  }
  image_.dpiX = dpiX_;
  image_.dpiY = dpiY_;
  // Only a profile given through SetColorContexts is written. That of a source passed to
  // WriteSource is not taken over by itself.
  image_.iccProfile = icc_;
  committed_ = true;
  // Both images are moved out, so the frame has nothing left to work on; committed_ makes its
  // later calls fail.
  encoder_->TakeFrame(std::move(image_), std::move(shared_));
  return S_OK;
}

// Converts the whole source inside Initialize and keeps the result as its image. Later changes to
// the source do not show, and a converter serves one source only.
class FormatConverter final : public ImageSource<IWICFormatConverter> {
 public:
  STDMETHODIMP Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID target, WICBitmapDitherType dither,
                          IWICPalette* palette, double, WICBitmapPaletteType translate) override {
    if (image_) return WINCODEC_ERR_WRONGSTATE;
    if (!source) return E_INVALIDARG;
    if (!BitsPerPixel(target)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    std::vector<WICColor> colors;
    HRESULT hr = S_OK;
    // A palette passed by the caller takes precedence over the translate type. Types other than
    // the two below leave the list empty.
    if (palette) {
      hr = PaletteColors(palette, colors);
    } else if (translate == WICBitmapPaletteTypeFixedBW) {
      colors = FixedBlackWhitePalette();
    } else if (translate == WICBitmapPaletteTypeFixedGray256) {
      colors = FixedGray256Palette();
    }
    if (FAILED(hr)) return hr;
    std::shared_ptr<PixelImage> in;
    hr = SourceImage(source, in);
    if (FAILED(hr)) return hr;
    auto out = std::make_shared<PixelImage>();
    // Error diffusion is the only dither type that has an effect; any other converts without
    // dithering.
    hr = ConvertImage(*in, target, colors, dither == WICBitmapDitherTypeErrorDiffusion, *out);
    if (FAILED(hr)) return hr;
    // Set last, so a failed Initialize leaves the converter unused and it can be called again.
    image_ = std::move(out);
    return S_OK;
  }
  STDMETHODIMP CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target, BOOL* can) override {
    if (!can) return E_INVALIDARG;
    *can = BitsPerPixel(source) && BitsPerPixel(target);
    return S_OK;
  }
};

// Scales the whole source once, in Initialize. The interpolation mode is not looked at, so the
// result is the same for each mode.
class Scaler final : public ImageSource<IWICBitmapScaler> {
 public:
  STDMETHODIMP Initialize(IWICBitmapSource* source, UINT width, UINT height, WICBitmapInterpolationMode) override {
    if (image_) return WINCODEC_ERR_WRONGSTATE;
    if (!source || !width || !height) return E_INVALIDARG;
    std::shared_ptr<PixelImage> in;
    HRESULT hr = SourceImage(source, in);
    if (FAILED(hr)) return hr;
    auto out = std::make_shared<PixelImage>();
    hr = ScaleImage(*in, width, height, *out);
    if (FAILED(hr)) return hr;
    image_ = std::move(out);
    return S_OK;
  }
};

// Like the converter and the scaler it does its work in Initialize, and a non-null image_ marks it
// as used.
class FlipRotator final : public ImageSource<IWICBitmapFlipRotator> {
 public:
  STDMETHODIMP Initialize(IWICBitmapSource* source, WICBitmapTransformOptions options) override {
    if (image_) return WINCODEC_ERR_WRONGSTATE;
    if (!source) return E_INVALIDARG;
    std::shared_ptr<PixelImage> in;
    HRESULT hr = SourceImage(source, in);
    if (FAILED(hr)) return hr;
    if (options == WICBitmapTransformRotate0) {
      // Nothing turns: the source's image as it is (no image of the layer changes once shared).
      image_ = std::move(in);
      return S_OK;
    }
    auto out = std::make_shared<PixelImage>();
    hr = TransformImage(*in, options, *out);
    if (FAILED(hr)) return hr;
    image_ = std::move(out);
    return S_OK;
  }
};

// Guards both ways of creating a decoder. The list has to agree with the branches in
// Decoder::Load: a format added only here would end in E_FAIL there.
bool KnownDecoderFormat(REFGUID container) {
  return container == GUID_ContainerFormatPng || container == GUID_ContainerFormatJpeg ||
         container == GUID_ContainerFormatTiff || container == GUID_ContainerFormatBmp;
}

// Keeps no state of its own; each method makes an independent object and hands its first reference
// to the caller.
class Factory final : public com::ComObject<IWICImagingFactory> {
 public:
  STDMETHODIMP CreateDecoderFromFilename(LPCWSTR name, const GUID*, DWORD access, WICDecodeOptions options,
                                         IWICBitmapDecoder** decoder) override {
    if (!name || !decoder) return E_INVALIDARG;
    *decoder = nullptr;
    // Decoding only reads, so any access bit other than GENERIC_READ is refused; 0 is accepted.
    if (access & ~GENERIC_READ) return E_INVALIDARG;
    CComPtr<IStream> stream;
    HRESULT hr = SHCreateStreamOnFileEx(name, STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr, &stream);
    // The decoder reads the stream to its end and keeps the bytes, so the file can be closed when
    // this method returns.
    return FAILED(hr) ? hr : CreateDecoderFromStream(stream, nullptr, options, decoder);
  }
  STDMETHODIMP CreateDecoderFromStream(IStream* stream, const GUID*, WICDecodeOptions,
                                       IWICBitmapDecoder** decoder) override {
    if (!stream || !decoder) return E_INVALIDARG;
    *decoder = nullptr;
    std::vector<BYTE> bytes;
    HRESULT hr = ReadWholeStream(stream, bytes);
    if (FAILED(hr)) return hr;
    // The content decides the format; a file's name or extension plays no part.
    const GUID container = SniffContainerFormat(bytes.data(), bytes.size());
    if (!KnownDecoderFormat(container)) return WINCODEC_ERR_COMPONENTNOTFOUND;
    auto* made = new Decoder(container);
    hr = made->Load(std::move(bytes));
    if (FAILED(hr)) {
      // Drops the only reference and so destroys the decoder; the caller's pointer is still null.
      made->Release();
      return hr;
    }
    *decoder = made;
    return S_OK;
  }
  STDMETHODIMP CreateDecoder(REFGUID container, const GUID*, IWICBitmapDecoder** decoder) override {
    if (!decoder) return E_INVALIDARG;
    *decoder = nullptr;
    if (!KnownDecoderFormat(container)) return WINCODEC_ERR_COMPONENTNOTFOUND;
    *decoder = new Decoder(container);
    return S_OK;
  }
  STDMETHODIMP CreateEncoder(REFGUID container, const GUID*, IWICBitmapEncoder** encoder) override {
    if (!encoder) return E_INVALIDARG;
    *encoder = nullptr;
    if (container != GUID_ContainerFormatPng) return WINCODEC_ERR_COMPONENTNOTFOUND;
    *encoder = new Encoder();
    return S_OK;
  }
  STDMETHODIMP CreatePalette(IWICPalette** palette) override { return CreatePaletteObject(palette); }
  STDMETHODIMP CreateFormatConverter(IWICFormatConverter** converter) override {
    if (!converter) return E_INVALIDARG;
    *converter = new FormatConverter();
    return S_OK;
  }
  STDMETHODIMP CreateBitmapScaler(IWICBitmapScaler** scaler) override {
    if (!scaler) return E_INVALIDARG;
    *scaler = new Scaler();
    return S_OK;
  }
  STDMETHODIMP CreateBitmapFlipRotator(IWICBitmapFlipRotator** rotator) override {
    if (!rotator) return E_INVALIDARG;
    *rotator = new FlipRotator();
    return S_OK;
  }
  STDMETHODIMP CreateColorContext(IWICColorContext** context) override { return CreateColorContextObject(context); }
  STDMETHODIMP CreateBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, WICBitmapCreateCacheOption,
                            IWICBitmap** bitmap) override {
    if (!bitmap) return E_INVALIDARG;
    *bitmap = nullptr;
    PixelImage image;
    HRESULT hr = AllocateImage(image, width, height, format);
    return FAILED(hr) ? hr : CreateBitmapObject(std::move(image), bitmap);
  }
  STDMETHODIMP CreateBitmapFromSource(IWICBitmapSource* source, WICBitmapCreateCacheOption,
                                      IWICBitmap** bitmap) override {
    if (!source || !bitmap) return E_INVALIDARG;
    *bitmap = nullptr;
    // The source's image is shared until the bitmap is first changed.
    std::shared_ptr<PixelImage> image;
    HRESULT hr = SourceImage(source, image);
    return FAILED(hr) ? hr : CreateBitmapSharing(std::move(image), bitmap);
  }
  // Copies the caller's pixels and keeps the caller's stride, so the buffer may be freed after the
  // call.
  STDMETHODIMP CreateBitmapFromMemory(UINT width, UINT height, REFWICPixelFormatGUID format, UINT stride,
                                      UINT bufferSize, BYTE* buffer, IWICBitmap** bitmap) override {
    if (!buffer || !bitmap) return E_INVALIDARG;
    *bitmap = nullptr;
    PixelImage image;
    HRESULT hr = AllocateImageForOverwrite(image, width, height, format);
    if (FAILED(hr)) return hr;
    // The freshly allocated image has tight rows, so its stride is the number of bytes that each
    // row really uses.
    const UINT rowBytes = image.stride;
    if (stride < rowBytes || static_cast<unsigned long long>(stride) * (height - 1) + rowBytes > bufferSize)
      return WINCODEC_ERR_INSUFFICIENTBUFFER;
    image.stride = stride;
    // The caller need not supply padding after the last row, so it must not be read. With rows of
    // 12 bytes, stride 16 and height 3, 44 bytes are copied into a buffer of 48 and the last 4 are
    // zeroed.
    const size_t given = static_cast<size_t>(stride) * (height - 1) + rowBytes;
    try {
      // The buffer sized for tight rows is replaced by one of stride times height.
      GivePixelBuffer(image.pixels);
      image.pixels = TakePixelBuffer(static_cast<size_t>(stride) * height);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    std::memcpy(image.pixels.data(), buffer, given);
    std::memset(image.pixels.data() + given, 0, image.pixels.size() - given);
    return CreateBitmapObject(std::move(image), bitmap);
  }
};

HRESULT CreateFactory(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* factory = new Factory();
  // On success QueryInterface adds the caller's reference, and the Release below drops the one
  // from creation. On failure that Release destroys the object.
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

HRESULT CreatePngDecoder(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Made without data; the caller has to pass a stream to Initialize, which accepts only PNG.
  auto* decoder = new Decoder(GUID_ContainerFormatPng);
  const HRESULT hr = decoder->QueryInterface(riid, ppv);
  decoder->Release();
  return hr;
}

}  // namespace

// The registrations are local statics, so they are made on the first call, and further calls only
// return true.
bool RegisterWicClasses() {
  // Every module that links this layer registers its own copy, withdrawn when it unloads.
  static const com::ScopedBuiltInClass factory(CLSID_WICImagingFactory, &CreateFactory);
  // Both factory class ids make the same object; which interfaces it answers to is settled by
  // QueryInterface.
  static const com::ScopedBuiltInClass factory2(CLSID_WICImagingFactory2, &CreateFactory);
  static const com::ScopedBuiltInClass pngDecoder(CLSID_WICPngDecoder, &CreatePngDecoder);
  static const com::ScopedBuiltInClass pngDecoder2(CLSID_WICPngDecoder2, &CreatePngDecoder);
  return true;
}

}  // namespace imaging
