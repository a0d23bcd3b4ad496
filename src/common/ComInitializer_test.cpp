/*
 * Checks, each time on a new thread, what the scope records and leaves behind after a successful,
 * a conflicting and a failing initialisation.
 */
#include "common/ComInitializer.h"

#include <gtest/gtest.h>

#include <thread>

#include "com/ComBase.h"
#include "com/FakeCom.h"

namespace {

// Each case on a thread of its own, whose COM state starts uninitialised.
TEST(ComInitializer, RecordsTheOutcomeAndBalancesOnlyItsOwnInitialisation) {
  std::thread([] {
    {
      ComInitializer com;
      EXPECT_TRUE(com.IsInitialized());
      EXPECT_TRUE(com.IsUsable());
      EXPECT_TRUE(com::IsThreadInitialized());
    }
    EXPECT_FALSE(com::IsThreadInitialized());
  }).join();

  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      ComInitializer com;
      EXPECT_FALSE(com.IsInitialized());
      EXPECT_TRUE(com.IsUsable()) << "another apartment model is usable";
    }
    // The thread's own initialisation must survive the scope; an unearned CoUninitialize in the
    // destructor would have ended it.
    EXPECT_TRUE(com::IsThreadInitialized());
    CoUninitialize();
  }).join();

  std::thread([] {
    // Declared first, so the failure is in force when the constructor runs.
    com::FakeCoInitializeFailure failing(E_OUTOFMEMORY);
    ComInitializer com;  // never throws
    EXPECT_FALSE(com.IsInitialized());
    EXPECT_FALSE(com.IsUsable());
  }).join();
}

}  // namespace
