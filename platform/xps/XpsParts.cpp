/*
 * Implements the COM objects through which filters see the parts of a package. Parts share a base
 * that keeps name, content type, compression and content behind one lock; the content is a handle
 * that is replaced as a whole, so readers copy the handle under the lock and read the bytes
 * outside it. Pages add a ticket and a list of related parts under a second lock, and write
 * streams pass their collected bytes back to the part that made them. The factory functions at the
 * end hand out these objects, and the font objects call the restriction parser, which works on
 * plain bytes.
 */
#include "xps/XpsParts.h"

#include <new>

#include "com/ComObject.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xps/PrintStreams.h"

namespace xps {

// Only the package is held by reference count. The part pointer is kept raw, so it has to stay
// valid for as long as this content is used.
std::shared_ptr<PartContent> PartContent::FromPackage(std::shared_ptr<const XpsPackage> package,
                                                      const PackagePart* part) {
  auto content = std::make_shared<PartContent>();
  content->package_ = std::move(package);
  content->part_ = part;
  return content;
}

std::shared_ptr<PartContent> PartContent::FromBytes(std::string bytes) {
  auto content = std::make_shared<PartContent>();
  content->bytes_ = std::make_shared<const std::string>(std::move(bytes));
  return content;
}

HRESULT PartContent::Read(std::shared_ptr<const std::string>& bytes) const {
  // Bytes in memory are handed out by sharing the pointer, so repeated reads copy nothing.
  if (bytes_) {
    bytes = bytes_;
    return S_OK;
  }
  // Content with no source reads as an empty string and succeeds, so a new part can be streamed
  // before anything is written to it.
  if (!package_ || !part_) {
    bytes = std::make_shared<const std::string>();
    return S_OK;
  }
  std::string message;
  const HRESULT hr = package_->ReadSharedPart(*part_, bytes, message);
  if (FAILED(hr)) TRACE_ERROR("%s (0x%08X)", message.c_str(), static_cast<unsigned>(hr));
  return hr;
}

namespace {

// The length is passed explicitly, so embedded null characters survive. The caller owns the result
// and frees it with SysFreeString; a null result means the allocation failed, since even empty
// text gives a real BSTR.
HRESULT CopyText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The lock guards the fields after it. Once the PartObject constructor has run, content is never
// null.
struct PartState {
  std::mutex lock;
  std::u16string uri;
  std::string contentType;
  std::shared_ptr<PartContent> content;
  EXpsCompressionOptions compression = Compression_Normal;
};

// IPartBase over a shared state, for any interface I derived from IPartBase.
template <class I, class... Also>
class PartObject : public com::ComObject<I, Also...> {
 public:
  PartObject(std::u16string uri, std::string contentType, std::shared_ptr<PartContent> content) {
    state_.uri = std::move(uri);
    state_.contentType = std::move(contentType);
    // Null content is replaced by empty content, which lets GetStream call Read without a check.
    state_.content = content ? std::move(content) : PartContent::FromBytes({});
  }

  STDMETHODIMP GetUri(BSTR* uri) override {
    std::lock_guard<std::mutex> lock(state_.lock);
    return CopyText(state_.uri, uri);
  }
  STDMETHODIMP GetStream(IPrintReadStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    std::shared_ptr<PartContent> content;
    {
      std::lock_guard<std::mutex> lock(state_.lock);
      // Only the handle is copied under the lock, so a slow package read doesn't block other
      // calls. If SetContent runs meanwhile, this stream still delivers the earlier bytes.
      content = state_.content;
    }
    std::shared_ptr<const std::string> bytes;
    const HRESULT hr = content->Read(bytes);
    if (FAILED(hr)) return hr;
    return CreateMemoryReadStream(std::move(bytes), stream);
  }
  STDMETHODIMP GetPartCompression(EXpsCompressionOptions* compression) override {
    if (!compression) return E_POINTER;
    std::lock_guard<std::mutex> lock(state_.lock);
    *compression = state_.compression;
    return S_OK;
  }
  STDMETHODIMP SetPartCompression(EXpsCompressionOptions compression) override {
    std::lock_guard<std::mutex> lock(state_.lock);
    state_.compression = compression;
    return S_OK;
  }

