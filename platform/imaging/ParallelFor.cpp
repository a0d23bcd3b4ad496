/*
 * Runs the body through oneTBB index by index, and skips empty or reversed ranges.
 */
#include "imaging/ParallelFor.h"

#include <tbb/parallel_for.h>

namespace imaging {

void ParallelFor(int first, int last, const std::function<void(int)>& body) {
  if (first >= last) return;
  tbb::parallel_for(first, last, 1, [&body](int index) { body(index); });
}

}  // namespace imaging
