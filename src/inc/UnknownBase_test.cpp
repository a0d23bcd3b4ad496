/*
 * Exercises the reference-counted base through a small COM object whose destructor increments a
 * counter that the test owns, which makes both the live count and the deletion visible. One test
 * follows interface lookup on a single thread, the other changes the count from several threads at
 * once. Each object starts with one reference, held by the test, and the test's last Release has
 * to destroy it exactly once.
 */
#include "inc/UnknownBase.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// An interface of the test's own (interface identifiers are declared at global scope).
VLQ07_DECLARE_IID(ITestGreeter, 0x6F1C2A40, 0x3D5B, 0x4E8A, 0x9C, 0x11, 0x52, 0x7A, 0x0B, 0xD4, 0x3E, 0x91);
VLQ07_DECLARE_IID(ITestOther, 0x6F1C2A41, 0x3D5B, 0x4E8A, 0x9C, 0x11, 0x52, 0x7A, 0x0B, 0xD4, 0x3E, 0x91);

struct ITestGreeter : IUnknown {
  STDMETHOD(Greet)(int* answer) PURE;

 protected:
  // Protected and not virtual: deleting through an ITestGreeter pointer does not compile, so
  // holders of the interface end their use with Release.
  ~ITestGreeter() = default;
};

namespace {

class Greeter : public UnknownBase<ITestGreeter> {
 public:
  explicit Greeter(int* destroyed) : UnknownBase(IID_ITestGreeter), destroyed_(destroyed) {}
  ~Greeter() override { ++*destroyed_; }
  STDMETHODIMP Greet(int* answer) override {
    *answer = 42;
    return S_OK;
  }
  // Reads the inherited counter directly, because AddRef and Release would change the value they
  // report.
  LONG Count() const { return _refCount; }

 private:
  int* destroyed_;
};

TEST(UnknownBase, AnswersItsOwnInterfaceAndIUnknownWithItself) {
  int destroyed = 0;
  auto* object = new Greeter(&destroyed);
  EXPECT_EQ(object->Count(), 1);

  IUnknown* unknown = nullptr;
  ITestGreeter* greeter = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(&greeter)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(greeter));
  // One reference from construction and one from each successful lookup.
  EXPECT_EQ(object->Count(), 3);
  int answer = 0;
  greeter->Greet(&answer);
  EXPECT_EQ(answer, 42);
  unknown->Release();
  greeter->Release();
  EXPECT_EQ(object->Count(), 1);

  // Starts non-null, so the check below proves that a refused lookup clears the pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_ITestOther, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(object->Count(), 1);

  EXPECT_EQ(destroyed, 0);
  // The object is gone after this call; only the counter outside it may still be read.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(UnknownBase, ReferencesFromManyThreadsDestroyOnce) {
  int destroyed = 0;
  auto* object = new Greeter(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([object] {
      for (int i = 0; i < 100000; ++i) {
        // The test's own reference stays held, so the count moves between 1 and 9 and no Release
        // here can reach 0.
        object->AddRef();
        object->Release();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->Count(), 1);
  object->Release();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