 protected:
  // Swaps in a new PartContent and leaves the old one unchanged, so streams and readers that
  // already hold the old one are not disturbed.
  void SetContent(std::string bytes) {
    auto content = PartContent::FromBytes(std::move(bytes));
    std::lock_guard<std::mutex> lock(state_.lock);
    state_.content = std::move(content);
  }
  // Returned by value, because a reference would be used after the lock is released.
  std::string ContentType() {
    std::lock_guard<std::mutex> lock(state_.lock);
    return state_.contentType;
  }
  void SetContentType(std::string type) {
    std::lock_guard<std::mutex> lock(state_.lock);
    state_.contentType = std::move(type);
  }
  std::u16string Uri() {
    std::lock_guard<std::mutex> lock(state_.lock);
    return state_.uri;
  }

  PartState state_;
};

// A font whose default option follows from its content type, with a remembered embedding
// restriction. The restriction depends on both the content and the effective option, so both form
// the cache key.
class FontPart final : public PartObject<IPartFont2, IPartFont, IPartBase> {
 public:
  using PartObject::PartObject;

  STDMETHODIMP GetFontProperties(BSTR* contentType, EXpsFontOptions* options) override {
    if (!contentType || !options) return E_POINTER;
    const std::string type = ContentType();
    *options = KindOfContentType(type) == PartKind::Font && type.find("obfuscated") != std::string::npos
                   ? Font_Obfusticate
                   : Font_Normal;
    // An explicit option wins over the one derived from the content type. The separate flag is
    // needed because Font_Normal is itself a valid explicit choice.
    if (optionsSet_) *options = options_;
    return CopyText(win32::Utf8ToUtf16(type), contentType);
  }
  STDMETHODIMP SetFontContent(BSTR contentType) override {
    if (!contentType) return E_INVALIDARG;
    // The argument is a content type: this changes the type string and leaves the font's bytes
    // alone. It can change the option reported by GetFontProperties, unless one was set
    // explicitly.
    SetContentType(win32::Utf16ToUtf8(contentType));
    return S_OK;
  }
  STDMETHODIMP SetFontOptions(EXpsFontOptions options) override {
    options_ = options;
    optionsSet_ = true;
    return S_OK;
  }
  // The restriction is read from the font's bytes once for each content and options: a font
  // part is shared by every page of a job that uses it, and each page's renderer asks again.
  STDMETHODIMP GetFontRestriction(EXpsFontRestriction* restriction) override {
    if (!restriction) return E_POINTER;
    BSTR type = nullptr;
    EXpsFontOptions options = Font_Normal;
    // Called for the effective option only. The type string is a by-product and is freed at once,
    // which is harmless on failure because SysFreeString accepts null.
    HRESULT hr = GetFontProperties(&type, &options);
    SysFreeString(type);
    if (FAILED(hr)) return hr;
    std::shared_ptr<PartContent> content;
    {
      std::lock_guard<std::mutex> lock(state_.lock);
      content = state_.content;
    }
    {
      std::lock_guard<std::mutex> lock(restrictionLock_);
      // Contents are compared by pointer, not by bytes. The cache holds a reference to its
      // content, so that address can't be reused by another one while it is remembered.
      if (restrictionContent_ == content && restrictionOptions_ == options) {
        *restriction = restriction_;
        return S_OK;
      }
    }
    std::shared_ptr<const std::string> bytes;
    // Reading and parsing run without the cache lock, so two threads that miss together both do
    // the work and the later one stores its result. Failures are not remembered; the next call
    // tries again.
    if (FAILED(hr = content->Read(bytes))) return hr;
    EXpsFontRestriction found = Xps_Restricted_Font_Installable;
    if (FAILED(hr = FontRestrictionOf(*bytes, options == Font_Obfusticate, Uri(), found))) return hr;
    std::lock_guard<std::mutex> lock(restrictionLock_);
    restrictionContent_ = std::move(content);
    restrictionOptions_ = options;
    restriction_ = found;
    *restriction = found;
    return S_OK;
  }

