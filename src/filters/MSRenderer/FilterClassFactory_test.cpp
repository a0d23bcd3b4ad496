// The renderer module as the pipeline host loads it: its two exports, the class factory and the
// module's object count; and the filter's COM face on its own (initialisation, cancellation).
#include "filters/MSRenderer/FilterClassFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "com/ComBase.h"
#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "com/Variant.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "win32/Module.h"
#include "xps/FakeCommunicator.h"
#include "xps/PipelineHost.h"
#include "xps/PrintStreams.h"
#include "xps/PropertyBag.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// Differs from CLSID_MSRendererFilter, so the module has to refuse it.
constexpr CLSID kOtherClsid = {0xF155A2C1, 0x4CDA, 0x4184, {0x8F, 0x7F, 0x5D, 0x10, 0x9D, 0x33, 0x59, 0x8B}};

// Reaches the renderer through the DLL's two exports, looked up by name. A failed ASSERT in SetUp
// keeps the test body from running.
class RendererModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryW(u"vlq07MSRenderer.dll");
    ASSERT_NE(module, nullptr);
    getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
  }
  // The smart pointers are locals of the test bodies, so their objects are released before the DLL
  // that holds their code is let go.
  void TearDown() override { FreeLibrary(module); }

  HMODULE module = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadNowFn canUnloadNow = nullptr;
};

TEST_F(RendererModule, ClassObjectOnlyForTheRenderersClassAndItsInterfaces) {
  // A non-null start value shows that a refused call clears the out-pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(kOtherClsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getClassObject(CLSID_MSRendererFilter, IID_IClassFactory, nullptr), E_POINTER);
  out = reinterpret_cast<void*>(1);
  // Here the class is right, so a factory is made and only its query fails. The S_OK of
  // canUnloadNow below proves that this factory was destroyed again.
  EXPECT_EQ(getClassObject(CLSID_MSRendererFilter, IID_IPrintPipelineFilter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);

  CComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_MSRendererFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  CComPtr<IUnknown> outer;
  // The factory's own IUnknown serves as the outer object, since CreateInstance only tests that
  // pointer for null. It is a second reference to the factory, so both must be released before the
  // count can fall to 0.
  factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outer));
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IPrintPipelineFilter, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, nullptr), E_POINTER);
  // The filter is constructed before the query for IClassFactory fails. If CreateInstance did not
  // release it, the last check of this test would see S_FALSE.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  outer.Release();
  factory.Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// The module count goes to 1 with the factory, 2 with the filter and 3 with the first lock. The
// second lock adds nothing, and one unlock leaves lockCount at 1, so the lock still counts.
TEST_F(RendererModule, LocksAndLiveFiltersKeepTheModule) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_MSRendererFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  CComPtr<IPrintPipelineFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Release();  // the factory still counts once for its lock
  filter.Release();
  // Releasing the factory and the filter takes the count from 3 to 1. That last one is the
  // outstanding lock, which stays counted for the rest of the test.
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  // A filter made by a factory already released keeps the module too.
  ASSERT_EQ(getClassObject(CLSID_MSRendererFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&filter)), S_OK);
  factory.Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  filter.Release();
}

// The pipeline's write stream: what the filter writes and whether it closed the stream.
class RecordingWriter final : public IPrintWriteStream, public IPrintWriteStreamFlush {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both bases derive from IUnknown, so the cast has to name one of them. IUnknown is answered
    // with the IPrintWriteStream base each time, which keeps the object's identity pointer the
    // same.
    if (riid == IID_IUnknown || riid == IID_IPrintWriteStream)
      *ppv = static_cast<IPrintWriteStream*>(this);
    else if (riid == IID_IPrintWriteStreamFlush)
      *ppv = static_cast<IPrintWriteStreamFlush*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  // Takes every write in full and appends it, so `data` holds the whole output in order. The
  // caller may pass null for `written`.
  STDMETHODIMP WriteBytes(const void* bytes, ULONG size, ULONG* written) override {
    data.append(static_cast<const char*>(bytes), size);
    if (written) *written = size;
    return S_OK;
  }
  STDMETHOD_(void, Close)() override { closed = true; }
  STDMETHODIMP FlushData() override { return S_OK; }

  std::string data;
  bool closed = false;

 private:
  // Starts at the creator's reference, which the fixture gives back in TearDown. The tests can
  // therefore still read `data` and `closed` after the filter has dropped its own references.
  std::atomic<ULONG> refs{1};
};

// Declares no interface beyond IUnknown, so the job loop's four queries fail on it.
class OpaquePart final : public com::ComObject<IUnknown> {};

// Gives `count` parts that are none of the four kinds, then the end.
class OpaqueParts final : public com::ComObject<IXpsDocumentProvider> {
 public:
  explicit OpaqueParts(int count) : left(count) {}
  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    *part = nullptr;
    // The end is S_OK with a null part, which is what stops the filter's job loop. This answer is
    // not counted in `given`.
    if (left == 0) return S_OK;
    --left;
    ++given;
    *part = new OpaquePart();
    return S_OK;
  }
  int left;
  int given = 0;
};

// InitializeFilter refuses a null control but calls nothing on it, so fixed S_OK answers are
// enough.
class NoControl final : public com::ComObject<IPrintPipelineManagerControl> {
 public:
  STDMETHODIMP RequestShutdown(HRESULT, IImgErrorInfo*) override { return S_OK; }
  STDMETHODIMP FilterFinished() override { return S_OK; }
};

