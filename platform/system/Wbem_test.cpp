#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "system/FakeDevices.h"
#include "system/SetupAPI.h"
#include "system/UsbLan.h"
#include "system/Wbemidl.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/WideText.h"

namespace {

class Wmi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_TRUE(SUCCEEDED(locator.CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER)));
    BSTR ns = SysAllocString(u"ROOT\\StandardCimv2");
    ASSERT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
    SysFreeString(ns);
  }
  // Both interfaces are released by hand because the members outlive this call, and their release
  // must come before CoUninitialize.
  void TearDown() override {
    services = nullptr;
    locator = nullptr;
    CoUninitialize();
  }
  // The names of the adapters a query gives, or the failure.
  std::vector<std::string> Names(const std::u16string& query, HRESULT* hr = nullptr) {
    BSTR language = SysAllocString(u"WQL");
    BSTR text = SysAllocString(query.c_str());
    CComPtr<IEnumWbemClassObject> results;
    const HRESULT r = services->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY, nullptr, &results);
    SysFreeString(language);
    SysFreeString(text);
    if (hr) *hr = r;
    std::vector<std::string> names;
    // A failed query and one without matches both give an empty list; only `hr` tells them apart.
    if (FAILED(r)) return names;
    for (;;) {
      CComPtr<IWbemClassObject> object;
      ULONG n = 0;
      results->Next(WBEM_INFINITE, 1, &object, &n);
      // The count ends the loop, since the end is reported as WBEM_S_FALSE, which is a success
      // code.
      if (n == 0) break;
      VARIANT v;
      VariantInit(&v);
      object->Get(u"Name", 0, &v, nullptr, nullptr);
      // The text is copied out before VariantClear frees the BSTR.
      names.push_back(win32::Utf16ToUtf8(v.bstrVal));
      VariantClear(&v);
    }
    return names;
  }
  CComPtr<IWbemLocator> locator;
  CComPtr<IWbemServices> services;
};

}  // namespace

TEST_F(Wmi, QueriesAndTheEnableMethod) {
  // E1 starts with status 2, which Enable must turn into 1; the closing 5 of E3 comes back as its
  // ReturnValue.
  sys::AddFakeAdapter({"E1", "Orvanta USB-LAN #1", "USB\\VID_2B4C&PID_0300\\A", 2});
  sys::AddFakeAdapter({"E2", "It's \\ odd", "USB\\VID_2B4C&PID_0300\\B", 1});
  sys::AddFakeAdapter({"E3", "Intel Ethernet", "PCI\\VEN_8086", 1, "wmi", "e1d.sys", 5});
  EXPECT_EQ(Names(u"SELECT * FROM MSFT_NetAdapter Where InterfaceDescription Like '%orvanta%'"),
            std::vector<std::string>{"E1"});
  EXPECT_EQ(Names(u"SELECT * FROM MSFT_NetAdapter WHERE InterfaceDescription='It\\'s \\\\ odd'"),
            std::vector<std::string>{"E2"});
  EXPECT_TRUE(Names(u"SELECT * FROM MSFT_NetAdapter WHERE InterfaceDescription='It's'").empty());
  HRESULT hr = S_OK;
  // Only a single comparison is accepted, so the added OR must fail the query instead of matching
  // every adapter.
  Names(u"SELECT * FROM MSFT_NetAdapter WHERE InterfaceDescription='x' OR 1=1", &hr);
  EXPECT_EQ(hr, WBEM_E_INVALID_QUERY);

  for (const char* name : {"E1", "E3"}) {
    BSTR path = SysAllocString((u"MSFT_NetAdapter.Name=\"" + win32::Utf8ToUtf16(name) + u"\"").c_str());
    BSTR method = SysAllocString(u"Enable");
    CComPtr<IWbemClassObject> out;
    // The call itself succeeds for both adapters; the method's own outcome, 0 or 5, is in the
    // output object.
    EXPECT_EQ(services->ExecMethod(path, method, 0, nullptr, nullptr, &out, nullptr), S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(out->Get(u"ReturnValue", 0, &v, nullptr, nullptr), S_OK);
    EXPECT_EQ(v.lVal, std::string(name) == "E1" ? 0 : 5);
    SysFreeString(path);
    SysFreeString(method);
  }
  EXPECT_EQ(sys::FakeAdapterStatus("E1"), 1);
  // The refused Enable of E3 is journalled too, in call order.
  EXPECT_EQ(sys::JournalLines(),
            (std::vector<std::string>{"wmi Enable Orvanta USB-LAN #1", "wmi Enable Intel Ethernet"}));
}

TEST(SetupApi, RestartsANetworkDevice) {
  sys::AddFakeAdapter({"E1", "Orvanta USB-LAN #1", "USB\\VID_2B4C&PID_0300\\A", 2, "setupapi"});
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
  char name[256] = {};
  // Passing 255 of the 256 zeroed bytes keeps a terminator at the end.
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                reinterpret_cast<BYTE*>(name), 255, nullptr));
  EXPECT_STREQ(name, "Orvanta USB-LAN #1");
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &device)) << "no parameters set";
  // The header carries its own size, while the call below takes the size of the whole structure.
  SP_PROPCHANGE_PARAMS params{
      {sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_START, DICS_FLAG_CONFIGSPECIFIC, 0};
  ASSERT_TRUE(SetupDiSetClassInstallParamsW(set, &device, &params.ClassInstallHeader, sizeof params));
  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &device));
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &device));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(sys::FakeAdapterStatus("E1"), 1);
}

TEST(UsbLanDevice, RequestsAndRecordLayout) {
  EXPECT_EQ(CreateFileW(u"\\\\.\\UsbLan", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE)
      << "no driver yet";
  sys::UsbLanDeviceInfo info;
  info.adapterNumber = 4;
  info.deviceIp = {127, 0, 0, 9};
  info.strings[2] = u"SN";
  sys::AddFakeUsbLanAdapter(2, info);
  HANDLE device = CreateFileW(u"\\\\.\\UsbLan", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  BYTE active[8] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_USBLAN_DEVICES_ACTIVE, nullptr, 0, active, 8, &returned, nullptr));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(active[0], 1);
  // Bit 2 is set (1 << 2 = 0x04) for the adapter added at index 2.
  EXPECT_EQ(active[4], 0x04);
  std::vector<BYTE> record(1578);
  // The record is asked for by index 2, but its first byte is the adapter number, 4.
  DWORD index = 2;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_USBLAN_DEVICE_INFO, &index, 4, record.data(), 1578, &returned, nullptr));
  EXPECT_EQ(record[0], 4);
  EXPECT_EQ(record[12], 127);
  EXPECT_EQ(record[15], 9);
  // Two bytes precede the characters of strings[2], so "SN" gives 2 + 2 * 2 = 6.
  EXPECT_EQ(record[1048], 6);
  EXPECT_EQ(record[1050], 'S');
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_USBLAN_DEVICE_INFO, &index, 4, record.data(), 100, &returned, nullptr));
  // The reset takes the adapter number, not the index used above.
  DWORD adapter = 4;
  EXPECT_TRUE(DeviceIoControl(device, IOCTL_USBLAN_RESET_ADAPTER, &adapter, 4, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(sys::JournalLines(), std::vector<std::string>{"usblan reset 4"});
  CloseHandle(device);
}
