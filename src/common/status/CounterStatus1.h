// The counter status document of version 1: the first nine counters (picked, completed, rejected
// and lost cards, current and total, and the printer state code), rooted at the record name.
#pragma once

#include "common/status/CounterStatus.h"

class CCounterStatus1 : public CCounterStatus {
 public:
  CCounterStatus1() = default;
  CComBSTR WriteXml() override;
};
