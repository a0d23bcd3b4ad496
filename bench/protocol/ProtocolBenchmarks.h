// The benchmark families of the protocol program, registered by its main in this order.
#pragma once

namespace bench {

void RegisterStatusPollBenchmarks();
void RegisterCardSideBenchmarks();
void RegisterLongPollBenchmarks();

}  // namespace bench
