// The COM entry of the filter DLLs and the filter object at its boundary, driven as the pipeline
// host drives it, over small recording pipeline objects.
#include <atomic>
#include <thread>
#include <vector>

#include "FrameworkHost_testhelper.h"
#include "com/ComObject.h"
#include "com/FakeCom.h"
#include "win32/Module.h"
#include "xps/PropertyBag.h"
#include "xps/XpsParts.h"

namespace {

using namespace frameworktest;

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFn = HRESULT (*)();

// Stands in for the pipeline manager and keeps what the filter signals: shutdown reasons in order,
// and a count of FilterFinished.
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
  // Atomic because ShutdownOperation may signal from the racing thread while the loop runs on
  // another.
  std::atomic<int> finished{0};
};

// A reader that gives the parts, then the end of input.
class ListProvider final : public com::ComObject<IXpsDocumentProvider> {
 public:
  // Takes the parts over; each is given out once, in order.
  explicit ListProvider(std::vector<CComPtr<IUnknown>> parts) : parts_(std::move(parts)) {}
  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    // Counts the fetch that reports the end of input too. Detach hands the list's own reference to
    // the caller, so a part is not released twice.
    ++calls;
    *part = next_ < parts_.size() ? parts_[next_++].Detach() : nullptr;
    return S_OK;
  }
  int calls = 0;

 private:
  std::vector<CComPtr<IUnknown>> parts_;
  std::size_t next_ = 0;
};

// Records the name of each call in order and keeps none of the parts, so a test can compare the
// whole sequence, with "close" as the mark of CloseSender.
class RecordingConsumer final : public com::ComObject<IXpsDocumentConsumer> {
 public:
  STDMETHODIMP SendXpsUnknown(IUnknown*) override { return Sent("unknown"); }
  STDMETHODIMP SendXpsDocument(IXpsDocument*) override { return Sent("xps"); }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence*) override { return Sent("sequence"); }
  STDMETHODIMP SendFixedDocument(IFixedDocument*) override { return Sent("document"); }
  STDMETHODIMP SendFixedPage(IFixedPage*) override { return Sent("page"); }
  STDMETHODIMP CloseSender() override { return Sent("close"); }
  STDMETHODIMP GetNewEmptyPart(const WCHAR*, REFIID, void**, IPrintWriteStream**) override { return E_NOTIMPL; }
  std::vector<std::string> calls;

 private:
  // Each send succeeds, so a failure seen in a run comes from the filter and not from this writer.
  HRESULT Sent(const char* what) {
    calls.push_back(what);
    return S_OK;
  }
};

// Gives out one fixed reader and writer. They are plain IUnknown pointers, so a test can pass a
// reader of the wrong kind.
class Communicator final : public com::ComObject<IInterFilterCommunicator> {
 public:
  Communicator(IUnknown* reader, IUnknown* writer) : reader_(reader), writer_(writer) {}
  STDMETHODIMP RequestReader(void** reader) override {
    *reader = reader_.p;
    // The caller receives a reference of its own, which SetupReaderWriter attaches without adding
    // one; without this AddRef the object would be released once too often.
    reader_->AddRef();
    return S_OK;
  }
  STDMETHODIMP RequestWriter(void** writer) override {
    *writer = writer_.p;
    writer_->AddRef();
    return S_OK;
  }

 private:
  CComPtr<IUnknown> reader_, writer_;
};

