// The services' start triggers: kept byte for byte with the record, replaced and removed, refused
// for bad records, rights and levels; an arrival that matches a trigger of a service whose
// program is gone journals the failed start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/DeviceText.h"
#include "system/FakeDevices.h"
#include "system/MachineState.h"
#include "system/winsvc.h"

namespace servicetriggerstest {

constexpr char16_t kName[] = u"VlqTriggerSvc";

// Members are initialised in declaration order, so manager is open before h is created with it,
// and the destructor closes them in reverse. The destructor closes handles but deletes no service.
// The program path names a file that is not there, which the arrival test relies on.
struct Service {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE h =
      CreateServiceW(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, u"C:\\gone\\svc.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Service() {
    CloseServiceHandle(h);
    CloseServiceHandle(manager);
  }
};

// Asks twice: the first call has no buffer and just learns the size, the second fills a buffer of
// that size. The pointers inside the returned record lead into this buffer, so a caller must keep
// the vector while it follows them.
std::vector<BYTE> Query(SC_HANDLE service) {
  DWORD needed = 0;
  QueryServiceConfig2W(service, SERVICE_CONFIG_TRIGGER_INFO, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_TRIGGER_INFO, buffer.data(), needed, &needed));
  return buffer;
}

TEST(ServiceTriggers, KeptByteForByteReplacedAndRemoved) {
  Service s;
  ASSERT_NE(s.h, nullptr);
  // The temporary vector lives until the end of the comparison, long enough to read the count out
  // of it.
  EXPECT_EQ(reinterpret_cast<const SERVICE_TRIGGER_INFO*>(Query(s.h).data())->cTriggers, 0u) << "none at first";

  GUID subtype = sys::GuidOf(sys::kUsbDeviceInterfaceGuid);
  // Zero bytes at the start and in the middle show that cbData bounds the data, not a terminator.
  BYTE binary[] = {0x00, 0xFF, 0x10, 0x00, 0x7F};
  char16_t text[] = u"USB\\VID_2B4C&PID_0300";
  // The string item counts its terminator: 21 characters plus one make 22, so 44 bytes.
  SERVICE_TRIGGER_SPECIFIC_DATA_ITEM items[] = {
      {SERVICE_TRIGGER_DATA_TYPE_BINARY, sizeof binary, binary},
      {SERVICE_TRIGGER_DATA_TYPE_STRING, sizeof text, reinterpret_cast<BYTE*>(text)}};
  // The second trigger differs in type and action and has no items, so a record with an empty item
  // list is covered too.
  SERVICE_TRIGGER triggers[] = {
      {SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL, SERVICE_TRIGGER_ACTION_SERVICE_START, &subtype, 2, items},
      {20, SERVICE_TRIGGER_ACTION_SERVICE_STOP, &subtype, 0, nullptr}};
  SERVICE_TRIGGER_INFO info{2, triggers, nullptr};
  ASSERT_TRUE(ChangeServiceConfig2W(s.h, SERVICE_CONFIG_TRIGGER_INFO, &info)) << GetLastError();

  std::vector<BYTE> buffer = Query(s.h);
  const auto* read = reinterpret_cast<const SERVICE_TRIGGER_INFO*>(buffer.data());
  ASSERT_EQ(read->cTriggers, 2u);
  const SERVICE_TRIGGER& first = read->pTriggers[0];
  EXPECT_EQ(first.dwTriggerType, SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL);
  EXPECT_TRUE(IsEqualGUID(*first.pTriggerSubtype, subtype));
  ASSERT_EQ(first.cDataItems, 2u);
  EXPECT_EQ(std::vector<BYTE>(first.pDataItems[0].pData, first.pDataItems[0].pData + first.pDataItems[0].cbData),
            std::vector<BYTE>(binary, binary + sizeof binary));
  EXPECT_EQ(first.pDataItems[1].cbData, sizeof text);
  // Building the string from a bare pointer needs the stored terminator, which the size check
  // above covers.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(first.pDataItems[1].pData)), text);
  EXPECT_EQ(read->pTriggers[1].dwTriggerType, 20u);
  EXPECT_EQ(read->pTriggers[1].dwAction, SERVICE_TRIGGER_ACTION_SERVICE_STOP);
  EXPECT_EQ(read->pTriggers[1].cDataItems, 0u);
  DWORD needed = 0;
  // One byte too few must fail and still report the full size, so that a caller can retry.
  EXPECT_FALSE(QueryServiceConfig2W(s.h, SERVICE_CONFIG_TRIGGER_INFO, buffer.data(),
                                    static_cast<DWORD>(buffer.size() - 1), &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, buffer.size());

  // A matching arrival starts the stopped service: its program is gone, so the start fails.
  sys::PlugFakeDevice(sys::FakeUsbNode("USB\\VID_2B4C&PID_0300\\S1", {"usb\\VID_2B4C&pid_0300"}, "lan",
                                       {sys::kUsbDeviceInterfaceGuid}));
  // The prefix fits both "triggered by" and "trigger start failed" lines, and rfind at position 0
  // is a starts-with test. The plugged hardware id differs from the trigger's text in letter case,
  // so the match has to ignore case.
  std::vector<std::string> lines;
  for (const std::string& line : sys::ReadJournal())
    if (line.rfind("service VlqTriggerSvc trigger", 0) == 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "service VlqTriggerSvc triggered by " +
                          sys::InterfacePath("USB\\VID_2B4C&PID_0300\\S1", sys::kUsbDeviceInterfaceGuid));
  EXPECT_EQ(lines[2], "service VlqTriggerSvc trigger start failed " + std::to_string(ERROR_FILE_NOT_FOUND));

  // A count of zero clears the list, and its null pointer is accepted because there is nothing to
  // read.
  SERVICE_TRIGGER_INFO none{0, nullptr, nullptr};
  ASSERT_TRUE(ChangeServiceConfig2W(s.h, SERVICE_CONFIG_TRIGGER_INFO, &none));
  EXPECT_EQ(reinterpret_cast<const SERVICE_TRIGGER_INFO*>(Query(s.h).data())->cTriggers, 0u);
}

TEST(ServiceTriggers, RefusedRecordsRightsAndLevels) {
  Service s;
  ASSERT_NE(s.h, nullptr);
  GUID subtype = sys::GuidOf(sys::kUsbPrintInterfaceGuid);
  // Claims four bytes but points to none.
  SERVICE_TRIGGER_SPECIFIC_DATA_ITEM missing{SERVICE_TRIGGER_DATA_TYPE_STRING, 4, nullptr};
  SERVICE_TRIGGER good{SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL, SERVICE_TRIGGER_ACTION_SERVICE_START, &subtype, 0,
                       nullptr};
  // This record and the next two each lack one pointer that is needed: the subtype, the item
  // array, the item's bytes.
  SERVICE_TRIGGER noSubtype{SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL, 1, nullptr, 0, nullptr};
  SERVICE_TRIGGER noItems{SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL, 1, &subtype, 2, nullptr};
  SERVICE_TRIGGER noBytes{SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL, 1, &subtype, 1, &missing};
  // A valid trigger is stored first, so the count checked after the refusals shows whether a bad
  // record replaced or cleared it.
  SERVICE_TRIGGER_INFO one{1, &good, nullptr};
  ASSERT_TRUE(ChangeServiceConfig2W(s.h, SERVICE_CONFIG_TRIGGER_INFO, &one));
  SERVICE_TRIGGER_INFO bad[] = {
      {1, nullptr, nullptr}, {1, &noSubtype, nullptr}, {1, &noItems, nullptr}, {1, &noBytes, nullptr}};
  EXPECT_FALSE(ChangeServiceConfig2W(s.h, SERVICE_CONFIG_TRIGGER_INFO, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (SERVICE_TRIGGER_INFO& b : bad) {
    EXPECT_FALSE(ChangeServiceConfig2W(s.h, SERVICE_CONFIG_TRIGGER_INFO, &b));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(reinterpret_cast<const SERVICE_TRIGGER_INFO*>(Query(s.h).data())->cTriggers, 1u) << "left as they were";

  // The record is valid, so the refusal can come only from the level.
  EXPECT_FALSE(ChangeServiceConfig2W(s.h, 1, &one));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceConfig2W(s.h, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  // This handle may query the status but neither read nor change the configuration, so both calls
  // below must be denied, even the plain size query.
  SC_HANDLE readOnly = OpenServiceW(s.manager, kName, SERVICE_QUERY_STATUS);
  EXPECT_FALSE(ChangeServiceConfig2W(readOnly, SERVICE_CONFIG_TRIGGER_INFO, &one));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(QueryServiceConfig2W(readOnly, SERVICE_CONFIG_TRIGGER_INFO, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(readOnly);
}

}  // namespace servicetriggerstest
