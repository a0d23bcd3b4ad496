// Instructions per exchange, counted by callgrind: the program runs itself under valgrind in a
// short mode that makes a fixed number of one client's exchanges, with collection switched on
// only inside each exchange (the machine has no hardware counters to read in-process). The
// emulator it starts is not traced, so the count is the client's alone, in user space.
#pragma once

#include <string>

namespace bench {

// The option that selects the short mode: --count-instructions=<benchmark name>:<exchanges>.
inline constexpr const char* kCountOption = "--count-instructions=";

// The short mode: `what` is "<benchmark name>:<exchanges>" ("StatusPoll/Library:200"). Returns
// the program's exit status; prints why to standard error when it cannot run.
int RunCountedExchanges(const std::string& what);

// Runs this program under callgrind in the short mode for `benchmark` (StatusPoll/... or
// CardSide/...) and gives its instructions per exchange (per poll, or per card side). False with
// the reason in `why` when it could not be counted (no valgrind, the run failed).
bool CountInstructions(const std::string& benchmark, int exchanges, double& perExchange, std::string& why);

}  // namespace bench
