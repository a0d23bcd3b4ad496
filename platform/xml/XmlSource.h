// Where documents come from and go to: paths (Windows paths under the machine root, file: URLs,
// local paths; network URLs are refused, as this layer never fetches) and COM byte streams.
#pragma once

#include <string>
#include <string_view>

#include "com/Stream.h"

namespace xml {

// The local file a document path names; false for a network URL.
bool ResolveDocumentPath(std::u16string_view given, std::string* path);

// The sequential stream behind an object given as a VT_UNKNOWN source (ISequentialStream or
// IStream), with a reference the caller releases; null when the object is neither.
ISequentialStream* SequentialStreamOf(IUnknown* unknown);

// Reads a stream to its end (the stream's failing HRESULT, if any, is returned).
HRESULT ReadWholeStream(ISequentialStream* stream, std::string* bytes);
// Writes all the bytes (E_FAIL when the stream stops taking them).
HRESULT WriteWholeStream(ISequentialStream* stream, std::string_view bytes);

inline constexpr ULONG kStreamChunk = 64 * 1024;

}  // namespace xml
