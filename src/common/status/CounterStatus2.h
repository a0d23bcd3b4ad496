// The counter status document of version 2, rooted at "CounterStatus2": the printer state as a
// word, then the counters that the state and the input hopper type call for.
#pragma once

#include "common/status/CounterStatus.h"

class CCounterStatus2 : public CCounterStatus {
 public:
  // Record name "CounterStatus2".
  CCounterStatus2();
  CComBSTR WriteXml() override;
};
