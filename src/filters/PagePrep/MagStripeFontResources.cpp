/*
 * Works out which font parts of a page are magnetic-stripe fonts, so that text set in them can be
 * told apart by track. ExamineFontParts has to run first: it walks the page's parts, reads the
 * fonts the job's cache does not know, searches their bytes for the known face names and fills
 * FontTrackMap. TrackOfFont then answers from that map, trying the URI as written and after that
 * resolved against PageUri, which ExamineFontParts stores too.
 */
#include "MagStripeFontResources.h"

#include <algorithm>
#include <functional>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xps/XpsPackage.h"

namespace {

// Row order matters, since FontKindOfBytes returns the first match. Both names of a row must be
// set: the loop there turns each into a string_view, which a null pointer does not allow.
constexpr MagStripeFaceName kFaceNames[] = {
    {0, {u"Mag Track 1 Orvanta", u"Track 1 - Magnetic stripe"}},
    {1, {u"Mag Track 2 Orvanta", u"Track 2 - Magnetic stripe"}},
    {2, {u"Mag Track 3 Orvanta", u"Track 3 - Magnetic stripe"}},
    {3, {u"Mag Track JIS Orvanta", u"Track NTT - Magnetic stripe"}},
};

// Also the size of a stack buffer in ReadFontBytes, so raising it costs stack on the calling
// thread.
constexpr ULONG kReadChunk = 64 * 1024;

// The whole content of the part's stream; S_FALSE (nothing read) when it passes the limit.
HRESULT ReadFontBytes(IPartBase* part, std::string* bytes) {
  CComPtr<IPrintReadStream> stream;
  HRESULT hr = part->GetStream(&stream);
  if (FAILED(hr)) return hr;
  if (!stream) return E_POINTER;
  hr = stream->Seek(0, 0 /* STREAM_SEEK_SET */, nullptr);
  if (FAILED(hr)) return hr;
  std::string content;
  char buffer[kReadChunk];
  while (true) {
    ULONG read = 0;
    BOOL end = FALSE;
    hr = stream->ReadBytes(buffer, kReadChunk, &read, &end);
    if (FAILED(hr)) return hr;
    // A count above the buffer's size would make the append read past its end.
    if (read > kReadChunk) return E_FAIL;
    content.append(buffer, read);
    // Tested after each chunk, so at most one chunk beyond the limit is held; a font of exactly
    // kMaxFontBytes still passes.
    if (content.size() > MagStripeFontResources::kMaxFontBytes) return S_FALSE;
    // A read of zero bytes ends the loop as well, or a stream that does not raise its end flag
    // would keep it turning.
    if (end || read == 0) break;
  }
  *bytes = std::move(content);
  return S_OK;
}

}  // namespace

const MagStripeFaceName* MagStripeFaceNames(std::size_t* rows) {
  if (rows) *rows = std::size(kFaceNames);
  return kFaceNames;
}

bool ContainsFaceName(std::u16string_view name, std::string_view bytes) {
  // An empty pattern matches at the start of any non-empty font, so it is refused here.
  if (name.empty()) return false;
  // A TrueType name table holds its Windows names big-endian; the names are looked for in either
  // byte order.
  std::string little, big;
  // For example, 'M' (0x004D) adds 4D 00 to the little-endian pattern and 00 4D to the big-endian
  // one.
  for (const char16_t c : name) {
    little += static_cast<char>(c & 0xFF);
    little += static_cast<char>(c >> 8);
    big += static_cast<char>(c >> 8);
    big += static_cast<char>(c & 0xFF);
  }
  // A searcher that skips ahead: a plain find stops at every zero byte, which the big-endian name
  // begins with and a font is full of.
  const auto found = [bytes](const std::string& pattern) {
    return std::search(bytes.begin(), bytes.end(),
                       std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end())) != bytes.end();
  };
  return found(little) || found(big);
}

LONG FontKindOfBytes(std::string_view bytes) {
  for (const MagStripeFaceName& row : kFaceNames)
    for (const char16_t* name : row.names)
      if (ContainsFaceName(name, bytes)) return row.kind;
  return -1;
}

void MagStripeFontResources::AddFont(const std::u16string& partName, std::string_view bytes) {
  const LONG kind = FontKindOfBytes(bytes);
  if (kind >= 0) FontTrackMap[partName] = kind;
}

HRESULT MagStripeFontResources::ExamineFontParts(IFixedPage* page, FontKindCache* cache) {
  // Cleared before the first check, so a failed call leaves no entries of an earlier page behind.
  FontTrackMap.clear();
  if (!page) return E_POINTER;
  CComBSTR uri;
  if (SUCCEEDED(page->GetUri(&uri)) && uri) PageUri.assign(uri, uri.Length());
  CComPtr<IXpsPartIterator> parts;
  HRESULT hr = page->GetXpsPartIterator(&parts);
  if (FAILED(hr)) return hr;
  if (!parts) return E_POINTER;
  for (parts->Reset(); !parts->IsDone(); parts->Next()) {
    CComBSTR name;
    CComPtr<IUnknown> part;
    hr = parts->Current(&name, &part);
    if (FAILED(hr)) return hr;
    if (!part) continue;
    CComPtr<IPartFont> font;
    hr = part->QueryInterface(IID_IPartFont, reinterpret_cast<void**>(&font));
    // Parts that are not fonts end up here; another failure of the query fails the page.
    if (hr == E_NOINTERFACE) continue;
    if (FAILED(hr)) return hr;
    const std::u16string partName = name ? std::u16string(name, name.Length()) : std::u16string();
    if (cache) {
      const auto known = cache->find(partName);
      if (known != cache->end()) {
        if (known->second >= 0) FontTrackMap[partName] = known->second;
        continue;
      }
    }
    std::string bytes;
    hr = ReadFontBytes(font, &bytes);
    if (FAILED(hr)) {
      TRACE_ERROR(u"the font part %s cannot be read: 0x%08X", partName.c_str(), static_cast<unsigned>(hr));
      return hr;
    }
    // S_FALSE passes the FAILED test above and needs its own branch. The -1 entered in the cache
    // spares later pages from reading the large part again.
    if (hr == S_FALSE) {
      TRACE_WARNING(u"the font part %s is larger than %u bytes and is not examined", partName.c_str(),
                    static_cast<unsigned>(kMaxFontBytes));
      if (cache) (*cache)[partName] = -1;
      continue;
    }
    const LONG kind = FontKindOfBytes(bytes);
    if (kind >= 0) FontTrackMap[partName] = kind;
    if (cache) (*cache)[partName] = kind;
  }
  return S_OK;
}

LONG MagStripeFontResources::TrackOfFont(const std::u16string& fontUri, LONG* kind) const {
  auto it = FontTrackMap.find(fontUri);
  // The map's keys are part names as the iterator gives them, while markup may hold a relative
  // reference, hence the second lookup.
  if (it == FontTrackMap.end() && !fontUri.empty()) {
    const std::string resolved = xps::ResolvePartName(win32::Utf16ToUtf8(PageUri), win32::Utf16ToUtf8(fontUri));
    it = FontTrackMap.find(win32::Utf8ToUtf16(resolved));
  }
  if (it == FontTrackMap.end()) {
    TRACE_VERBOSE(u"the font %s is no magnetic-stripe font", fontUri.c_str());
    return 0;
  }
  // Written on a match alone. Kind 0 gives track 1 and kind 3 gives 4, which leaves 0 free to mean
  // no track.
  if (kind) *kind = it->second;
  return it->second + 1;
}
