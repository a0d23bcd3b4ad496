/*
 * Checks ParallelFor from the caller's side: each index runs once, empty ranges run nothing, one
 * worker means the calling thread, and exceptions come through. Where the number of workers
 * matters, a tbb::global_control sets the limit for as long as it is in scope.
 */
#include "imaging/ParallelFor.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, RunsEveryIndexOnceWithAnyWorkerCount) {
  for (std::size_t workers : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
    // Atomic counters, since several workers may write at once; a skipped index would show 0 and a
    // repeated one 2.
    std::vector<std::atomic<int>> runs(1000);
    imaging::ParallelFor(0, 1000, [&](int i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < runs.size(); ++i)
      ASSERT_EQ(runs[i].load(), 1) << "index " << i << ", workers " << workers;
  }
}

TEST(ParallelFor, EmptyAndReversedRangesRunNothing) {
  int calls = 0;
  imaging::ParallelFor(5, 5, [&](int) { ++calls; });
  imaging::ParallelFor(5, 2, [&](int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(ParallelFor, OneWorkerRunsOnTheCallingThread) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  std::mutex lock;
  std::set<std::thread::id> threads;
  imaging::ParallelFor(0, 64, [&](int) {
    // The set is locked so that a stray second worker would show up as a wrong result, not as a
    // data race.
    std::lock_guard guard(lock);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelFor, AnExceptionOfTheBodyReachesTheCaller) {
  EXPECT_THROW(imaging::ParallelFor(0, 100,
                                    [](int i) {
                                      if (i == 37) throw std::runtime_error("block 37");
                                    }),
               std::runtime_error);
}

}  // namespace
