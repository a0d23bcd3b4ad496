// Registry and device clean-up: subkeys deleted or given a value by predicate, the port lists of
// print queues, and device nodes removed with the PnP utility.
#include "RegistryCleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "system/FakeDevices.h"
#include "trace/TraceCapture.h"
#include "win32/FakeRegistry.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kPorts[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports";

// RegSetKeyValueW creates the key when it is missing, so the tests build a whole subtree by
// writing one value in it. A failed assertion here ends only this helper; the calling test goes on
// with the failure recorded.
void SetValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, type, data, size), ERROR_SUCCESS);
}

void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
  // The size is in bytes and counts the terminator: a text of one character is stored as (1 + 1) *
  // 2 = 4 bytes.
  SetValue(path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Answers 0xFFFFFFFF for a missing key, a missing value or a value of another type. The tests here
// write only 0 and 1 as DWORDs, so that answer cannot be mistaken for a stored number.
DWORD ReadDword(const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFFFFFF;
  DWORD value = 0xFFFFFFFF, type = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    value = 0xFFFFFFFF;
  RegCloseKey(key);
  return value;
}

std::u16string Sub(const std::u16string& name) { return std::u16string(kPorts) + u"\\" + name; }

TEST(RegistryCleanup, DeletesAcceptedSubkeysWithEverythingBelow) {
  // USB001 and USB002 sit side by side and both go; USB003's deletion is refused, so it stays.
  for (const char16_t* name : {u"USB001", u"USB002", u"USB003", u"USB004", u"VLQ07 USB Port"})
    SetText(Sub(name), u"Device Path", u"x");
  // Two levels below USB001, because the registry's plain key deletion refuses a key that still
  // has subkeys: a clean-up that did not descend would leave USB001 standing.
  SetText(Sub(u"USB001") + u"\\Deeper\\Deepest", u"v", u"1");
  SetText(Sub(u"USB003") + u"\\A", u"v", u"1");
  win32::DenyKeyDeletion(Sub(u"USB003"));
  std::vector<std::u16string> asked;
  trace::TraceCapture capture;
  const std::vector<std::u16string> deleted =
      DeleteMatchingSubkeys(kPorts, [&](HKEY root, const std::u16string& parent, const std::u16string& name) {
        EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
        EXPECT_EQ(parent, kPorts);
        asked.push_back(name);
        return name != u"USB004";
      });
  EXPECT_EQ(deleted, (std::vector<std::u16string>{u"USB001", u"USB002", u"VLQ07 USB Port"}));
  // Each subkey is asked about once. A walk by index that deleted as it went would miss one: with
  // USB001 gone from index 0, USB002 moves there and index 1 already gives USB003.
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"USB001", u"USB002", u"USB003", u"USB004", u"VLQ07 USB Port"}));
  EXPECT_FALSE(KeyExists(Sub(u"USB001")));
  EXPECT_FALSE(KeyExists(Sub(u"USB002")));
  EXPECT_TRUE(KeyExists(Sub(u"USB003")));
  EXPECT_TRUE(KeyExists(Sub(u"USB004")));
  EXPECT_TRUE(capture.Contains("cannot delete")) << "the refused subkey is traced";
  win32::RestoreKeyDeletion();

  // Emptied first, so that the error expected below can come only from the missing parent key and
  // not from the refused USB003.
  capture.Clear();
  EXPECT_TRUE(DeleteMatchingSubkeys(u"SYSTEM\\NoSuchKey", [](HKEY, auto&, auto&) { return true; }).empty());
  EXPECT_TRUE(capture.HasError());
}

TEST(RegistryCleanup, SetsTheDwordOnAcceptedSubkeys) {
  for (const char16_t* name : {u"USB001", u"USB002", u"USB003"}) SetText(Sub(name), u"Device Path", u"x");
  SetDwordOnMatchingSubkeys(kPorts, u"DisableProxy", 1,
                            [](HKEY, const std::u16string&, const std::u16string& name) { return name != u"USB002"; });
  EXPECT_EQ(ReadDword(Sub(u"USB001"), u"DisableProxy"), 1u);
  EXPECT_EQ(ReadDword(Sub(u"USB002"), u"DisableProxy"), 0xFFFFFFFFu);
  EXPECT_EQ(ReadDword(Sub(u"USB003"), u"DisableProxy"), 1u);
  // The second pass accepts USB002 too, which has no value yet, so the 0 read back shows that the
  // value is created and not merely changed.
  SetDwordOnMatchingSubkeys(kPorts, u"DisableProxy", 0, [](HKEY, auto&, auto&) { return true; });
  EXPECT_EQ(ReadDword(Sub(u"USB002"), u"DisableProxy"), 0u);
  trace::TraceCapture capture;
  SetDwordOnMatchingSubkeys(u"SYSTEM\\NoSuchKey", u"DisableProxy", 0, [](HKEY, auto&, auto&) { return true; });
  EXPECT_TRUE(capture.HasError());
}

