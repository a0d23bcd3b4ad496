// The page-preparation DLL's COM entry and the filter object at its boundary, driven as the
// pipeline host drives it over a package provider and a recording consumer.
#include <functional>

#include "FrameworkHost_testhelper.h"
#include "com/ComObject.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "win32/Module.h"
#include "xps/FakeCommunicator.h"
#include "xps/PackageProvider.h"
#include "xps/PartQueue.h"
#include "xps/PrintStreams.h"
#include "xps/PropertyBag.h"
#include "xps/XpsPackage.h"

namespace {

using namespace frameworktest;

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFn = HRESULT (*)();

// Keeps what the filter reports to the pipeline manager: the reason of each requested shutdown,
// and how often it said it was finished. The tests use it to tell a failed job from one that was
// merely stopped.
class RecordingControl final : public com::ComObject<IPrintPipelineManagerControl> {
 public:
  STDMETHODIMP RequestShutdown(HRESULT reason, IImgErrorInfo*) override {
    shutdowns.push_back(reason);
    return S_OK;
  }
  STDMETHODIMP FilterFinished() override {
    ++finished;
    return S_OK;
  }
  std::vector<HRESULT> shutdowns;
  int finished = 0;
};

// Records what the filter sends; `onPage` runs after each page with the pages sent so far.
class RecordingConsumer final : public com::ComObject<IXpsDocumentConsumer> {
 public:
  STDMETHODIMP SendXpsUnknown(IUnknown*) override { return Note("unknown"); }
  STDMETHODIMP SendXpsDocument(IXpsDocument*) override { return Note("xps"); }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence*) override { return Note("sequence"); }
  STDMETHODIMP SendFixedDocument(IFixedDocument*) override { return Note("document"); }
  // The callback runs inside the filter's own call, so a test can act while the filter is still in
  // the middle of a page.
  STDMETHODIMP SendFixedPage(IFixedPage*) override {
    Note("page");
    ++pages;
    // Calling an empty std::function throws, and not every test sets one.
    if (onPage) onPage(pages);
    return S_OK;
  }
  STDMETHODIMP CloseSender() override { return Note("close"); }
  STDMETHODIMP GetNewEmptyPart(const WCHAR*, REFIID, void**, IPrintWriteStream**) override { return E_NOTIMPL; }

  HRESULT Note(const std::string& kind) {
    log.push_back(kind);
    return S_OK;
  }
  std::vector<std::string> log;
  int pages = 0;
  std::function<void(int)> onPage;
};

// Loads the built DLL and reaches the filter through its exported functions alone, so that class
// lookup, object creation and the module's unload count are tested as a COM client meets them.
class PagePrepEntry : public FrameworkHost {
 protected:
  struct Entry {
    HMODULE module = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
  };
  void SetUp() override {
    FrameworkHost::SetUp();
    entry_.module = LoadLibraryW(u"vlq07PagePrep.dll");
    ASSERT_NE(entry_.module, nullptr);
    entry_.getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(entry_.module, "DllGetClassObject"));
    entry_.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(entry_.module, "DllCanUnloadNow"));
    ASSERT_TRUE(entry_.getClassObject && entry_.canUnloadNow);
  }
  // Runs after the test body's smart pointers have gone. That order matters, because the objects'
  // code lives in the module freed here.
  void TearDown() override {
    if (token_) CloseHandle(token_);
    FreeLibrary(entry_.module);
    FrameworkHost::TearDown();
  }
  // Returns null when a step fails, so callers assert on the result before using it.
  CComPtr<IPrintPipelineFilter> NewFilter() {
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(entry_.getClassObject(kPagePrepClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CComPtr<IPrintPipelineFilter> filter;
    if (factory) factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter));
    return filter;
  }
  // The job's bag as the host fills it, with the printer's options stored.
  CComPtr<IPrintPipelinePropertyBag> JobBag(bool withJobId) {
    CComPtr<IPrintPipelinePropertyBag> bag;
    bag.Attach(xps::CreatePropertyBag());
    VARIANT v;
    VariantInit(&v);
    // AJobWithoutItsIdentifierFails leaves the property out to make the filter's ReadPrintJobId
    // fail.
    if (withJobId) {
      v.vt = VT_UI4;
      v.ulVal = 7;
      bag->AddProperty(u"PrintJobId", &v);
    }
    SetText(bag, u"PrinterName", "Cards");
    // Opened once per test and closed in TearDown. The variant below carries just the handle's
    // value, so the handle has to stay open while the filter runs.
    if (!token_) OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE, &token_);
    v.vt = VT_BYREF;
    v.byref = token_;
    bag->AddProperty(u"UserSecurityToken", &v);
    CComPtr<IPrintReadStreamFactory> factory;
    xps::CreateReadStreamFactory(
        std::make_shared<const std::string>("<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/"
                                            "windows/2003/08/printing/printschemaframework\" version=\"1\"/>"),
        &factory);
    v.vt = VT_UNKNOWN;
    // The variant borrows the pointer and the CComPtr keeps the reference, so the variant must not
    // be cleared here.
    v.punkVal = factory;
    bag->AddProperty(u"PerUserPrintTicket", &v);
    PrinterSupplyAndOptions options(bag);
    for (int index = 0; index <= Option_PrintedToFile; ++index)
      options.StoreOption(options.MakeOptionKey(index),
                          index >= Option_BestColor && index <= Option_BestShortEdge ? 300 : 0);
    return bag;
  }
  // The caller owns the returned reference and takes it with Attach. The font part added to the
  // folder's members is 64 bytes of 0x01, which hold none of the face names, so FontKindOfBytes
  // gives -1 for it.
  static IXpsDocumentProvider* Provider() {
    std::shared_ptr<const xps::XpsPackage> package;
    std::string message;
    auto members = xps::test::ReadFolder("testdata/escapes");
    members.emplace_back("Documents/1/Resources/Fonts/track2.ttf", std::string(64, '\x01'));
    EXPECT_EQ(
        xps::OpenXpsPackage(std::make_shared<const std::string>(xps::test::ZipMembers(members)), {}, package, message),
        S_OK)
        << message;
    return xps::CreatePackageProvider(package, std::make_shared<xps::JobState>());
  }
  Entry entry_;
  HANDLE token_ = nullptr;
};