// Calls the filter DLLs through their exported entry points, without a pipeline host. Every module
// loaded is kept in a list and freed once in TearDown.
class FilterDllTest : public FrameworkHost {
 protected:
  struct Entry {
    HMODULE module = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
  };
  // Each successful LoadLibraryW adds a reference to the module, so each call here needs the one
  // FreeLibrary that the list provides, even for a DLL loaded before.
  Entry Load(const FilterDll& dll) {
    Entry e;
    e.module = LoadLibraryW(dll.module);
    EXPECT_NE(e.module, nullptr) << dll.name;
    e.getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(e.module, "DllGetClassObject"));
    e.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(e.module, "DllCanUnloadNow"));
    EXPECT_TRUE(e.getClassObject && e.canUnloadNow) << dll.name;
    loaded_.push_back(e.module);
    return e;
  }
  // Makes a filter the way COM does: class object first, then the instance. The factory is
  // released on return, so only the filter itself keeps the module in use.
  CComPtr<IPrintPipelineFilter> NewFilter(const Entry& e, const CLSID& clsid) {
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(e.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CComPtr<IPrintPipelineFilter> filter;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)), S_OK);
    return filter;
  }
  // Runs after the test body has ended and its local pointers have released their objects; freeing
  // a module earlier would leave those releases without code to run.
  void TearDown() override {
    for (HMODULE m : loaded_) FreeLibrary(m);
    FrameworkHost::TearDown();
  }
  std::vector<HMODULE> loaded_;
};

TEST_F(FilterDllTest, ClassObjectsOnlyForTheOwnClassAndItsTwoInterfaces) {
  for (const FilterDll& dll : kFilterDlls) {
    const Entry e = Load(dll);
    for (const FilterDll& other : kFilterDlls) {
      // Both loops refer into the same table, so comparing addresses is enough to skip the DLL's
      // own class.
      if (&other == &dll) continue;
      // Starts as a non-null value, so the null check afterwards proves that the refused call
      // cleared the output.
      void* object = reinterpret_cast<void*>(1);
      EXPECT_EQ(e.getClassObject(other.clsid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE) << dll.name;
      EXPECT_EQ(object, nullptr) << dll.name;
    }
    EXPECT_EQ(e.getClassObject(dll.clsid, IID_IClassFactory, nullptr), E_POINTER) << dll.name;
    for (const IID& iid : {IID_IUnknown, IID_IClassFactory}) {
      IUnknown* object = nullptr;
      ASSERT_EQ(e.getClassObject(dll.clsid, iid, reinterpret_cast<void**>(&object)), S_OK) << dll.name;
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(e.canUnloadNow(), S_FALSE) << dll.name << ": a live factory keeps the module";
      // Release returns the count that is left: 0 shows that the class object was handed out with
      // one reference and no extra one.
      EXPECT_EQ(object->Release(), 0u) << dll.name << ": the caller held the only reference";
    }
    void* object = reinterpret_cast<void*>(1);
    // The class is right but the interface is not, which must give a different error from a wrong
    // class. The factory made for the attempt must be gone again, as the unload check below shows.
    EXPECT_EQ(e.getClassObject(dll.clsid, IID_IStream, &object), E_NOINTERFACE) << dll.name;
    EXPECT_EQ(object, nullptr) << dll.name;
    EXPECT_EQ(e.canUnloadNow(), S_OK) << dll.name << ": the refused factory is gone";
  }
}

TEST_F(FilterDllTest, FactoryRefusesAggregationAndLockServerAndLiveObjectsHoldTheModule) {
  for (const FilterDll& dll : kFilterDlls) {
    const Entry e = Load(dll);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(e.getClassObject(dll.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    void* object = reinterpret_cast<void*>(1);
    // The factory serves as the outer object only because some non-null pointer is needed; the
    // refusal does not depend on what it is.
    EXPECT_EQ(factory->CreateInstance(factory, IID_IPrintPipelineFilter, &object), CLASS_E_NOAGGREGATION) << dll.name;
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, &object), E_NOINTERFACE) << dll.name;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, nullptr), E_POINTER) << dll.name;

    // Two locks and one unlock leave a count of one, which alone has to keep the module loaded
    // once the factory is released.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Release();
    EXPECT_EQ(e.canUnloadNow(), S_FALSE) << dll.name << ": one lock left";
    CComPtr<IClassFactory> again;
    ASSERT_EQ(e.getClassObject(dll.clsid, IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
    // A second factory takes back the lock set through the first, so the count belongs to the
    // module and not to one factory object.
    EXPECT_EQ(again->LockServer(FALSE), S_OK);
    CComPtr<IPrintPipelineFilter> filter;
    // Asked for as IUnknown, the pointer is only released afterwards and never called as a filter.
    ASSERT_EQ(again->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&filter)), S_OK);
    again.Release();
    // Unlike a count of locks alone, a live filter object keeps its code loaded.
    EXPECT_EQ(e.canUnloadNow(), S_FALSE) << dll.name << ": a filter object lives";
    filter.Release();
    EXPECT_EQ(e.canUnloadNow(), S_OK) << dll.name;
  }
}