 private:
  EXpsFontOptions options_ = Font_Normal;
  bool optionsSet_ = false;
  // The restriction last read, and the content and options it was read for.
  std::mutex restrictionLock_;
  // Null until the first success, and a part's content is never null, so the first call can't
  // match by accident.
  std::shared_ptr<PartContent> restrictionContent_;
  EXpsFontOptions restrictionOptions_ = Font_Normal;
  EXpsFontRestriction restriction_ = Xps_Restricted_Font_Installable;
};

class ImagePart final : public PartObject<IPartImage, IPartBase> {
 public:
  using PartObject::PartObject;
  STDMETHODIMP GetImageProperties(BSTR* contentType) override {
    return CopyText(win32::Utf8ToUtf16(ContentType()), contentType);
  }
  STDMETHODIMP SetImageContent(BSTR contentType) override {
    if (!contentType) return E_INVALIDARG;
    SetContentType(win32::Utf16ToUtf8(contentType));
    return S_OK;
  }
  // Makes the protected SetContent reachable for the stream callback in CreateEmptyPartWithStream.
  void SetBytes(std::string bytes) { SetContent(std::move(bytes)); }
};

// This class and the three after it add no behaviour to PartObject; they differ in the interfaces
// they are built on.
class GenericPart final : public PartObject<IPartBase> {
 public:
  using PartObject::PartObject;
};
class TicketPart final : public PartObject<IPartPrintTicket, IPartBase> {
 public:
  using PartObject::PartObject;
};
class ProfilePart final : public PartObject<IPartColorProfile, IPartBase> {
 public:
  using PartObject::PartObject;
};
class DictionaryPart final : public PartObject<IPartResourceDictionary, IPartBase> {
 public:
  using PartObject::PartObject;
};

class PartIterator final : public com::ComObject<IXpsPartIterator> {
 public:
  // Takes its own copy of the list with a reference to each part, so later changes to the page
  // neither move the position nor free a part still to be visited.
  explicit PartIterator(std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> parts) : parts_(std::move(parts)) {}
  STDMETHODIMP_(void) Reset() override { index_ = 0; }
  STDMETHODIMP Current(BSTR* uri, IUnknown** part) override {
    if (!uri || !part) return E_POINTER;
    *uri = nullptr;
    *part = nullptr;
    // At the end, or on an empty list, Current fails with both outputs null; callers check IsDone
    // first.
    if (index_ >= parts_.size()) return E_UNEXPECTED;
    HRESULT hr = CopyText(parts_[index_].first, uri);
    if (FAILED(hr)) return hr;
    return parts_[index_].second.CopyTo(part);
  }
  STDMETHODIMP_(BOOL) IsDone() override { return index_ >= parts_.size(); }
  STDMETHODIMP_(void) Next() override {
    // Stops at the end, so extra calls can't push the index past the list size.
    if (index_ < parts_.size()) ++index_;
  }

 private:
  std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> parts_;
  std::size_t index_ = 0;
};

// Names count as equal when their PartNameKey values match, so the comparison follows the
// package's own naming rule instead of the raw characters.
bool SameName(const std::u16string& a, const std::u16string& b) {
  return PartNameKey(win32::Utf16ToUtf8(a)) == PartNameKey(win32::Utf16ToUtf8(b));
}

// The page lock guards the ticket and the related parts, while the base's lock guards name and
// content. No method here holds both at once.
class PagePart final : public PartObject<IFixedPage, IPartBase> {
 public:
  PagePart(std::u16string uri, std::shared_ptr<PartContent> content, IPartPrintTicket* ticket,
           std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> related)
      : PartObject(std::move(uri), kContentTypePage, std::move(content)),
        ticket_(ticket),
        related_(std::move(related)) {}