TEST_F(PagePrepEntry, ClassObjectsAndUnloading) {
  // Starts as a non-null value so that the check below proves a refused request sets the result to
  // null.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(entry_.getClassObject(kSeparatorClsid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(entry_.getClassObject(kPagePrepClsid, IID_IClassFactory, nullptr), E_POINTER);
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(entry_.getClassObject(kPagePrepClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(entry_.canUnloadNow(), S_FALSE);
  // The factory merely serves as some non-null outer object to provoke the aggregation error. It
  // adds a second reference, so both pointers are released before the unload checks.
  CComPtr<IUnknown> outer(static_cast<IUnknown*>(factory.p));
  void* aggregated = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IPrintPipelineFilter, &aggregated), CLASS_E_NOAGGREGATION);
  CComPtr<IPrintPipelineFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)), S_OK);
  void* other = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IXpsDocumentConsumer, &other), E_NOINTERFACE);
  // With the class object gone, the filter is the one object left that can hold the module.
  factory.Release();
  outer.Release();
  // A live filter object keeps the module loaded, as does a server lock.
  EXPECT_EQ(entry_.canUnloadNow(), S_FALSE);
  EXPECT_EQ(filter->InitializeFilter(nullptr, nullptr, nullptr), E_POINTER);
  filter.Release();
  EXPECT_EQ(entry_.canUnloadNow(), S_OK);
  ASSERT_EQ(entry_.getClassObject(kPagePrepClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(TRUE);
  // Released straight after locking, so the S_FALSE that follows can come from the lock alone.
  factory.Release();
  EXPECT_EQ(entry_.canUnloadNow(), S_FALSE);
  ASSERT_EQ(entry_.getClassObject(kPagePrepClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(entry_.canUnloadNow(), S_FALSE);
  factory.Release();
}

// Stops the job from within the send of its second page and expects an orderly end: both sides
// delivered, the sender closed last, one finished signal and no shutdown request, since a stop is
// not a failure.
TEST_F(PagePrepEntry, ShutdownDuringAPageLetsItFinishAndClosesTheSender) {
  CComPtr<IPrintPipelineFilter> filter = NewFilter();
  ASSERT_TRUE(filter);
  CComPtr<IXpsDocumentProvider> provider;
  provider.Attach(Provider());
  CComPtr<RecordingConsumer> consumer;
  // Attach takes over the reference a new object starts with; plain assignment would add another
  // and leak it.
  consumer.Attach(new RecordingConsumer);
  CComPtr<RecordingControl> control;
  control.Attach(new RecordingControl);
  CComPtr<IInterFilterCommunicator> communicator;
  communicator.Attach(new xps::test::FakeCommunicator(provider, consumer));
  CComPtr<IPrintPipelinePropertyBag> bag = JobBag(true);
  ASSERT_EQ(filter->InitializeFilter(communicator, bag, control), S_OK);
  // The two sides of the first card go on together, once its back (page 2) is done.
  consumer->onPage = [&](int pages) {
    // At this moment the filter is still inside PreparePage. ShutdownOperation clears a flag, so
    // the page is completed, one more part is fetched but not handled, and the loop ends.
    if (pages == 2) filter->ShutdownOperation();
  };
  EXPECT_EQ(filter->StartOperation(), S_OK);
  EXPECT_EQ(consumer->pages, 2);
  EXPECT_EQ(consumer->log.back(), "close");
  EXPECT_EQ(control->finished, 1);
  EXPECT_TRUE(control->shutdowns.empty());
}

// The identifier is read when the XPS document part arrives, before that part is passed on. The
// property bag's error should come back unchanged from StartOperation and also be the reason given
// to the manager.
TEST_F(PagePrepEntry, AJobWithoutItsIdentifierFails) {
  CComPtr<IPrintPipelineFilter> filter = NewFilter();
  ASSERT_TRUE(filter);
  CComPtr<IXpsDocumentProvider> provider;
  provider.Attach(Provider());
  CComPtr<RecordingConsumer> consumer;
  consumer.Attach(new RecordingConsumer);
  CComPtr<RecordingControl> control;
  control.Attach(new RecordingControl);
  CComPtr<IInterFilterCommunicator> communicator;
  communicator.Attach(new xps::test::FakeCommunicator(provider, consumer));
  // Initialization succeeds because it just stores the bag. The bag is a temporary here, and the
  // filter's own reference keeps it alive for StartOperation.
  ASSERT_EQ(filter->InitializeFilter(communicator, JobBag(false), control), S_OK);
  const HRESULT hr = filter->StartOperation();
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(control->shutdowns, std::vector<HRESULT>{hr});
  EXPECT_EQ(control->finished, 1);
  // A failed job leaves the part loop by an exception and so does not reach CloseSender.
  EXPECT_TRUE(consumer->log.empty() || consumer->log.back() != "close");
}

}  // namespace
