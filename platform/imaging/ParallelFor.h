// The parallel-for facility over work items (the colour trap's row blocks): the body runs once for
// every index of [first, last), step 1, on the worker threads of oneTBB with its default
// partitioning, and the call returns when every index has run. The calling thread takes part.
// An exception thrown by the body stops the items not yet started and is thrown on from the call
// (the first one, when several threads throw). How many workers run is oneTBB's choice, which a
// tbb::global_control of the process limits.
#pragma once

#include <functional>

namespace imaging {

void ParallelFor(int first, int last, const std::function<void(int)>& body);

}  // namespace imaging