TEST_F(FilterDllTest, InitializeFilterChecksItsArgumentsInOrderAndFilterFinishedComesOnce) {
  // The filters below are created by kSeparatorClsid from this module, so the first table entry
  // has to be the DLL that serves that class.
  const Entry e = Load(kFilterDlls[0]);
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  CComPtr<IUnknown> provider, consumer;
  // The cast picks one interface before the pointer becomes an IUnknown. Attach takes over the
  // reference the new object starts with.
  provider.Attach(static_cast<IXpsDocumentProvider*>(new ListProvider({})));
  consumer.Attach(static_cast<IXpsDocumentConsumer*>(new RecordingConsumer));
  CComPtr<IInterFilterCommunicator> communicator;
  communicator.Attach(new Communicator(provider, consumer));

  // Without a control held, a null argument asks nobody to shut down and a shutdown signals
  // nothing, so that the destructor still signals once a control came.
  CComPtr<RecordingControl> first, second;
  first.Attach(new RecordingControl);
  second.Attach(new RecordingControl);
  CComPtr<IPrintPipelineFilter> filter = NewFilter(e, kSeparatorClsid);
  // The control is passed but not kept, because the arguments are checked before anything is
  // stored; so it hears neither this failure nor the shutdown that follows.
  EXPECT_EQ(filter->InitializeFilter(nullptr, bag, first), E_POINTER);
  EXPECT_EQ(filter->ShutdownOperation(), S_OK);
  EXPECT_TRUE(first->shutdowns.empty());
  EXPECT_EQ(first->finished, 0);
  ASSERT_EQ(filter->InitializeFilter(communicator, bag, first), S_OK);
  EXPECT_EQ(filter->InitializeFilter(communicator, bag, first), S_OK);  // the same again: no change
  // Each null argument in turn, with the first control held: it is asked to shut down.
  EXPECT_EQ(filter->InitializeFilter(nullptr, bag, second), E_POINTER);
  EXPECT_EQ(filter->InitializeFilter(communicator, nullptr, second), E_POINTER);
  EXPECT_EQ(filter->InitializeFilter(communicator, bag, nullptr), E_POINTER);
  // Three failures, three requests, all to the first control: the failed calls carried the second
  // one but did not put it in place.
  EXPECT_EQ(first->shutdowns, (std::vector<HRESULT>{E_POINTER, E_POINTER, E_POINTER}));
  EXPECT_TRUE(second->shutdowns.empty());
  EXPECT_EQ(filter->ShutdownOperation(), S_OK);
  EXPECT_EQ(filter->ShutdownOperation(), S_OK);
  filter.Release();
  // Read after the release, so two shutdown calls and the destructor together still make one
  // signal.
  EXPECT_EQ(first->finished, 1);

  // Never shut down: the destructor signals.
  filter = NewFilter(e, kSeparatorClsid);
  ASSERT_EQ(filter->InitializeFilter(communicator, bag, second), S_OK);
  EXPECT_EQ(second->finished, 0);
  filter.Release();
  // The count goes from 0 to 1 across the release alone, so the signal came from the destructor.
  EXPECT_EQ(second->finished, 1);
}

// Runs StartOperation of a separator filter over the parts with a recording writer.
struct LoopRun {
  // What one run left behind. The sent list includes "close" when the sender was closed, and
  // fetched counts GetXpsPart calls, with 0 when the reader was no provider.
  HRESULT hr = S_OK;
  std::vector<std::string> sent;
  std::vector<HRESULT> shutdowns;
  int finished = 0;
  int fetched = 0;
};

