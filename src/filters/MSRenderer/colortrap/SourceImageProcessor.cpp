/*
 * Splits the source height into row blocks at construction and, once Lock has run, passes one
 * block's rows to the source lock per call.
 */
#include "filters/MSRenderer/colortrap/SourceImageProcessor.h"

#include <algorithm>
#include <stdexcept>

SourceImageProcessor::SourceImageProcessor(const std::shared_ptr<IImageLockFactory>& factory, int rowBlockSize_)
    : rowBlockSize(std::max(1, rowBlockSize_)), source(factory->CreateSourceLock()) {
  width = static_cast<int>(source->GetWidth());
  height = static_cast<int>(source->GetHeight());
  // Rounds up so that a short last block counts: 1050 rows at 500 give 3.
  rowBlockCount = (height + rowBlockSize - 1) / rowBlockSize;
}

void SourceImageProcessor::Lock() {
  source->LockBits();
  locked = true;
}

void SourceImageProcessor::ProcessRowBlock(int index) {
  if (!locked) throw std::runtime_error("Source image is not locked.");
  if (index < 0) return;
  // Widened so the product cannot overflow; an index past the last block gives an empty range.
  const long long first = static_cast<long long>(index) * rowBlockSize;
  const long long end = std::min<long long>(height, first + rowBlockSize);
  for (long long row = first; row < end; ++row) source->ProcessRow(static_cast<int>(row));
}