TEST(RegistryCleanup, PortListsOfPrintQueues) {
  const std::u16string printers = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::set<std::u16string> ports;
  };
  // Turns text into the raw bytes of a registry value. Going by size() and not by a terminator
  // keeps embedded nulls, which the REG_MULTI_SZ and early-terminator cases need.
  auto wide = [](const std::u16string& text, bool terminator = true) {
    std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(text.data()),
                            reinterpret_cast<const BYTE*>(text.data() + text.size()));
    if (terminator) bytes.insert(bytes.end(), {0, 0});
    return bytes;
  };
  const std::u16string multi = std::u16string(u"USB001") + u'\0' + u"USB002" + u'\0';
  // In the first case the commas give USB001, USB001, an empty entry and a padded VLQ07 USB Port;
  // trimming the ends, dropping the empty entry and merging the repeat leave two ports, with the
  // blanks inside the name kept. The REG_BINARY bytes would be a valid list as text, so there the
  // type alone makes the result empty.
  const Case cases[] = {
      {"repeats, an empty entry and blanks",
       REG_SZ,
       wide(u"USB001,USB001,, VLQ07 USB Port "),
       {u"USB001", u"VLQ07 USB Port"}},
      {"every kind of blank", REG_EXPAND_SZ, wide(u"\tA\r\n,\v\fB \t"), {u"A", u"B"}},
      {"one port", REG_SZ, wide(u"VLQ07 Network Port (Copy 1)"), {u"VLQ07 Network Port (Copy 1)"}},
      {"no terminator", REG_SZ, wide(u"USB001,USB002", false), {u"USB001", u"USB002"}},
      {"an odd size (the read of size / 2 characters fails)", REG_SZ, {'U', 0, 'S', 0, 'B', 0, '1'}, {}},
      {"the text ends at its terminator", REG_SZ, wide(std::u16string(u"A") + u'\0' + u"B"), {u"A"}},
      {"REG_MULTI_SZ", REG_MULTI_SZ, wide(multi), {}},
      {"REG_BINARY", REG_BINARY, wide(u"USB001"), {}},
      {"REG_DWORD", REG_DWORD, {1, 0, 0, 0}, {}},
      {"empty", REG_SZ, {}, {}},
      {"only commas and blanks", REG_SZ, wide(u" , ,"), {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A queue of its own for each case, Q0 to Q10, so that no case can read the Port value of the
    // one before.
    const std::u16string queue = u"Q" + win32::Utf8ToUtf16(std::to_string(n++));
    SetValue(printers + queue, u"Port", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    EXPECT_EQ(GetPrinterPorts(queue), c.ports) << c.what;
  }
  EXPECT_TRUE(GetPrinterPorts(u"No Such Queue").empty());
  // A queue key that exists but has no Port value, unlike the check above, where the key itself is
  // missing.
  SetText(printers + u"NoPort", u"Name", u"NoPort");
  EXPECT_TRUE(GetPrinterPorts(u"NoPort").empty());
  EXPECT_TRUE(ReadPrinterPortList(nullptr).empty());

  // A queue of the spooler, whose key the spooler writes.
  spooler::DriverRecord driver;
  driver.name = u"Orvanta";
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
  for (const char16_t* port : {u"USB001", u"VLQ07 USB Port"}) ASSERT_EQ(spooler::AddLocalPort(port), ERROR_SUCCESS);
  spooler::PrinterRecord printer;
  printer.name = u"Orvanta";
  printer.ports = u"VLQ07 USB Port,USB001";
  printer.driver = u"Orvanta";
  ASSERT_EQ(spooler::SpoolerStore::AddPrinter(printer), ERROR_SUCCESS);
  EXPECT_EQ(GetPrinterPorts(u"Orvanta"), (std::set<std::u16string>{u"USB001", u"VLQ07 USB Port"}));
}

// The log is read from the start on each call, so the counts the test compares add up over its
// removals. A file that cannot be opened gives no lines.
std::vector<std::string> UsbLogLines() {
  std::ifstream in(win32::MapPath(std::string("c:\\XPSPrinterDriverUSBLog\\log.txt")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.find("Device removed successfully: ") != std::string::npos) lines.push_back(line);
  return lines;
}

TEST(RegistryCleanup, RemovesADeviceNodeWithThePnpUtility) {
  std::filesystem::create_directories(win32::MapPath(std::string("c:\\XPSPrinterDriverUSBLog")));
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\SN1", ""));
  sys::AddFakeDevice(sys::FakeChildNode("USBPRINT\\ORVANTA\\7&1", "USB\\VID_2B4C&PID_0310\\SN1", false));
  RemoveDeviceWithPnputil("USB\\VID_2B4C&PID_0310\\SN1");
  EXPECT_FALSE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0310\\SN1"));
  EXPECT_FALSE(sys::HasFakeDevice("USBPRINT\\ORVANTA\\7&1"));
  std::vector<std::string> lines = UsbLogLines();
  // One line for the call, although the child node went with its parent.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Device removed successfully: USB\\VID_2B4C&PID_0310\\SN1"), std::string::npos);

  RemoveDeviceWithPnputil("USB\\VID_2B4C&PID_0310\\SN1");  // gone already: the utility's failure
  EXPECT_EQ(UsbLogLines().size(), 1u);

  // The utility echoes the id: one that holds the word makes its output hold it twice.
  sys::AddFakeDevice(sys::FakeChildNode("USB\\VID_2B4C&PID_0310\\successfully", ""));
  RemoveDeviceWithPnputil("USB\\VID_2B4C&PID_0310\\successfully");
  // 1 + 2 = 3: the line of the first removal, and two for this single one.
  EXPECT_EQ(UsbLogLines().size(), 3u);

  const std::size_t journal = sys::JournalLines().size();
  // The quote in this id would close a quoted argument early, and a command interpreter reads a
  // bare & as the start of another command.
  RemoveDeviceWithPnputil("USB\\X\" & del");
  EXPECT_EQ(sys::JournalLines().size(), journal) << "nothing runs";
}

}  // namespace