// Makes the filter with new instead of through the DLL, so a test can hold the class itself and
// read members such as printJobId.
class RendererFilterAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    bag.Attach(xps::CreatePropertyBag());
    CComPtr<IPrintReadStreamFactory> ticket;
    ASSERT_EQ(xps::CreateReadStreamFactory(std::make_shared<const std::string>(xps::FeaturelessPrintTicket()), &ticket),
              S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // The variant borrows the pointer without AddRef. It is therefore reset with VariantInit
    // afterwards and not cleared, as VariantClear would release a reference that `ticket` still
    // owns.
    v.punkVal = ticket;
    ASSERT_EQ(bag->AddProperty(u"PerUserPrintTicket", &v), S_OK);
    VariantInit(&v);
    v.vt = VT_BYREF;
    v.byref = nullptr;
    ASSERT_EQ(bag->AddProperty(u"UserSecurityToken", &v), S_OK);
    writer = new RecordingWriter();
    control.Attach(new NoControl());
  }
  void TearDown() override {
    // The COM objects are released before CoUninitialize, which has to come last.
    writer->Release();
    control.Release();
    bag.Release();
    CoUninitialize();
  }

  CComPtr<IPrintPipelinePropertyBag> bag;
  RecordingWriter* writer = nullptr;
  CComPtr<IPrintPipelineManagerControl> control;
};

// Each null is tried alone with the other two arguments valid, so all three null checks are
// exercised.
TEST_F(RendererFilterAlone, InitializeFilterRefusesNullArgumentsAndReadersOfOtherKinds) {
  MSRendererFilter* filter = new MSRendererFilter();
  CComPtr<IInterFilterCommunicator> good;
  CComPtr<IUnknown> parts;
  parts.Attach(new OpaqueParts(0));
  good.Attach(new xps::test::FakeCommunicator(parts, static_cast<IPrintWriteStream*>(writer)));
  EXPECT_EQ(filter->InitializeFilter(nullptr, bag, control), E_POINTER);
  EXPECT_EQ(filter->InitializeFilter(good, nullptr, control), E_POINTER);
  EXPECT_EQ(filter->InitializeFilter(good, bag, nullptr), E_POINTER);
  CComPtr<IUnknown> unanswering;
  unanswering.Attach(new xps::test::UnansweringReader());
  CComPtr<IInterFilterCommunicator> bad;
  bad.Attach(new xps::test::FakeCommunicator(unanswering, static_cast<IPrintWriteStream*>(writer)));
  EXPECT_TRUE(FAILED(filter->InitializeFilter(bad, bag, control)));
  // The same filter accepts good arguments after four failed calls: a failed initialisation does
  // not spoil a later one.
  EXPECT_EQ(filter->InitializeFilter(good, bag, control), S_OK);
  filter->Release();
}

// StartOperation reads the first part before it looks at the cancel flag, so one of the three
// parts is given and the loop body never runs. The cancel branch then clears the card, cleans the
// job's records and throws.
TEST_F(RendererFilterAlone, ShutdownBeforeStartWritesNothingCleansTheJobAndReportsTheCancel) {
  PipelinePropertyBagKeys(bag).SetPageValue(0, 0, 0);  // a record of the job (id 0: no XPS document part)
  auto* parts = new OpaqueParts(3);
  CComPtr<IUnknown> reader;
  // Attach takes over the creation reference. The raw pointer `parts` stays usable for reading
  // `given` as long as `reader` holds the object.
  reader.Attach(static_cast<IXpsDocumentProvider*>(parts));
  CComPtr<IInterFilterCommunicator> communicator;
  communicator.Attach(new xps::test::FakeCommunicator(reader, static_cast<IPrintWriteStream*>(writer)));
  MSRendererFilter* filter = new MSRendererFilter();
  ASSERT_EQ(filter->InitializeFilter(communicator, bag, control), S_OK);
  EXPECT_EQ(filter->ShutdownOperation(), S_OK);
  // ERROR_PRINT_CANCELLED is 63, so the expected HRESULT is 0x8007003F.
  EXPECT_EQ(filter->StartOperation(), HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED));
  EXPECT_EQ(parts->given, 1);
  // StartOperation closes the stream after its try block, so a cancelled job closes it as well.
  EXPECT_TRUE(writer->closed);
  EXPECT_TRUE(writer->data.empty());
  // No XPS document part was handled, so printJobId is still 0 and the cleanup runs under the id
  // that the record above was stored with.
  EXPECT_EQ(ReadCleanupList(bag, 0), u"");
  EXPECT_EQ(PipelinePropertyBagKeys(bag).CountPages(0, 0), -1);
  filter->Release();
}

// Both parts fail the four queries and are dropped, and the null third answer ends the loop. This
// is a normal end, not a cancel, so StartOperation returns S_OK although no card was collected.
TEST_F(RendererFilterAlone, PartsOfNoKnownKindAreSkippedAndAJobWithoutADocumentPartKeepsJobIdZero) {
  auto* parts = new OpaqueParts(2);
  CComPtr<IUnknown> reader;
  reader.Attach(static_cast<IXpsDocumentProvider*>(parts));
  CComPtr<IInterFilterCommunicator> communicator;
  communicator.Attach(new xps::test::FakeCommunicator(reader, static_cast<IPrintWriteStream*>(writer)));
  MSRendererFilter* filter = new MSRendererFilter();
  ASSERT_EQ(filter->InitializeFilter(communicator, bag, control), S_OK);
  EXPECT_EQ(filter->StartOperation(), S_OK);
  EXPECT_EQ(parts->given, 2);
  EXPECT_EQ(filter->printJobId, 0u);
  EXPECT_TRUE(filter->portName.empty());
  EXPECT_TRUE(writer->data.empty());  // no page, no card
  EXPECT_TRUE(writer->closed);
  filter->Release();
}

}  // namespace
