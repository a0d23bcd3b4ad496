// Read and write streams of the pipeline: a read stream over bytes in memory, and a write stream
// that collects bytes and hands them over when it is closed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "xps/filterpipeline.h"

namespace xps {

// A seekable read stream over the bytes (shared, not copied).
HRESULT CreateMemoryReadStream(std::shared_ptr<const std::string> bytes, IPrintReadStream** stream);

// A write stream that collects what is written; Close hands the bytes to `onClose` once. Writes
// after Close fail with E_UNEXPECTED.
HRESULT CreateCollectingWriteStream(std::function<void(std::string&&)> onClose, IPrintWriteStream** stream);

// An object that answers IPrintReadStreamFactory with a new read stream over the bytes each time.
HRESULT CreateReadStreamFactory(std::shared_ptr<const std::string> bytes, IPrintReadStreamFactory** factory);

// Reads a whole read stream from its current position.
HRESULT ReadWholeStream(IPrintReadStream* stream, std::string& out);

}  // namespace xps
