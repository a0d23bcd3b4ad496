// Test double of process creation for other layers' and the product's tests: CreateProcessW
// calls of the test's own process refused (ERROR_ACCESS_DENIED), as for a program the caller's
// account may not run; CreateProcessAsUserW is not affected.
#pragma once

namespace sys {

// The next `count` CreateProcessW calls of this process fail.
void RefuseCreateProcess(unsigned count);

}  // namespace sys
