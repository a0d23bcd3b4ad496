/*
 * Exercises printer driver, queue and port handling through the winspool calls, then checks that
 * the results agree across the places that hold them: the spooler's database, the registry, the
 * driver folder, the device list and the driver events. The fixture gives each test an empty
 * database and device list, a fresh set of driver files and a handler that logs events. Tests then
 * add a driver, usually a port and queues on top of it, and delete, rename or restart to see what
 * follows. Order matters here: a queue names a port and a driver added before it, and a driver can
 * be deleted once no queue uses it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "spooler/DriverEvents.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

using spooler::SpoolerStore;
using win32::Utf16ToUtf8;

namespace {

// Ends in a backslash, as kPrinterKey does, so a file or queue name can be appended directly.
constexpr char16_t kFolder[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
// Tied to the driver name Orvanta and to the version 3 that AddDriver puts in cVersion; change
// them together.
constexpr char16_t kDriverKey[] =
    u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\Orvanta";
constexpr char16_t kPrinterKey[] = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr CLSID kFilterClass = {0x1b2c3d4e, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Kept outside the fixture because the handler is a lambda without captures, installed for the
// spooler as a whole.
std::vector<std::string> g_driverEvents;

class SpoolerDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string db = SpoolerStore::DatabasePath();
    // Removes SQLite's side files along with the database, since a leftover write-ahead log
    // belongs to the old data. The result of remove is ignored because on a first run there is
    // nothing to delete.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    g_driverEvents.clear();
    sys::UpdateMachineState([](sys::MachineState& state) { state.devices.clear(); });
    spooler::DriverEventHandlers handlers;
    // Logs the driver name, a space and the event number, so adding Orvanta reads "Orvanta 1" and
    // deleting it "Orvanta 2".
    handlers.driverEvent = [](const spooler::DriverRecord& d, DWORD event) {
      g_driverEvents.push_back(Utf16ToUtf8(d.name) + " " + std::to_string(event));
    };
    spooler::SetDriverEventHandlers(handlers);
    ASSERT_TRUE(win32::CreateFolders(win32::MapPath(kFolder)));
    // Rewritten for each test because the deletion test removes some of them. MapPath turns the
    // Windows path into one that std::ofstream can open.
    for (const char16_t* name :
         {u"vlq07UI.dll", u"vlq07drv.gpd", u"vlq07drv.bud", u"vlq07mon.dll", u"shared.dll", u"vlq07help.hlp"})
      std::ofstream(win32::MapPath(std::u16string(kFolder) + name)) << "file";
  }
  void TearDown() override { spooler::SetDriverEventHandlers({}); }

  // The driver as the installers add it: level 6 with its dependent files, monitor and maker.
  BOOL AddDriver(const std::u16string& name, std::vector<std::u16string> dependents, DWORD flags = 0) {
    // Builds a double-null-terminated list of full paths: each entry brings its own null and one
    // more closes the list. With no dependents just the closing null remains, which reads as an
    // empty list.
    std::u16string multi;
    for (const std::u16string& d : dependents) multi += std::u16string(kFolder) + d + u'\0';
    multi += u'\0';
    // These strings stay local so that the raw pointers in info remain valid until
    // AddPrinterDriverExW returns. The UI file serves as both driver path and config file, and
    // each driver added here gets the same four main files whatever its name.
    std::u16string env = u"Windows x64", ui = std::u16string(kFolder) + u"vlq07UI.dll",
                   data = std::u16string(kFolder) + u"vlq07drv.gpd", help = std::u16string(kFolder) + u"vlq07help.hlp",
                   monitor = u"VLQ Language Monitor", type = u"RAW", maker = u"Corvexa";
    DRIVER_INFO_6W info{};
    info.cVersion = 3;
    info.pName = const_cast<LPWSTR>(name.c_str());
    info.pEnvironment = env.data();
    info.pDriverPath = ui.data();
    info.pDataFile = data.data();
    info.pConfigFile = ui.data();
    info.pHelpFile = help.data();
    info.pDependentFiles = multi.data();
    info.pMonitorName = monitor.data();
    info.pDefaultDataType = type.data();
    info.pszMfgName = maker.data();
    return AddPrinterDriverExW(nullptr, 6, reinterpret_cast<LPBYTE>(&info), flags);
  }
};

// Asks for the size first, then fetches. It needs at least one driver in the store, as an empty
// list makes the first call succeed and the first expectation fail. Callers must keep the returned
// vector while they read records from it.
std::vector<BYTE> EnumDrivers(DWORD level, DWORD& count) {
  DWORD needed = 0;
  EXPECT_FALSE(EnumPrinterDriversW(nullptr, nullptr, level, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(EnumPrinterDriversW(nullptr, nullptr, level, buffer.data(), needed, &needed, &count));
  return buffer;
}

std::vector<std::u16string> MultiString(LPCWSTR text) {
  std::vector<std::u16string> list;
  // Steps past each string and its null: "a.dll" has 5 characters, so the next entry starts 6
  // further on. An empty string ends the list, and a null pointer gives an empty result.
  for (; text && *text; text += list.back().size() + 1) list.emplace_back(text);
  return list;
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string KeyText(const std::u16string& key, const char16_t* value) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  std::vector<char16_t> buffer(512);
  // The size is in bytes: 1000 fits within the buffer's 512 two-byte characters.
  DWORD size = 1000, type = 0;
  const LSTATUS e = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
  RegCloseKey(k);
  if (e != ERROR_SUCCESS) return "<none>";
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(buffer.data()));
  std::string text;
  // Leaves out the last character, the closing null, and shows inner nulls as bars. A list of "a"
  // and "b" is stored as a, null, b, null, null and comes out as "a|b|".
  for (DWORD i = 0; i + 1 < size / 2; ++i) text += buffer[i] ? static_cast<char>(buffer[i]) : '|';
  return text;
}

// Returns the open printer handle, or null on failure; the caller closes it. The names are copied
// because PRINTER_INFO_2W takes pointers to writable text.
HANDLE AddQueue(const std::u16string& name, const std::u16string& port, const std::u16string& driver) {
  PRINTER_INFO_2W info{};
  std::u16string n = name, p = port, d = driver;
  info.pPrinterName = n.data();
  info.pPortName = p.data();
  info.pDriverName = d.data();
  return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
}

}  // namespace

TEST_F(SpoolerDrivers, LevelsThreeAndSixListEveryFile) {
  // No driver yet: an empty list needs no buffer; an unknown level is refused.
  DWORD needed = 1, count = 1;
  EXPECT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 6, nullptr, 0, &needed, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(EnumPrinterDriversW(nullptr, nullptr, 4, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  DRIVER_INFO_3W unnamed{};
  EXPECT_FALSE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&unnamed), 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The same nameless structure now fails on its level, so an unsupported level is reported ahead
  // of the missing name.
  EXPECT_FALSE(AddPrinterDriverExW(nullptr, 4, reinterpret_cast<LPBYTE>(&unnamed), 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);

  ASSERT_TRUE(AddDriver(u"Orvanta", {u"vlq07drv.bud", u"vlq07mon.dll", u"shared.dll"}));
  EXPECT_EQ(g_driverEvents, std::vector<std::string>{"Orvanta 1"});
  std::vector<BYTE> six = EnumDrivers(6, count);
  ASSERT_EQ(count, 1u);
  const auto* d6 = reinterpret_cast<const DRIVER_INFO_6W*>(six.data());
  EXPECT_EQ(std::u16string(d6->pName), u"Orvanta");
  EXPECT_EQ(std::u16string(d6->pszMfgName), u"Corvexa");
  EXPECT_EQ(std::u16string(d6->pMonitorName), u"VLQ Language Monitor");
  const std::vector<std::u16string> dependents = MultiString(d6->pDependentFiles);
  ASSERT_EQ(dependents.size(), 3u);
  // The paths must come back in a form that opens as they stand, not as bare file names.
  for (const LPCWSTR file : {d6->pDriverPath, d6->pDataFile, d6->pConfigFile, d6->pHelpFile})
    EXPECT_TRUE(Exists(file)) << Utf16ToUtf8(file);
  for (const std::u16string& file : dependents) EXPECT_TRUE(Exists(file)) << Utf16ToUtf8(file);

  std::vector<BYTE> three = EnumDrivers(3, count);
  const auto* d3 = reinterpret_cast<const DRIVER_INFO_3W*>(three.data());
  EXPECT_EQ(std::u16string(d3->pHelpFile), std::u16string(kFolder) + u"vlq07help.hlp");
  EXPECT_EQ(MultiString(d3->pDependentFiles), dependents);
  std::vector<BYTE> two = EnumDrivers(2, count);
  EXPECT_EQ(std::u16string(reinterpret_cast<const DRIVER_INFO_2W*>(two.data())->pDataFile),
            std::u16string(kFolder) + u"vlq07drv.gpd");

  // The queue's driver at levels 3 and 6.
  ASSERT_EQ(spooler::AddTcpPort(u"IP_10.0.0.9", u"10.0.0.9", 9100, u""), ERROR_SUCCESS);
  HANDLE queue = AddQueue(u"Orvanta", u"IP_10.0.0.9", u"Orvanta");
  ASSERT_NE(queue, nullptr);
  for (DWORD level : {3u, 6u}) {
    EXPECT_FALSE(GetPrinterDriverW(queue, nullptr, level, nullptr, 0, &needed));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterDriverW(queue, nullptr, level, buffer.data(), needed, &needed));
    // One cast serves both levels because DRIVER_INFO_6W begins with the same fields as
    // DRIVER_INFO_3W, so pDependentFiles sits at the same offset.
    EXPECT_EQ(MultiString(reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data())->pDependentFiles), dependents);
  }
  EXPECT_FALSE(GetPrinterDriverW(queue, nullptr, 4, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  ClosePrinter(queue);

  // The driver's key, with the files by name.
  EXPECT_EQ(KeyText(kDriverKey, u"Driver"), "vlq07UI.dll");
  EXPECT_EQ(KeyText(kDriverKey, u"Data File"), "vlq07drv.gpd");
  EXPECT_EQ(KeyText(kDriverKey, u"Help File"), "vlq07help.hlp");
  // The trailing bar is the last entry's own null; the null that closes the list is dropped by
  // KeyText.
  EXPECT_EQ(KeyText(kDriverKey, u"Dependent Files"), "vlq07drv.bud|vlq07mon.dll|shared.dll|");
  EXPECT_EQ(KeyText(kDriverKey, u"Monitor"), "VLQ Language Monitor");
  // The same driver again without a copy flag is refused.
  EXPECT_FALSE(AddDriver(u"Orvanta", {}));
  EXPECT_EQ(GetLastError(), ERROR_PRINTER_DRIVER_ALREADY_INSTALLED);
}

TEST_F(SpoolerDrivers, DeletedWithFlagsOnceNoQueueUsesIt) {
  ASSERT_TRUE(AddDriver(u"Orvanta", {u"vlq07drv.bud", u"vlq07mon.dll", u"shared.dll"}));
  // Shares more than shared.dll with Orvanta, since AddDriver also gives it the same UI, data,
  // config and help files. That leaves vlq07drv.bud and vlq07mon.dll as the files Orvanta alone
  // lists.
  ASSERT_TRUE(AddDriver(u"Other", {u"shared.dll"}));
  spooler::DriverRecord record;
  ASSERT_EQ(SpoolerStore::GetDriver(u"Orvanta", spooler::kDefaultEnvironment, record), ERROR_SUCCESS);
  // A GUID in braces takes 38 characters and a null, so 40 is enough.
  WCHAR clsid[40];
  StringFromGUID2(kFilterClass, clsid, 40);
  record.filterClasses = {clsid};
  // Storing a record under an existing name succeeds here, unlike AddPrinterDriverExW without a
  // copy flag, so the filter class can be attached to the installed driver.
  ASSERT_EQ(SpoolerStore::AddDriver(record), ERROR_SUCCESS);
  ASSERT_EQ(com::RegisterPlugInClass(kFilterClass, std::u16string(kFolder) + u"vlq07UI.dll"), S_OK);
  const std::u16string classKey = u"CLSID\\" + std::u16string(clsid);
  HKEY key = nullptr;
  // Proves the class key exists now; otherwise its absence after the deletion would show nothing.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(spooler::AddTcpPort(u"IP_10.0.0.9", u"10.0.0.9", 9100, u""), ERROR_SUCCESS);
  // The driver name is in lower case on purpose: the queue must still count as a user of Orvanta
  // when the deletion is tried.
  HANDLE queue = AddQueue(u"Card", u"IP_10.0.0.9", u"orvanta");
  ASSERT_NE(queue, nullptr);
  // Drops the events from the two adds, so the refused deletion can be seen to raise none.
  g_driverEvents.clear();
  EXPECT_FALSE(DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(u"Orvanta"), 5, 0));
  EXPECT_EQ(GetLastError(), 3001u);  // ERROR_PRINTER_DRIVER_IN_USE
  EXPECT_TRUE(g_driverEvents.empty());
  EXPECT_TRUE(DeletePrinter(queue));
  ClosePrinter(queue);

  // Bad requests change nothing.
  EXPECT_FALSE(DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(u"Orvanta"), 0x10, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The driver was added as version 3, so asking for version 4 finds no match.
  EXPECT_FALSE(
      DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(u"Orvanta"), DPD_DELETE_SPECIFIC_VERSION, 4));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINTER_DRIVER);
  EXPECT_FALSE(DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(u"Nothing"), 5, 0));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINTER_DRIVER);

  ASSERT_TRUE(DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(u"Orvanta"), 5, 0));
  EXPECT_EQ(g_driverEvents, std::vector<std::string>{"Orvanta 2"});
  EXPECT_EQ(SpoolerStore::GetDriver(u"Orvanta", spooler::kDefaultEnvironment, record), ERROR_UNKNOWN_PRINTER_DRIVER);
  for (const char16_t* gone : {u"vlq07drv.bud", u"vlq07mon.dll"})
    EXPECT_FALSE(Exists(std::u16string(kFolder) + gone)) << Utf16ToUtf8(gone);
  // What the other driver lists stays.
  for (const char16_t* kept : {u"shared.dll", u"vlq07UI.dll", u"vlq07drv.gpd", u"vlq07help.hlp"})
    EXPECT_TRUE(Exists(std::u16string(kFolder) + kept)) << Utf16ToUtf8(kept);
  EXPECT_EQ(KeyText(kDriverKey, u"Driver"), "<no key>");
  // The filter class listed in the driver's record is unregistered along with the driver.
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);

  // Without file flags the files stay.
  ASSERT_TRUE(DeletePrinterDriverW(nullptr, nullptr, u"Other"));
  EXPECT_TRUE(Exists(std::u16string(kFolder) + u"shared.dll"));
}

TEST_F(SpoolerDrivers, QueuesCarryKeysTheBidiAttributeAndASoftwareDevice) {
  sys::AddFakeDevice({"USB\\VID_2B4C&PID_0200\\SN9", sys::kUsbClassGuid, "", "USB printer"});
  // The queue's own device should later show this container ID, which ties it to the USB device
  // behind its port.
  sys::UpdateMachineState([](sys::MachineState& s) {
    for (sys::DeviceRecord& d : s.devices)
      if (d.instanceId == "USB\\VID_2B4C&PID_0200\\SN9") d.containerId = "{11111111-2222-3333-4444-555555555555}";
  });
  ASSERT_EQ(spooler::AddUsbPort(u"USB001", u"/nowhere", u"USB\\VID_2B4C&PID_0200\\SN9"), ERROR_SUCCESS);
  ASSERT_TRUE(AddDriver(u"Orvanta", {}));
  // Written straight to the store with nothing but a name, so it has no language monitor. Its
  // queue, on the same port as the other, must come out without the bidirectional attribute.
  spooler::DriverRecord plain;
  plain.name = u"Plain";
  ASSERT_EQ(SpoolerStore::AddDriver(plain), ERROR_SUCCESS);

  HANDLE queue = AddQueue(u"Orvanta", u"USB001", u"Orvanta");
  ASSERT_NE(queue, nullptr);
  HANDLE other = AddQueue(u"Plain Queue", u"USB001", u"Plain");
  ASSERT_NE(other, nullptr);
  spooler::PrinterRecord record;
  ASSERT_EQ(SpoolerStore::GetPrinter(u"Orvanta", record), ERROR_SUCCESS);
  EXPECT_TRUE(record.attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI);
  ASSERT_EQ(SpoolerStore::GetPrinter(u"Plain Queue", record), ERROR_SUCCESS);
  EXPECT_FALSE(record.attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI);

  const std::u16string key = std::u16string(kPrinterKey) + u"Orvanta";
  EXPECT_EQ(KeyText(key, u"Name"), "Orvanta");
  EXPECT_EQ(KeyText(key, u"Port"), "USB001");
  EXPECT_EQ(KeyText(key, u"Printer Driver"), "Orvanta");
  // KeyText prints a DWORD in decimal, hence to_string: 0x40 | 0x800 gives "2112".
  EXPECT_EQ(KeyText(key, u"Attributes"), std::to_string(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI));
  EXPECT_EQ(KeyText(u"System\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\UsbPortList", u"USB001"),
            "/nowhere");

  // Reads the machine state afresh on each call. Searching with rfind from position 0 matches the
  // prefix alone, which leaves out the USB device added above.
  auto queueDevices = [] {
    std::vector<sys::DeviceRecord> list;
    for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
      if (d.instanceId.rfind("SWD\\PRINTENUM\\{", 0) == 0) list.push_back(d);
    return list;
  };
  std::vector<sys::DeviceRecord> devices = queueDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].friendlyName, "Orvanta");
  EXPECT_EQ(devices[0].classGuid, "{1ED2BBF9-11F0-4084-B21F-AD83A8E6DCDC}");
  // The maker comes from the pszMfgName of the queue's driver.
  EXPECT_EQ(devices[0].manufacturer, "Corvexa");
  EXPECT_EQ(devices[0].containerId, "{11111111-2222-3333-4444-555555555555}");
  EXPECT_TRUE(devices[0].present);
  EXPECT_NE(devices[0].instanceId, devices[1].instanceId);

  // A rename: the device and the key follow.
  DWORD needed = 0;
  // Meant to fail: with no buffer it just reports the size needed.
  GetPrinterW(queue, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(queue, 2, buffer.data(), needed, &needed));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  std::u16string renamed = u"Orvanta (Copy 1)";
  // Changes the name alone and hands back the other fields as GetPrinterW gave them. The new
  // string must outlive the SetPrinterW call, as the structure merely points to it.
  info->pPrinterName = renamed.data();
  ASSERT_TRUE(SetPrinterW(queue, 2, buffer.data(), 0));
  EXPECT_EQ(queueDevices()[0].friendlyName, "Orvanta (Copy 1)");
  EXPECT_EQ(KeyText(key, u"Name"), "<no key>");
  EXPECT_EQ(KeyText(std::u16string(kPrinterKey) + renamed, u"Name"), "Orvanta (Copy 1)");

  // Deleted: the key goes, the device stays as a phantom.
  ASSERT_TRUE(DeletePrinter(queue));
  ClosePrinter(queue);
  ClosePrinter(other);
  devices = queueDevices();
  ASSERT_EQ(devices.size(), 2u);
  // The first device is the deleted queue's; the second belongs to Plain Queue, whose handle was
  // closed without deleting it.
  EXPECT_FALSE(devices[0].present);
  EXPECT_TRUE(devices[1].present);
  EXPECT_EQ(KeyText(std::u16string(kPrinterKey) + renamed, u"Name"), "<no key>");
}

TEST_F(SpoolerDrivers, ARestartedSpoolerForgetsWhatLostItsKey) {
  ASSERT_TRUE(AddDriver(u"Orvanta", {}));
  ASSERT_EQ(spooler::AddTcpPort(u"VLQ07 Network Port", u"10.0.0.9", 9100, u""), ERROR_SUCCESS);
  ASSERT_EQ(spooler::AddTcpPort(u"Kept Port", u"10.0.0.8", 9100, u""), ERROR_SUCCESS);
  ASSERT_EQ(spooler::AddLocalPort(u"nul:"), ERROR_SUCCESS);
  // Both queues share a port and a driver that keep their keys, so the one difference after the
  // restart is the queue's own key.
  for (const char16_t* name : {u"Gone", u"Kept"}) {
    HANDLE q = AddQueue(name, u"Kept Port", u"Orvanta");
    ASSERT_NE(q, nullptr);
    ClosePrinter(q);
  }
  // The uninstaller deletes keys while the spooler runs, then restarts it.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kPrinterKey) + u"Gone").c_str()), ERROR_SUCCESS);
  ASSERT_EQ(
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(spooler::kTcpMonitor, u"VLQ07 Network Port").c_str()),
      ERROR_SUCCESS);
  spooler::SpoolerOptions options;
  options.serveSocket = false;
  // Starting the service compares the store with the registry and drops the entries whose keys are
  // gone. It can be stopped at once, as the checks below read the store directly.
  ASSERT_EQ(spooler::SpoolerService::Start(options), ERROR_SUCCESS);
  spooler::SpoolerService::Stop();
  spooler::PrinterRecord printer;
  spooler::PortRecord port;
  spooler::DriverRecord driver;
  EXPECT_EQ(SpoolerStore::GetPrinter(u"Gone", printer), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(SpoolerStore::GetPrinter(u"Kept", printer), ERROR_SUCCESS);
  EXPECT_EQ(SpoolerStore::GetPort(u"VLQ07 Network Port", port), ERROR_UNKNOWN_PORT);
  EXPECT_EQ(SpoolerStore::GetPort(u"Kept Port", port), ERROR_SUCCESS);
  EXPECT_EQ(SpoolerStore::GetPort(u"nul:", port), ERROR_SUCCESS);  // a local port has no key of its own
  EXPECT_EQ(SpoolerStore::GetDriver(u"Orvanta", spooler::kDefaultEnvironment, driver), ERROR_SUCCESS);
  // The queue Kept still names this driver, yet the driver is forgotten at the next start: use by
  // a queue blocks a deletion request, but does not make up for a missing key.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDriverKey), ERROR_SUCCESS);
  ASSERT_EQ(spooler::SpoolerService::Start(options), ERROR_SUCCESS);
  spooler::SpoolerService::Stop();
  EXPECT_EQ(SpoolerStore::GetDriver(u"Orvanta", spooler::kDefaultEnvironment, driver), ERROR_UNKNOWN_PRINTER_DRIVER);
}
