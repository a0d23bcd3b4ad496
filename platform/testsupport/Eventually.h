// What tests that wait for another process share: a bounded wait for a condition.
#pragma once

#include "win32/Clock.h"

namespace testsupport {

// Polls (bounded, 30 s) until the condition holds.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    Sleep(10);
  }
  return condition();
}

}  // namespace testsupport
