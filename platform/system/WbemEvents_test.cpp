// WMI event queries on "ROOT\CIMV2": the two texts served, the changes of the machine's devices
// they report once a second (driven on a manual clock, one look per second), the end of a query,
// the unsecured apartment's stubs and a refused connection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "system/FakeDevices.h"
#include "system/Wbemidl.h"
#include "win32/FakeClock.h"
#include "win32/WideText.h"

namespace {

// One clock for every test here: the layer's thread may still sleep on it when a test ends, and
// the next test's Advance wakes it.
win32::ManualClock& TestClock() {
  static auto* clock = new win32::ManualClock();
  return *clock;
}

// A sink that keeps what it was told: the event classes of each Indicate, and each status.
class RecordingSink final : public IWbemObjectSink {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IWbemObjectSink) {
      *ppv = static_cast<IWbemObjectSink*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP Indicate(LONG count, IWbemClassObject** objects) override {
    std::vector<std::string> batch;
    for (LONG i = 0; i < count; ++i) {
      VARIANT v;
      objects[i]->Get(u"__CLASS", 0, &v, nullptr, nullptr);
      std::string text = win32::Utf16ToUtf8(v.bstrVal);
      VariantClear(&v);
      objects[i]->Get(u"TargetClass", 0, &v, nullptr, nullptr);
      text += " " + win32::Utf16ToUtf8(v.bstrVal);
      VariantClear(&v);
      batch.push_back(text);
    }
    std::lock_guard hold(lock);
    batches.push_back(batch);
    changed.notify_all();
    return WBEM_S_NO_ERROR;
  }
  STDMETHODIMP SetStatus(LONG flags, HRESULT result, BSTR, IWbemClassObject*) override {
    std::lock_guard hold(lock);
    statuses.emplace_back(flags, result);
    return WBEM_S_NO_ERROR;
  }
  // Waits (bounded, in real time) for the n-th batch.
  bool WaitForBatches(std::size_t n) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return batches.size() >= n; });
  }
  std::vector<std::vector<std::string>> Batches() {
    std::lock_guard hold(lock);
    return batches;
  }

  ULONG refs = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::pair<LONG, HRESULT>> statuses;
};

class WmiEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = win32::InstallClock(&TestClock());
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_TRUE(SUCCEEDED(locator.CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER)));
    ASSERT_EQ(
        locator->ConnectServer(CComBSTR(u"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
        S_OK);
  }
  void TearDown() override {
    services = nullptr;
    locator = nullptr;
    CoUninitialize();
    win32::InstallClock(previous_);
  }
  HRESULT Subscribe(const std::u16string& text, IWbemObjectSink* sink, LONG flags = WBEM_FLAG_SEND_STATUS) {
    return services->ExecNotificationQueryAsync(CComBSTR(u"WQL"), CComBSTR(text), flags, nullptr, sink);
  }
  // One look of the layer: its thread sleeps on the clock, a second passes, and the thread has
  // looked and sleeps again (so that a change made next waits for the next look).
  static void OneSecond() {
    LastSecond();
    ASSERT_TRUE(TestClock().WaitForWaiters(1));
  }
  // The same when no query is left: the thread looks and ends.
  static void LastSecond() {
    ASSERT_TRUE(TestClock().WaitForWaiters(1));
    TestClock().Advance(1000);
  }

  CComPtr<IWbemLocator> locator;
  CComPtr<IWbemServices> services;
  win32::Clock* previous_ = nullptr;
};