  STDMETHODIMP GetPrintTicket(IPartPrintTicket** ticket) override {
    if (!ticket) return E_POINTER;
    std::lock_guard<std::mutex> lock(pageLock_);
    *ticket = nullptr;
    // A page without a ticket fails with 0x80070490, the HRESULT form of ERROR_NOT_FOUND (1168),
    // so success means a ticket was returned.
    if (!ticket_) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return ticket_.CopyTo(ticket);
  }
  STDMETHODIMP SetPrintTicket(IPartPrintTicket* ticket) override {
    std::lock_guard<std::mutex> lock(pageLock_);
    // Null is accepted and leaves the page without a ticket.
    ticket_ = ticket;
    return S_OK;
  }
  STDMETHODIMP GetPagePart(const WCHAR* uri, IUnknown** part) override {
    if (!uri || !part) return E_POINTER;
    *part = nullptr;
    std::lock_guard<std::mutex> lock(pageLock_);
    for (auto& [name, object] : related_)
      if (SameName(name, uri)) return object.CopyTo(part);
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  STDMETHODIMP GetWriteStream(IPrintWriteStream** stream) override {
    // The page object holds itself alive until the stream is closed or dropped.
    CComPtr<IFixedPage> self(this);
    // The cast back to PagePart is valid because the captured pointer was made from this object.
    // Until the callback runs, GetStream keeps returning the earlier content.
    return CreateCollectingWriteStream(
        [self](std::string&& bytes) { static_cast<PagePart*>(self.p)->SetContent(std::move(bytes)); }, stream);
  }
  STDMETHODIMP SetPagePart(IUnknown* part) override {
    if (!part) return E_POINTER;
    CComPtr<IPartBase> base;
    // Every related part answers its own interface; each of them derives from IPartBase.
    CComPtr<IUnknown> object(part);
    std::u16string uri;
    // The part is filed under the name it reports itself, and one without a name is refused. This
    // runs before the lock is taken, so the part's own QueryInterface and GetUri are not called
    // while the page is locked.
    if (!UriOf(part, uri)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(pageLock_);
    for (auto& entry : related_) {
      if (SameName(entry.first, uri)) {
        // Replaced in place, so the part keeps its position in the iteration order; a part with a
        // new name goes to the end.
        entry.second = object;
        return S_OK;
      }
    }
    related_.emplace_back(uri, object);
    return S_OK;
  }
  STDMETHODIMP DeleteResource(const WCHAR* uri) override {
    if (!uri) return E_POINTER;
    std::lock_guard<std::mutex> lock(pageLock_);
    for (auto it = related_.begin(); it != related_.end(); ++it) {
      if (SameName(it->first, uri)) {
        // Erasing invalidates the iterator, so the loop has to be left here.
        related_.erase(it);
        return S_OK;
      }
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  STDMETHODIMP GetXpsPartIterator(IXpsPartIterator** iterator) override {
    if (!iterator) return E_POINTER;
    // Held while the iterator copies the list, so the snapshot can't catch a half-made change.
    std::lock_guard<std::mutex> lock(pageLock_);
    *iterator = new (std::nothrow) PartIterator(related_);
    return *iterator ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Finds a part's name through the first listed interface it answers. False means that no
  // interface matched, GetUri failed or the name is empty.
  static bool UriOf(IUnknown* part, std::u16string& uri) {
    const IID kinds[] = {IID_IPartFont, IID_IPartImage, IID_IPartColorProfile, IID_IPartResourceDictionary,
                         IID_IPartBase};
    for (const IID& iid : kinds) {
      void* object = nullptr;
      if (SUCCEEDED(part->QueryInterface(iid, &object)) && object) {
        // The pointer may be to a derived interface. Reading it as IPartBase works because single
        // inheritance of COM interfaces puts the base's methods first in the vtable.
        auto* base = static_cast<IPartBase*>(object);
        BSTR text = nullptr;
        const HRESULT hr = base->GetUri(&text);
        // Released before the result is checked, so the failure path doesn't leak the reference.
        base->Release();
        if (FAILED(hr)) return false;
        // A null BSTR stands for an empty string in COM and is treated as one here.
        uri.assign(text ? text : u"", text ? SysStringLen(text) : 0);
        SysFreeString(text);
        return !uri.empty();
      }
    }
    return false;
  }

  std::mutex pageLock_;
  CComPtr<IPartPrintTicket> ticket_;
  std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> related_;
};

// The fixed document sequence, the fixed documents and the document itself: a name and a ticket.
template <class I>
class TicketHolder final : public com::ComObject<I> {
 public:
  TicketHolder(std::u16string uri, IPartPrintTicket* ticket) : uri_(std::move(uri)), ticket_(ticket) {}
  // Needs no lock: the name is set in the constructor and never changed, unlike the ticket.
  STDMETHODIMP GetUri(BSTR* uri) override { return CopyText(uri_, uri); }
  STDMETHODIMP GetPrintTicket(IPartPrintTicket** ticket) override {
    if (!ticket) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    *ticket = nullptr;
    if (!ticket_) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return ticket_.CopyTo(ticket);
  }
  STDMETHODIMP SetPrintTicket(IPartPrintTicket* ticket) override {
    std::lock_guard<std::mutex> lock(lock_);
    ticket_ = ticket;
    return S_OK;
  }

 private:
  std::u16string uri_;
  std::mutex lock_;
  CComPtr<IPartPrintTicket> ticket_;
};

// Reads a big-endian value; the caller has to make sure both bytes exist. The unsigned casts stop
// bytes above 0x7F from being sign-extended: 01 80 gives 0x0180, or 384.
std::uint16_t Be16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}
std::uint32_t Be32(const std::string& b, std::size_t at) {
  return (static_cast<std::uint32_t>(Be16(b, at)) << 16) | Be16(b, at + 2);
}

}  // namespace

HRESULT FontRestrictionOf(const std::string& fontBytes, bool obfuscated, std::u16string_view partName,
                          EXpsFontRestriction& restriction) {
  // Restoring the font overwrites its first bytes, so it is done on a copy and the shared content
  // stays as stored.
  std::string font = fontBytes;
  if (obfuscated) {
    // The key is the GUID that names the part ("{...}.odttf" or its bare form): its 16 bytes in
    // memory order (the first three fields little-endian), taken from the last to the first; the
    // first 32 bytes of the font are XORed with it twice over.
    std::u16string_view name = partName.substr(partName.rfind(u'/') + 1);
    name = name.substr(0, name.find(u'.'));
    std::string hex;
    for (char16_t c : name) {
      if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))
        hex.push_back(static_cast<char>(c));
      else if (c != u'-' && c != u'{' && c != u'}')
        return E_INVALIDARG;
    }
    // 32 hex digits make the 16 key bytes. The size check also keeps the XOR loop inside the font.
    if (hex.size() != 32 || font.size() < 32) return E_INVALIDARG;
    unsigned char key[16];
    // Each entry is the digit pair, counted from the left, that supplies that key byte. For
    // {00112233-4455-6677-8899-AABBCCDDEEFF}, key[0] is pair 15 (FF), key[8] is pair 6 (66) and
    // key[12] is pair 0 (00).
    static const int kPairOfKeyByte[16] = {15, 14, 13, 12, 11, 10, 9, 8, 6, 7, 4, 5, 0, 1, 2, 3};
    for (int i = 0; i < 16; ++i)
      key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * kPairOfKeyByte[i], 2), nullptr, 16));
    for (int i = 0; i < 32; ++i) font[i] = static_cast<char>(font[i] ^ key[i % 16]);
  }
  restriction = Xps_Restricted_Font_Installable;
  // An OpenType file starts with a 12-byte header that holds the table count at offset 4; the
  // 16-byte table records follow it.
  if (font.size() < 12) return E_INVALIDARG;
  const std::uint16_t tables = Be16(font, 4);
  // Checks the whole directory once, so the loop can read records freely. A font with 9 tables
  // needs at least 12 + 144 = 156 bytes.
  if (font.size() < 12 + std::size_t{tables} * 16) return E_INVALIDARG;
  for (std::uint16_t t = 0; t < tables; ++t) {
    const std::size_t record = 12 + std::size_t{t} * 16;
    if (font.compare(record, 4, "OS/2") != 0) continue;
    // Within a record the table's offset comes after the 4-byte tag and the 4-byte checksum.
    const std::uint32_t offset = Be32(font, record + 8);
    // The value read below occupies bytes 8 and 9 of the table, hence the 10. Adding in 64 bits
    // keeps an offset near the 32-bit limit from wrapping past the check.
    if (std::uint64_t{offset} + 10 > font.size()) return E_INVALIDARG;
    // The mask drops the other flags: a stored 0x0104 becomes 0x0004. Zero remains when none of
    // the three bits is set.
    restriction = static_cast<EXpsFontRestriction>(Be16(font, offset + 8) & 0x000E);
    return S_OK;
  }
  return S_OK;
}