// The framework's own pass-through filter: a product filter may fail a page that a racing
// shutdown cut short, and the loop's rules are the same for every filter.
TEST_F(FilterDllTest, LoopEndsOnEmptyInputAfterAShutdownAndWithoutAProviderAsThePipelineExpects) {
  // The run below creates CLSID_FrameworkTestFilter from this module, so the first pass-through
  // entry must be the DLL of that class.
  const Entry e = Load(kPassThroughFilterDlls[0]);
  // Builds a fresh bag, reader, writer, control and filter for each run, so no flag or count
  // carries over. The arguments choose a shutdown before the start, a reader that is no provider,
  // a property to leave out, or a shutdown from a second thread.
  auto run = [&](std::vector<CComPtr<IUnknown>> parts, bool shutdownFirst, bool readerIsProvider,
                 const char16_t* withoutProperty = nullptr, bool racingShutdown = false) {
    CComPtr<IPrintPipelinePropertyBag> bag;
    bag.Attach(xps::CreatePropertyBag());
    xps::PipelineJob job = Job({});
    job.prepareBag(bag);  // nothing of the host's own
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(kQueue);
    bag->AddProperty(u"PrinterName", &v);
    VariantClear(&v);
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE, &token));
    v.vt = VT_BYREF;
    v.byref = token;
    bag->AddProperty(u"UserSecurityToken", &v);
    CComPtr<IPrintReadStreamFactory> tickets;
    xps::CreateReadStreamFactory(std::make_shared<const std::string>(xps::FeaturelessPrintTicket()), &tickets);
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // The variant borrows the pointer held by tickets without adding a reference, so it is not
    // cleared afterwards.
    v.punkVal = tickets;
    bag->AddProperty(u"PerUserPrintTicket", &v);
    // Taken out after all three were added, so the run lacks this one property and nothing else.
    if (withoutProperty) bag->DeleteProperty(withoutProperty);

    // The plain pointer is kept to read the call count later; it stays valid because reader holds
    // the object until the lambda ends.
    auto* provider = new ListProvider(std::move(parts));
    CComPtr<IUnknown> reader;
    if (readerIsProvider)
      reader.Attach(static_cast<IXpsDocumentProvider*>(provider));
    else {
      reader.Attach(static_cast<IXpsDocumentConsumer*>(new RecordingConsumer));  // answers no provider
      // No smart pointer took this object over, so its first reference is dropped by hand. The
      // null then marks that there is no call count to read.
      provider->Release();
      provider = nullptr;
    }
    auto* consumer = new RecordingConsumer;
    CComPtr<IUnknown> writer;
    writer.Attach(static_cast<IXpsDocumentConsumer*>(consumer));
    CComPtr<IInterFilterCommunicator> communicator;
    communicator.Attach(new Communicator(reader, writer));
    CComPtr<RecordingControl> control;
    control.Attach(new RecordingControl);
    CComPtr<IPrintPipelineFilter> filter = NewFilter(e, CLSID_FrameworkTestFilter);
    EXPECT_EQ(filter->InitializeFilter(communicator, bag, control), S_OK);
    // Comes after InitializeFilter, since a shutdown without a control held leaves the flag unset
    // and the loop would run as usual.
    if (shutdownFirst) filter->ShutdownOperation();
    LoopRun r;
    std::thread racer;
    // The shutdown may land before, during or after the loop; the checks of a racing run have to
    // hold for each of these orders.
    if (racingShutdown) racer = std::thread([&] { filter->ShutdownOperation(); });
    r.hr = filter->StartOperation();
    // Joined before the results are read and the filter is released, since the thread still calls
    // into the filter.
    if (racer.joinable()) racer.join();
    r.sent = consumer->calls;
    r.fetched = provider ? provider->calls : 0;
    // Released before the control is read, so a second signal from the destructor would show up in
    // the count.
    filter.Release();
    r.shutdowns = control->shutdowns;
    r.finished = control->finished;
    // The filter got this handle's value through the bag, so it is closed only after the filter is
    // gone.
    CloseHandle(token);
    return r;
  };
  // Makes a new part on each call, because a run takes its parts over and gives them away.
  auto page = [] {
    CComPtr<IUnknown> part;
    part.Attach(
        xps::CreateFixedPage(u"/Documents/1/Pages/1.fpage", xps::PartContent::FromBytes("<FixedPage/>"), nullptr, {}));
    return part;
  };

  // An empty input is a normal job: the first fetch returns null, and closing the sender is the
  // only call the writer gets.
  LoopRun empty = run({}, false, true);
  EXPECT_EQ(empty.hr, S_OK);
  EXPECT_EQ(empty.sent, std::vector<std::string>{"close"});
  EXPECT_EQ(empty.finished, 1);
  EXPECT_TRUE(empty.shutdowns.empty());

  // Shut down before the start: the loop still sets up, fetches the first part and ends there.
  LoopRun early = run({page(), page()}, true, true);
  EXPECT_EQ(early.hr, S_OK);
  // Two parts are waiting, but the flag is already set when the first one arrives: it is dropped,
  // the second is never fetched, and the writer sees only the close.
  EXPECT_EQ(early.fetched, 1);
  EXPECT_EQ(early.sent, std::vector<std::string>{"close"});
  EXPECT_EQ(early.finished, 1);

  // The reader given here is a consumer, so the query in Provider() fails although both requests
  // to the communicator succeeded.
  LoopRun noProvider = run({}, false, false);
  EXPECT_EQ(noProvider.hr, E_FAIL);
  // Only the first reason is checked: SetupReaderWriter requests the shutdown, and RunPartLoop
  // requests it again for the same failure. The fatal check guards the call of front().
  ASSERT_FALSE(noProvider.shutdowns.empty());
  EXPECT_EQ(noProvider.shutdowns.front(), E_FAIL);
  EXPECT_TRUE(noProvider.sent.empty());
  EXPECT_EQ(noProvider.finished, 1);

  LoopRun noToken = run({page()}, false, true, u"UserSecurityToken");
  // Reader and writer were set up, but the properties failed before the loop began; so no part is
  // fetched and the sender is not closed, unlike after a failure inside the loop.
  EXPECT_EQ(noToken.hr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(noToken.shutdowns, std::vector<HRESULT>{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)});
  EXPECT_TRUE(noToken.sent.empty()) << "CloseSender is not called";
  EXPECT_EQ(noToken.finished, 1);

  // COM cannot be initialised on the thread: StartOperation returns that result, as a failure of
  // the job, and nothing escapes it.
  {
    // Holds for this block only, so the racing runs below initialise COM as usual.
    com::FakeCoInitializeFailure failing(E_OUTOFMEMORY);
    LoopRun noCom = run({page()}, false, true);
    EXPECT_EQ(noCom.hr, E_OUTOFMEMORY);
    // RunPartLoop was never entered, so the one request comes from the catch block of
    // StartOperation.
    EXPECT_EQ(noCom.shutdowns, std::vector<HRESULT>{E_OUTOFMEMORY});
    EXPECT_TRUE(noCom.sent.empty());
    EXPECT_EQ(noCom.finished, 1);
  }

  // A shutdown from another thread racing the loop's end: FilterFinished once, whoever wins.
  for (int i = 0; i < 50; ++i) {
    // Repeated because one run may see only one order of the two threads. What was sent is not
    // compared, since the page goes through or is dropped depending on when the flag is set.
    LoopRun raced = run({page()}, false, true, nullptr, true);
    EXPECT_EQ(raced.hr, S_OK);
    ASSERT_EQ(raced.finished, 1) << "run " << i;
    // Neither order counts as a failure, so no shutdown may be requested.
    EXPECT_TRUE(raced.shutdowns.empty());
  }
}

}  // namespace