TEST_F(WmiEvents, OnlyTheTwoQueryTextsAreServed) {
  RecordingSink sink;
  const std::u16string other[] = {
      u"SELECT * FROM __InstanceOperationEvent WITHIN 1 Where TargetInstance ISA 'Win32_NetworkAdapter'And "
      u"TargetInstance.Description Like '%Orvanta%'",  // one blank after the event class
      u"select * from __InstanceOperationEvent WITHIN 1 Where TargetInstance ISA 'Win32_NetworkAdapterConfiguration' "
      u"OR TargetInstance ISA 'Win32_PNPEntity'",
      u"SELECT * FROM Win32_NetworkAdapter",
      u"",
  };
  for (const std::u16string& text : other)
    EXPECT_EQ(Subscribe(text, &sink), WBEM_E_INVALID_QUERY) << win32::Utf16ToUtf8(text);
  EXPECT_EQ(
      services->ExecNotificationQueryAsync(CComBSTR(u"SQL"), CComBSTR(kOrvantaAdapterEventQuery), 0, nullptr, &sink),
      WBEM_E_INVALID_QUERY_TYPE);
  EXPECT_EQ(Subscribe(kOrvantaAdapterEventQuery, nullptr), WBEM_E_INVALID_PARAMETER);
  EXPECT_EQ(sink.refs, 0u) << "a refused query keeps no reference";
  EXPECT_EQ(services->CancelAsyncCall(&sink), WBEM_E_NOT_FOUND);

  CComPtr<IWbemServices> standard;
  ASSERT_EQ(locator->ConnectServer(CComBSTR(u"ROOT\\StandardCimv2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                   &standard),
            S_OK);
  EXPECT_EQ(
      standard->ExecNotificationQueryAsync(CComBSTR(u"WQL"), CComBSTR(kOrvantaAdapterEventQuery), 0, nullptr, &sink),
      WBEM_E_INVALID_QUERY);
}

TEST_F(WmiEvents, EachQueryReportsItsChangesOnceASecond) {
  RecordingSink adapters, everything;
  ASSERT_EQ(Subscribe(kOrvantaAdapterEventQuery, &adapters), S_OK);
  ASSERT_EQ(Subscribe(kAdapterOrDeviceEventQuery, &everything), S_OK);
  EXPECT_EQ(adapters.refs, 1u);
  ASSERT_EQ(adapters.statuses.size(), 1u);
  EXPECT_EQ(adapters.statuses[0].first, WBEM_STATUS_PROGRESS);

  // A device of another class: only the second query sees it. The first looks in the same second
  // and sends nothing.
  sys::PlugDevice(sys::FakeUsbNode("HID\\VID_046D&PID_C077\\7&1", {}, "USB Input Device", {}));
  OneSecond();
  ASSERT_TRUE(everything.WaitForBatches(1));
  EXPECT_EQ(everything.Batches()[0], std::vector<std::string>{"__InstanceCreationEvent Win32_PNPEntity"});

  // The printers' USB-LAN adapter: both see it, each with all its changes in one batch.
  sys::AddFakeAdapter({"Ethernet 3", "Orvanta High Speed USB Connection", "USB\\VID_2B4C&PID_0300\\SN7"});
  OneSecond();
  ASSERT_TRUE(everything.WaitForBatches(2));
  ASSERT_TRUE(adapters.WaitForBatches(1));
  EXPECT_EQ(adapters.Batches(),
            (std::vector<std::vector<std::string>>{{"__InstanceCreationEvent Win32_NetworkAdapter"}}));
  EXPECT_EQ(everything.Batches()[1].size(), 2u) << "the device node and its configuration";

  // Nothing changes: nothing is sent.
  OneSecond();
  OneSecond();
  // Its adapter goes down, then the node leaves.
  sys::UpdateMachineState([](sys::MachineState& s) { s.adapters[0].status = 2; });
  OneSecond();
  ASSERT_TRUE(adapters.WaitForBatches(2));
  EXPECT_EQ(adapters.Batches()[1], std::vector<std::string>{"__InstanceModificationEvent Win32_NetworkAdapter"});
  sys::UnplugDevice("USB\\VID_2B4C&PID_0300\\SN7");
  OneSecond();
  ASSERT_TRUE(adapters.WaitForBatches(3));
  EXPECT_EQ(adapters.Batches()[2], std::vector<std::string>{"__InstanceDeletionEvent Win32_NetworkAdapter"});
  ASSERT_TRUE(everything.WaitForBatches(4));
  EXPECT_EQ(everything.Batches().size(), 4u) << "no batch for the seconds without change";

  EXPECT_EQ(services->CancelAsyncCall(&adapters), S_OK);
  EXPECT_EQ(services->CancelAsyncCall(&everything), S_OK);
  EXPECT_EQ(adapters.refs, 0u);
  ASSERT_EQ(adapters.statuses.size(), 2u);
  EXPECT_EQ(adapters.statuses[1], std::make_pair(WBEM_STATUS_COMPLETE, WBEM_E_CALL_CANCELLED));
  LastSecond();  // the layer's thread looks once more, finds no query and ends
}

TEST_F(WmiEvents, NoIndicateAfterCancelAsyncCallReturns) {
  RecordingSink cancelled, witness;
  ASSERT_EQ(Subscribe(kAdapterOrDeviceEventQuery, &cancelled, 0), S_OK);
  ASSERT_EQ(Subscribe(kAdapterOrDeviceEventQuery, &witness, 0), S_OK);
  EXPECT_TRUE(cancelled.statuses.empty()) << "no status without WBEM_FLAG_SEND_STATUS";
  ASSERT_EQ(services->CancelAsyncCall(&cancelled), S_OK);
  EXPECT_EQ(cancelled.refs, 0u);
  EXPECT_TRUE(cancelled.statuses.empty());
  sys::PlugDevice(sys::FakeUsbNode("USB\\VID_1234&PID_0001\\X1", {}, "A device", {}));
  OneSecond();
  ASSERT_TRUE(witness.WaitForBatches(1));
  EXPECT_TRUE(cancelled.Batches().empty());
  EXPECT_EQ(services->CancelAsyncCall(&cancelled), WBEM_E_NOT_FOUND);
  // Releasing the services ends its queries too.
  services = nullptr;
  EXPECT_EQ(witness.refs, 0u);
  LastSecond();
}

TEST_F(WmiEvents, TheUnsecuredApartmentsStubForwardsToTheSinkAndHoldsIt) {
  CComPtr<IUnsecuredApartment> apartment;
  ASSERT_EQ(apartment.CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  RecordingSink sink;
  IUnknown* stub = nullptr;
  ASSERT_EQ(apartment->CreateObjectStub(&sink, &stub), S_OK);
  EXPECT_EQ(sink.refs, 1u);
  IWbemObjectSink* forwarder = nullptr;
  ASSERT_EQ(stub->QueryInterface(IID_IWbemObjectSink, reinterpret_cast<void**>(&forwarder)), S_OK);
  EXPECT_EQ(forwarder->Indicate(0, nullptr), WBEM_S_NO_ERROR);
  EXPECT_EQ(forwarder->SetStatus(WBEM_STATUS_COMPLETE, S_OK, nullptr, nullptr), WBEM_S_NO_ERROR);
  EXPECT_EQ(sink.Batches().size(), 1u);
  EXPECT_EQ(sink.statuses.size(), 1u);
  forwarder->Release();
  stub->Release();
  EXPECT_EQ(sink.refs, 0u);
  EXPECT_EQ(apartment->CreateObjectStub(nullptr, &stub), E_INVALIDARG);
  EXPECT_EQ(stub, nullptr);
}

TEST_F(WmiEvents, ARefusedConnectionGivesNoServices) {
  sys::RefuseCimv2Connection();
  IWbemServices* refused = nullptr;
  EXPECT_EQ(locator->ConnectServer(CComBSTR(u"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &refused),
            WBEM_E_ACCESS_DENIED);
  EXPECT_EQ(refused, nullptr);
  sys::RefuseCimv2Connection(false);
  CComPtr<IWbemServices> again;
  EXPECT_EQ(locator->ConnectServer(CComBSTR(u"root\\cimv2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &again),
            S_OK);
}

}  // namespace