// Returns null when allocation fails, so callers have to check. Each cast selects the interface
// whose IUnknown is handed out.
IUnknown* CreatePart(PartKind kind, std::u16string uri, std::string contentType, std::shared_ptr<PartContent> content) {
  switch (kind) {
    case PartKind::Font:
      return static_cast<IPartFont2*>(new (std::nothrow)
                                          FontPart(std::move(uri), std::move(contentType), std::move(content)));
    case PartKind::Image:
      return static_cast<IPartImage*>(new (std::nothrow)
                                          ImagePart(std::move(uri), std::move(contentType), std::move(content)));
    case PartKind::ColorProfile:
      return static_cast<IPartColorProfile*>(
          new (std::nothrow) ProfilePart(std::move(uri), std::move(contentType), std::move(content)));
    case PartKind::ResourceDictionary:
      return static_cast<IPartResourceDictionary*>(
          new (std::nothrow) DictionaryPart(std::move(uri), std::move(contentType), std::move(content)));
    case PartKind::PrintTicket:
      return static_cast<IPartPrintTicket*>(new (std::nothrow)
                                                TicketPart(std::move(uri), std::move(contentType), std::move(content)));
    // The content type argument is not used for pages, since PagePart sets its own. The page
    // starts without a ticket or related parts.
    case PartKind::Page: return CreateFixedPage(std::move(uri), std::move(content), nullptr, {});
    default:
      return static_cast<IPartBase*>(new (std::nothrow)
                                         GenericPart(std::move(uri), std::move(contentType), std::move(content)));
  }
}

