/*
 * Checks the per-thread counting of CoInitializeEx and CoUninitialize, the injection of failures
 * and the process-wide security flag. Sequences of calls are written as tables of steps and played
 * on a new thread, whose apartment count starts at zero. Tests that work on the main thread have
 * to leave its count at zero again, because later tests there expect a first call to give S_OK.
 */
#include <gtest/gtest.h>

#include <thread>

#include "com/ComBase.h"
#include "com/FakeCom.h"

namespace {

// RunOnNewThread compares a step with this marker before it treats the value as a model; the
// expected HRESULT of such a step is not looked at.
constexpr DWORD kUninitialize = 0xFFFFFFFF;

struct Step {
  DWORD call;  // a COINIT model, or kUninitialize
  HRESULT expected;
  bool initializedAfter;
};

// Runs the steps on a fresh thread, so no other test's apartment is involved.
void RunOnNewThread(const std::vector<Step>& steps) {
  // The lambda captures steps by reference, which is sound because join keeps this function from
  // returning before the thread has ended.
  std::thread([&] {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "step " << i);
      const Step& step = steps[i];
      if (step.call == kUninitialize)
        CoUninitialize();
      else
        EXPECT_EQ(CoInitializeEx(nullptr, step.call), step.expected);
      EXPECT_EQ(com::IsThreadInitialized(), step.initializedAfter);
    }
  }).join();
}

TEST(CoInitializeEx, KeepsOneApartmentPerThread) {
  RunOnNewThread({
      {COINIT_APARTMENTTHREADED, S_OK, true},                              // first
      {COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, S_FALSE, true},  // repeat, same model
      {COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, true},                    // the other model
      {kUninitialize, S_OK, true},                                         // balances the repeat
      {kUninitialize, S_OK, false},                                        // balances the first
      {kUninitialize, S_OK, false},                                        // one too many: harmless
      {COINIT_MULTITHREADED, S_OK, true},                                  // after uninitialising: anew
      {COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, true},
      {COINIT_MULTITHREADED, S_FALSE, true},
      {kUninitialize, S_OK, true},
      {kUninitialize, S_OK, false},
  });
}

TEST(CoInitializeEx, ThreadsAreIndependent) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // If the two threads shared a count, the other model would give RPC_E_CHANGED_MODE here instead
  // of S_OK.
  RunOnNewThread({{COINIT_MULTITHREADED, S_OK, true}, {kUninitialize, S_OK, false}});
  EXPECT_TRUE(com::IsThreadInitialized());
  CoUninitialize();
  EXPECT_FALSE(com::IsThreadInitialized());
}

TEST(CoInitializeEx, RefusesAReservedPointer) {
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_APARTMENTTHREADED), E_INVALIDARG);
  EXPECT_FALSE(com::IsThreadInitialized());
}

TEST(CoInitializeEx, AnInjectedFailureLeavesTheThreadUninitialised) {
  {
    com::FakeCoInitializeFailure failing(E_OUTOFMEMORY);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), E_OUTOFMEMORY);
    EXPECT_EQ(CoInitialize(nullptr), E_OUTOFMEMORY);
    EXPECT_FALSE(com::IsThreadInitialized());
    // Starts non-null, so the check for nullptr below shows that CoCreateInstance cleared it even
    // though it failed.
    void* object = &failing;
    EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
  }
  // S_OK rather than S_FALSE shows that the two failed calls above were not counted.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

// The flag is never reset, so the first expectation needs a process in which nothing has called
// CoInitializeSecurity yet.
TEST(CoInitializeSecurity, CanBeSetOncePerProcess) {
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                 nullptr, EOAC_NONE, nullptr),
            S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                 nullptr, EOAC_NONE, nullptr),
            RPC_E_TOO_LATE);
}

}  // namespace
