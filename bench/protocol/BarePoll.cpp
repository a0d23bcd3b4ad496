/*
 * Sends one status request through a generated proxy and keeps from the reply the supply marker
 * and the three states that the next request will expect, while the condition marker stays the
 * caller's to advance.
 */
#include "BarePoll.h"

#include "BenchPrinter.h"

namespace bench {

int BarePoll(Tovl2Proxy& proxy, BarePollState& state, int maxSeconds, std::uint32_t conditionMarker,
             TOVL2__WaitForStatus2Response& response) {
  TOVL2__WaitForStatus2Input input;
  input.includeConditions = true;
  input.includeCounters = true;
  input.includeJobQueue = true;
  input.includeSupplies = true;
  input.includeSettings = false;
  input.includeNetworkAdapters = false;
  input.includeSensors = false;
  input.includeTunnels = false;
  input.maxSeconds = maxSeconds;
  // The expectations are pointers into the caller's state, not copies, so these fields keep their
  // old values until the call has returned.
  input.expectedPowerState = &state.powerState;
  input.expectedJobQueueState = &state.jobQueueState;
  input.expectedLockState = &state.lockState;
  input.minConditionMarker = conditionMarker;
  input.minSettingMarker = 0;
  input.minSensorMarker = 0;
  input.minSupplyMarker = state.supplyMarker;
  input.matchConditionClient = kClientId;
  input.matchConditionJobId = 0;
  input.minConditionSeverity = TOVL__ConditionSeverity__Debug;
  const int error = proxy.WaitForStatus2(&input, response);
  // After a failed call the state is left alone, so the next poll repeats the same supply marker
  // and expectations.
  if (error == SOAP_OK) {
    state.supplyMarker = response.output.nextSupplyMarker;
    state.powerState = response.output.status.powerState;
    state.jobQueueState = response.output.status.jobQueueState;
    state.lockState = response.output.status.lockState;
  }
  return error;
}

}  // namespace bench