// Both outputs are cleared first, and the part is handed over only once its stream exists, so a
// failure never leaves the caller holding a part.
HRESULT CreateEmptyPartWithStream(PartKind kind, std::u16string uri, std::string contentType, IUnknown** part,
                                  IPrintWriteStream** stream) {
  if (!part || !stream) return E_POINTER;
  *part = nullptr;
  *stream = nullptr;
  if (kind == PartKind::Page) {
    CComPtr<IFixedPage> page;
    // Attach takes over the reference that creation gave, without adding one; Detach later passes
    // that same reference to the caller.
    page.Attach(CreateFixedPage(std::move(uri), nullptr, nullptr, {}));
    if (!page) return E_OUTOFMEMORY;
    const HRESULT hr = page->GetWriteStream(stream);
    if (FAILED(hr)) return hr;
    *part = page.Detach();
    return S_OK;
  }
  // Kinds other than Page and Image have no write path here and are refused.
  if (kind != PartKind::Image) return E_NOINTERFACE;
  auto* image = new (std::nothrow) ImagePart(std::move(uri), std::move(contentType), nullptr);
  if (!image) return E_OUTOFMEMORY;
  CComPtr<IPartImage> keep;
  keep.Attach(image);
  // The lambda captures its own counted copy of the pointer, so the image outlives the caller's
  // release while the stream still needs it. Detach below empties only the local pointer.
  const HRESULT hr = CreateCollectingWriteStream(
      [keep](std::string&& bytes) { static_cast<ImagePart*>(keep.p)->SetBytes(std::move(bytes)); }, stream);
  if (FAILED(hr)) return hr;
  *part = keep.Detach();
  return S_OK;
}

// Returns null when out of memory. A null ticket or null content is allowed: the page then reports
// no ticket, or streams as empty.
IFixedPage* CreateFixedPage(std::u16string uri, std::shared_ptr<PartContent> content, IPartPrintTicket* ticket,
                            std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> related) {
  return new (std::nothrow) PagePart(std::move(uri), std::move(content), ticket, std::move(related));
}

// Like the two factories after it, returns null when allocation fails and accepts a null ticket,
// which can be set later.
IXpsDocument* CreateXpsDocumentPart(std::u16string uri, IPartPrintTicket* ticket) {
  return new (std::nothrow) TicketHolder<IXpsDocument>(std::move(uri), ticket);
}
IFixedDocumentSequence* CreateSequencePart(std::u16string uri, IPartPrintTicket* ticket) {
  return new (std::nothrow) TicketHolder<IFixedDocumentSequence>(std::move(uri), ticket);
}
IFixedDocument* CreateDocumentPart(std::u16string uri, IPartPrintTicket* ticket) {
  return new (std::nothrow) TicketHolder<IFixedDocument>(std::move(uri), ticket);
}

}  // namespace xps
