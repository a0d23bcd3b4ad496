// The install helper: its reading of the expected count and its count of distinct printers, and
// the program run as a process over queues in the spooler store.
#include "UsbHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spooler/FakeSpooler.h"
#include "system/FakeDevices.h"
#include "system/Processes.h"
#include "system/cfgmgr32.h"
#include "testsupport/TestRoot.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/Registry.h"
#include "win32/Wait.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace usbhelpertest {

// Both paths end in a backslash, because the port's name is appended directly.
const std::u16string kTcpPorts = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
const std::u16string kUsbPorts = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";

// The size is in bytes and includes the terminating null, as REG_SZ data requires.
void SetPortValue(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

// Makes a queue on a TCP/IP port and stores the instance name under that port's key. This name is
// the address text by which the helper tells network printers apart.
void AddNetworkQueue(const std::u16string& queue, const std::u16string& port, const std::u16string& instance,
                     const std::u16string& driver = u"Orvanta") {
  ASSERT_EQ(spooler::InstallFakeQueue({queue, port, driver, PRINTER_ATTRIBUTE_LOCAL, u"Standard TCP/IP Port"}), 0u);
  SetPortValue(kTcpPorts + port, u"PrinterInstanceName", instance);
}

// The USB counterpart: the printer is identified by the device ID stored under the USB monitor's
// port.
void AddUsbQueue(const std::u16string& queue, const std::u16string& port, const std::u16string& deviceId) {
  ASSERT_EQ(spooler::InstallFakeQueue({queue, port}), 0u);
  SetPortValue(kUsbPorts + port, u"Device Id", deviceId);
}

// Runs the built program with the command line after its name, as a Windows caller passes it.
int RunHelper(const char* commandLine) {
  // The program's path is quoted, so that a folder with spaces is not split into arguments.
  std::u16string line = u"\"" + win32::Utf8ToUtf16(testsupport::BinaryFolder()) + u"/vlq07USBHelper.exe\"";
  // A null command line adds nothing, while an empty one leaves a trailing space; both have to
  // read as 0.
  if (commandLine) line += u" " + win32::Utf8ToUtf16(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant. A failed start gives -1, which cannot be mistaken for the helper's 0 or 1.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process))
    return -1;
  // The exit code is final only after the process has ended.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(code);
}

// The printers the helper counts, as this process sees them.
DWORD Counted() {
  std::map<std::u16string, PrinterPortEntry> printers;
  CollectPrinterAddresses(printers);
  return CountDistinctPrinters(printers);
}

}  // namespace usbhelpertest

TEST(UsbHelper, ReadsTheExpectedCountTheWayAtoiDoes) {
  struct Case {
    const char* text;
    LONG expected;
  };
  // Quotes vanish before the sign is looked for, so "-"3 reads as -3. In --3 the second sign is no
  // digit and ends the number at 0. The two long numbers stop at the ends of the 32-bit range.
  const Case cases[] = {{"", 0},
                        {"2", 2},
                        {"\"2\"", 2},
                        {"2 abc", 2},
                        {"abc", 0},
                        {"  \t+7", 7},
                        {"-1", -1},
                        {"\"-\"3", -3},
                        {"--3", 0},
                        {"12x3", 12},
                        {"99999999999", 2147483647},
                        {"-99999999999", -2147483647 - 1},
                        {"\xff\xfe", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseExpectedCount(c.text), c.expected) << c.text;
}

TEST(UsbHelper, DecidesOnDistinctPrintersAsUnsignedNumbers) {
  std::map<std::u16string, PrinterPortEntry> printers;
  EXPECT_EQ(CountDistinctPrinters(printers), 0u);
  printers[u"VID_2B4C&PID_0300\\SN1"] = {};
  printers[u"VID_2B4C&PID_0401\\SN1"] = {};  // the same printer on its other connection
  printers[u"SN2"] = {};
  EXPECT_EQ(CountDistinctPrinters(printers), 2u);
  struct Case {
    DWORD count;
    LONG expected;
    int code;
  };
  // Equal counts give 0. Negative expectations become huge: -1 is 4294967295 and -5 is 4294967291,
  // so neither 5 nor 0 printers exceed them.
  const Case cases[] = {{1, 0, 1}, {0, 0, 0}, {2, 2, 0}, {3, 2, 1}, {5, -1, 0}, {0, -5, 0}};
  for (const Case& c : cases) EXPECT_EQ(UsbHelperExitCode(c.count, c.expected), c.code) << c.count << " " << c.expected;
}

// The queues build up from step to step, and the helper runs as a separate process that has to
// find them in the shared store.
TEST(UsbHelper, TheProgramCountsTheDriversPrintersInTheStore) {
  EXPECT_EQ(usbhelpertest::RunHelper(nullptr), 0) << "no printers";
  usbhelpertest::AddNetworkQueue(u"Orvanta", u"IP_127.0.0.5", u"SNNET1");
  usbhelpertest::AddNetworkQueue(u"Orvanta (Copy 1)", u"IP_127.0.0.6", u"SNNET1");  // the same instance name
  // A queue of another driver, which must not count; the expected total stays at one printer.
  usbhelpertest::AddNetworkQueue(u"Other", u"IP_127.0.0.7", u"SNOTHER", u"Other Driver");
  struct Case {
    const char* commandLine;
    int code;
  };
  // With one printer, the code is 1 where the text reads as 0 (none, empty, "0", "abc") and 0
  // where it reads as 1. "-1" gives 0 through the unsigned comparison.
  const Case one[] = {{nullptr, 1}, {"", 1}, {"1", 0}, {"\"1\"", 0}, {"0", 1}, {"-1", 0}, {"abc", 1}, {"1 abc", 0}};
  for (const Case& c : one)
    EXPECT_EQ(usbhelpertest::RunHelper(c.commandLine), c.code) << (c.commandLine ? c.commandLine : "(none)");

  // A USB-LAN queue and a USB queue of one printer count once; a second printer counts.
  usbhelpertest::AddNetworkQueue(u"Orvanta (Copy 2)", u"IP_127.0.0.8", u"VID_2B4C&PID_0300\\SNUSB2");
  // The vendor and product part differs from the queue before, but the text after the last
  // backslash is SNUSB2 in both. Together with SNNET1 that makes two printers from four queues of
  // the driver.
  usbhelpertest::AddUsbQueue(u"Orvanta (Copy 3)", u"USB001", u"USBPRINT\\VID_2B4C&PID_0401\\SNUSB2");
  EXPECT_EQ(usbhelpertest::Counted(), 2u);
  // Two printers are more than 1 but not more than 2, with or without quotes.
  const Case two[] = {{"1", 1}, {"2", 0}, {"\"2\"", 0}};
  for (const Case& c : two) EXPECT_EQ(usbhelpertest::RunHelper(c.commandLine), c.code) << c.commandLine;
}

// Checks the wait on its own, first with no device pending and then with one, before the helper
// runs in that second state.
TEST(UsbHelper, PendingInstallEventsOfTheDeviceTree) {
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), WAIT_OBJECT_0);
  sys::DeviceRecord pending;
  pending.instanceId = "USB\\VID_2B4C&PID_0401\\SN9";
  // Adding this device is what makes installations pending.
  sys::AddFakeDevice(pending);
  // The clock is simulated, so the 5000 ms below can be checked exactly.
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(clock.TickCount64(), 0u) << "0 ms returns at once";
  // The device stays pending, so the wait uses up its full time and reports a timeout.
  EXPECT_EQ(CMP_WaitNoPendingInstallEvents(5000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(clock.TickCount64(), 5000u);
  // The helper still decides: the state of the device tree does not change its answer.
  EXPECT_EQ(RunUsbHelper("0"), 0);
}
