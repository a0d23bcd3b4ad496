/*
 * Checks that the guard leaves the thread's COM state as it found it, whether it initialises COM,
 * nests, meets the other threading model or fails. Each test runs on a new thread, because COM
 * initialisation is counted per thread and could otherwise carry over between tests.
 */
#include "common/system/CoInitializeGuard.h"

#include <gtest/gtest.h>

#include <thread>

#include "com/ComBase.h"
#include "com/FakeCom.h"
#include "trace/TraceCapture.h"

namespace {

// Runs the check on a thread of its own, whose COM state starts uninitialised.
template <class Check>
void OnFreshThread(Check check) {
  // Joining at once keeps the expectations inside the running test.
  std::thread(check).join();
}

TEST(CoInitializeGuard, InitialisesForItsScopeOnly) {
  OnFreshThread([] {
    {
      CoInitializeGuard com;
      EXPECT_TRUE(com::IsThreadInitialized());
    }
    EXPECT_FALSE(com::IsThreadInitialized());
  });
}

TEST(CoInitializeGuard, NestedGuardsEachBalanceTheirOwnInitialisation) {
  OnFreshThread([] {
    {
      CoInitializeGuard outer;
      {
        CoInitializeGuard inner;  // S_FALSE: also remembered, and balanced
        EXPECT_TRUE(com::IsThreadInitialized());
      }
      // The inner guard has taken back only its own initialisation; the outer one still counts.
      EXPECT_TRUE(com::IsThreadInitialized());
    }
    EXPECT_FALSE(com::IsThreadInitialized());
  });
}

TEST(CoInitializeGuard, AcceptsAThreadInTheOtherModelWithoutUninitialisingIt) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      trace::TraceCapture capture;
      CoInitializeGuard com;
      // RPC_E_CHANGED_MODE is accepted without an error trace.
      EXPECT_FALSE(capture.HasError());
    }
    // The guard left the thread's own initialisation alone: one CoUninitialize balances it.
    EXPECT_TRUE(com::IsThreadInitialized());
    CoUninitialize();
    EXPECT_FALSE(com::IsThreadInitialized());
  });
}

TEST(CoInitializeGuard, ThrowsAnyOtherFailureAsTheBareHresult) {
  OnFreshThread([] {
    com::FakeCoInitializeFailure failing(E_OUTOFMEMORY);
    trace::TraceCapture capture;
    HRESULT thrown = S_OK;
    try {
      CoInitializeGuard com;
      ADD_FAILURE() << "no exception";
    } catch (HRESULT hr) {
      thrown = hr;
    }
    EXPECT_EQ(thrown, E_OUTOFMEMORY);
    EXPECT_TRUE(capture.HasError());
    // No destructor runs for a guard whose constructor threw.
    EXPECT_FALSE(com::IsThreadInitialized());
  });
}

}  // namespace
