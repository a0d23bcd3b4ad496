/*
 * Checks that CComPtr pairs each AddRef with one Release, using an object that exposes its count
 * and reports its deletion through a bool owned by the test. Expected counts follow from the steps
 * before them, so inserting or moving a step shifts the later numbers.
 */
#include "com/ComPtr.h"

#include <gtest/gtest.h>

namespace {

// A counted object that records when it is deleted.
class Counted final : public IUnknown {
 public:
  explicit Counted(bool& deleted) : deleted_(deleted) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      // The flag is written before the delete because deleted_ is itself a member; the bool it
      // refers to must outlive the object.
      deleted_ = true;
      delete this;
    }
    return left;
  }
  ULONG Refs() const { return refs_; }

 private:
  // Private, so the object cannot live on the stack and goes away through Release.
  ~Counted() = default;
  bool& deleted_;
  ULONG refs_ = 1;
};

TEST(CComPtr, BalancesEveryReference) {
  bool deleted = false;
  auto* raw = new Counted(deleted);  // one reference, ours
  {
    CComPtr<IUnknown> a(raw);  // AddRef
    EXPECT_EQ(raw->Refs(), 2u);
    CComPtr<IUnknown> b = a;  // copy: AddRef
    EXPECT_EQ(raw->Refs(), 3u);
    CComPtr<IUnknown> c = std::move(b);  // move: no change
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(raw->Refs(), 3u);
    c = nullptr;
    EXPECT_EQ(raw->Refs(), 2u);

    IUnknown* copy = nullptr;
    EXPECT_EQ(a.CopyTo(&copy), S_OK);
    EXPECT_EQ(raw->Refs(), 3u);
    CComPtr<IUnknown> attached;
    attached.Attach(copy);  // takes that reference over
    EXPECT_EQ(raw->Refs(), 3u);
    IUnknown* detached = attached.Detach();
    EXPECT_EQ(attached.p, nullptr);
    detached->Release();
    EXPECT_EQ(raw->Refs(), 2u);

    // Reusing the object as an out parameter releases what it held.
    CComPtr<IUnknown> out(raw);
    EXPECT_EQ(raw->Refs(), 3u);
    IUnknown** slot = &out;
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(raw->Refs(), 2u);
  }
  // Only a still held a reference at the end of the block, so the count drops from 2 to 1.
  EXPECT_EQ(raw->Refs(), 1u);
  EXPECT_FALSE(deleted);
  raw->Release();
  EXPECT_TRUE(deleted);
}

TEST(CComPtr, QueriesOtherInterfaces) {
  bool deleted = false;
  CComPtr<IUnknown> object;
  // Attach adopts the reference the constructor starts with; plain construction from the pointer
  // would add a second one and leak the object.
  object.Attach(new Counted(deleted));
  CComPtr<IUnknown> same;
  EXPECT_EQ(object.QueryInterface(&same), S_OK);
  EXPECT_TRUE(object.IsEqualObject(same));
  // A non-null starting value, never dereferenced, shows that a failed query clears the out
  // pointer.
  IClassFactory* factory = reinterpret_cast<IClassFactory*>(&deleted);
  EXPECT_EQ(object.QueryInterface(&factory), E_NOINTERFACE);
  EXPECT_EQ(factory, nullptr);
  CComPtr<IUnknown> empty;
  // Taking the address of same releases its old reference before the call fails on the null
  // source.
  EXPECT_EQ(empty.QueryInterface(&same), E_POINTER);
  EXPECT_EQ(same.p, nullptr);
}

}  // namespace
