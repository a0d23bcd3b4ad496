/*
 * Turns a document source or destination into something to read or write: a path or file URL
 * becomes a local path, and a COM object yields its byte stream, which the two loops drain or fill
 * in pieces of at most kStreamChunk bytes. No state is kept between calls.
 */
#include "XmlSource.h"

#include "win32/MachineRoot.h"

namespace xml {

bool ResolveDocumentPath(std::u16string_view given, std::string* path) {
  std::u16string p(given);
  if (p.size() >= 8 && p.compare(0, 8, u"file:///") == 0) {
    p = p.substr(8);
    if (!(p.size() >= 2 && p[1] == u':')) p = u"/" + p;  // file:///tmp/x names /tmp/x
  } else if (p.find(u"://") != std::u16string::npos) {
    return false;
  }
  *path = win32::MapPath(std::u16string_view(p));
  return !path->empty();
}

ISequentialStream* SequentialStreamOf(IUnknown* unknown) {
  if (!unknown) return nullptr;
  void* p = nullptr;
  if (SUCCEEDED(unknown->QueryInterface(IID_ISequentialStream, &p)) && p) return static_cast<ISequentialStream*>(p);
  // The void pointer holds an IStream here, so it must be cast to that type before it converts to
  // the base.
  if (SUCCEEDED(unknown->QueryInterface(IID_IStream, &p)) && p) return static_cast<IStream*>(p);
  return nullptr;
}

HRESULT ReadWholeStream(ISequentialStream* stream, std::string* bytes) {
  bytes->clear();
  std::string chunk(kStreamChunk, '\0');
  for (;;) {
    ULONG read = 0;
    HRESULT hr = stream->Read(chunk.data(), kStreamChunk, &read);
    if (FAILED(hr)) return hr;
    if (read > kStreamChunk) return E_UNEXPECTED;
    bytes->append(chunk.data(), read);
    if (read == 0 || hr == S_FALSE) return S_OK;
  }
}

HRESULT WriteWholeStream(ISequentialStream* stream, std::string_view bytes) {
  while (!bytes.empty()) {
    ULONG piece = bytes.size() > kStreamChunk ? kStreamChunk : static_cast<ULONG>(bytes.size());
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes.data(), piece, &written);
    if (FAILED(hr)) return hr;
    // A count of zero would loop forever, and one above piece could carry remove_prefix past the
    // end.
    if (written == 0 || written > piece) return E_FAIL;
    bytes.remove_prefix(written);
  }
  return S_OK;
}

}  // namespace xml
