// One WaitForStatus2 request of a bare generated proxy, with the request state a plain gSOAP
// client keeps between polls (the supply marker and the last reply's states as expectations).
#pragma once

#include <cstdint>

#include "tovlTovl2Proxy.h"

namespace bench {

struct BarePollState {
  std::uint32_t supplyMarker = 0;
  TOVL2__PowerState powerState = TOVL2__On;
  TOVL2__JobQueueState jobQueueState = TOVL2__Online;
  TOVL2__LockState lockState = TOVL2__Locked;
};

// Asks for conditions from conditionMarker, counters, the job queue and the supplies, waiting up
// to maxSeconds; what the reply holds stays in the proxy's context until the caller frees it.
// Returns gSOAP's error number.
int BarePoll(Tovl2Proxy& proxy, BarePollState& state, int maxSeconds, std::uint32_t conditionMarker,
             TOVL2__WaitForStatus2Response& response);

}  // namespace bench
