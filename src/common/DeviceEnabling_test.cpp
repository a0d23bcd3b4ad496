/*
 * Runs the device enabling against fake devices, and the identifier and queue lookups against
 * fixed identifiers, a fake spooler and registry values. Commands are checked through the journal,
 * which records what reached the fake utility, and through the transcripts on disk. The expected
 * numbers are the functions' result codes and kinds, with 2 as the kind for something
 * unrecognised.
 */
#include "DeviceEnabling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "DriverPrinters.h"
#include "PrinterUsbIds.h"
#include "spooler/FakeSpooler.h"
#include "system/FakeDevices.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"

namespace {

// The whole line must be equal, so a command with extra or missing arguments does not count.
bool JournalHas(const std::string& line) {
  const auto lines = sys::JournalLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void SetPortValue(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

}  // namespace

TEST(DeviceEnabling, JudgesThePnpUtilityOutput) {
  // A clock that stands still: every command runs within the same second.
  win32::ManualClock clock;
  // Transcript names come from the time, so the fixed clock is what makes the single-file check
  // below possible; the previous clock is put back after the commands have run.
  win32::Clock* previous = win32::InstallClock(&clock);
  std::filesystem::create_directories(win32::MapPath(std::string_view("c:\\XPSPrinterDriverUSBLog")));
  sys::DeviceRecord disabled = sys::FakeDevice("USB\\VID_2B4C&PID_0300\\SN1", "printer");
  disabled.enabled = false;
  disabled.problem = true;
  sys::DeviceRecord unplugged = sys::FakeDevice("USB\\VID_2B4C&PID_0301\\SN2", "printer");
  unplugged.disconnected = true;
  sys::DeviceRecord running = sys::FakeDevice("USB\\VID_2B4C&PID_0302\\SN3", "printer");
  for (const auto& d : {disabled, unplugged, running}) sys::AddFakeDevice(d);

  // One row for each result, and two ways to 0: a device the utility does not know, and an
  // identifier whose quote and spaces make EnableDevice refuse it before running anything.
  struct Case {
    std::string id;
    int expected;
  } cases[] = {{disabled.instanceId, 1},
               {unplugged.instanceId, 2},
               {running.instanceId, 3},
               {"USB\\VID_2B4C&PID_0303\\NONE", 0},
               {"USB\\VID_2B4C&PID_0300\\X\" & rm -rf x", 0}};
  for (const Case& c : cases) EXPECT_EQ(EnableDevice(c.id), c.expected) << c.id;
  EXPECT_TRUE(JournalHas("pnputil /enable-device " + disabled.instanceId));
  // The refused identifier must not appear in any command that was run, not even in part.
  for (const std::string& line : sys::JournalLines()) EXPECT_EQ(line.find("rm -rf"), std::string::npos) << line;

  win32::InstallClock(previous);
  // The transcripts of commands within one second share a file.
  std::vector<std::string> transcripts;
  std::string all;
  for (const auto& f :
       std::filesystem::directory_iterator(win32::MapPath(std::string_view("c:\\XPSPrinterDriverUSBLog")))) {
    // The common log lies in the same folder and is not a transcript, so it is left out of the
    // count.
    if (f.path().filename() == "log.txt") continue;
    transcripts.push_back(f.path().filename());
    std::ifstream in(f.path());
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Four commands ran, since the fifth identifier was refused, and all four share one file.
  EXPECT_EQ(transcripts.size(), 1u);
  // The transcript keeps the command line as it was given, with the quotes that the journal lines
  // lack.
  EXPECT_NE(all.find("/enable-device \"" + disabled.instanceId + "\""), std::string::npos);
  EXPECT_NE(all.find("/enable-device \"" + unplugged.instanceId + "\""), std::string::npos);
  EXPECT_NE(all.find("Device enabled successfully."), std::string::npos);
}

TEST(DeviceEnabling, EnableAllEnablesOnlyPrinterDevices) {
  sys::DeviceRecord printer = sys::FakeDevice("USB\\VID_2B4C&PID_0401\\SN9", "printer");
  printer.enabled = false;
  printer.problem = true;
  // Both devices are disabled with a problem and share the product number and serial, so the
  // vendor number alone must tell them apart.
  sys::DeviceRecord other = sys::FakeDevice("USB\\VID_1234&PID_0401\\SN9", "mouse");
  other.enabled = false;
  other.problem = true;
  sys::AddFakeDevice(printer);
  sys::AddFakeDevice(other);
  EnableAllAdapterUsingPnpUtil();
  EXPECT_TRUE(JournalHas("pnputil /enum-devices /disconnected"));
  EXPECT_TRUE(JournalHas("pnputil /enum-devices /problem /ids"));
  EXPECT_TRUE(JournalHas("pnputil /enable-device " + printer.instanceId));
  EXPECT_FALSE(JournalHas("pnputil /enable-device " + other.instanceId));
}

TEST(PrinterUsbIds, ClassifiesAndFindsInstances) {
  // The two results are independent. "VID_2B4C&PID_0300" is classified as 1 but has no instance,
  // as no backslash comes before it; a closing backslash alone, as in the last row, does not help.
  // With two pairs in one identifier the kind is 1, although PID_0401 alone gives 0, and the
  // instance keeps both.
  struct Case {
    std::u16string id;
    int kind;
    std::optional<std::u16string> instance;
  } cases[] = {
      {u"USB\\VID_2B4C&PID_0300\\SN1", 1, u"VID_2B4C&PID_0300\\SN1"},
      {u"USBPRINT\\VID_2B4C&PID_0401\\SN2", 0, u"VID_2B4C&PID_0401\\SN2"},
      {u"USB\\VID_2B4C&PID_0401&VID_2B4C&PID_0304\\S", 1, u"VID_2B4C&PID_0401&VID_2B4C&PID_0304\\S"},
      {u"USB\\vid_2b4c&pid_0300\\SN1", 2, std::nullopt},
      {u"USB\\VID_1111&PID_0300\\SN1", 2, std::nullopt},
      {u"VID_2B4C&PID_0300", 1, std::nullopt},
      {u"USB\\VID_2B4C&PID_0300\\", 1, u"VID_2B4C&PID_0300\\"},
      {u"VID_2B4C&PID_0310\\", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyDeviceId(c.id.c_str(), c.id.size()), c.kind);
    EXPECT_EQ(UsbInstanceFromDeviceId(c.id.c_str(), c.id.size()), c.instance);
  }
  // Letter case matters: the same identifier in lower case is not a printer's.
  const std::string lower = "usb\\vid_2b4c&pid_0300";
  EXPECT_FALSE(MatchesPrinterUsbId(lower.c_str(), lower.size()));
  // The pair is found in the middle of the text too, whatever comes before it.
  const std::string inside = "x\\VID_2B4C&PID_0403\\SN";
  EXPECT_TRUE(MatchesPrinterUsbId(inside.c_str(), inside.size()));
}

TEST(DriverPrinters, PortKindsAndDriverQueues) {
  const std::u16string tcp = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
  const std::u16string usb = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";
  // The driver name is in lower case on purpose: the queue must still be counted as the driver's.
  ASSERT_EQ(
      spooler::InstallFakeQueue({u"Lan", u"IP_10.0.0.5", u"orvanta", PRINTER_ATTRIBUTE_LOCAL, u"Standard TCP/IP Port"}),
      0u);
  // The TCP/IP port stores the instance itself, while the USB port below stores a device
  // identifier whose part before the first backslash has to be removed.
  SetPortValue(tcp + u"IP_10.0.0.5", u"PrinterInstanceName", u"VID_2B4C&PID_0300\\SN1");
  SetPortValue(tcp + u"IP_10.0.0.5", u"ZadoraroIPAddress", u"10.0.0.5");
  ASSERT_EQ(spooler::InstallFakeQueue({u"Usb", u"USB001"}), 0u);
  SetPortValue(usb + u"USB001", u"Device Id", u"USBPRINT\\VID_2B4C&PID_0401\\SN2");
  // This port gets no registry values, so the queue belongs to the driver but its address stays
  // empty and its kind 2.
  ASSERT_EQ(
      spooler::InstallFakeQueue({u"Net", u"IP_10.0.0.6", u"Orvanta", PRINTER_ATTRIBUTE_LOCAL, u"Standard TCP/IP Port"}),
      0u);
  ASSERT_EQ(spooler::InstallFakeQueue({u"Other", u"USB002", u"Other Driver"}), 0u);
  // A USB port alone is not enough for kind 0: the foreign vendor number leaves this one at 2 with
  // no address.
  SetPortValue(usb + u"USB002", u"Device Id", u"USB\\VID_9999&PID_0001\\X");

  struct Case {
    std::u16string queue, instance, ip;
    int kind;
  } cases[] = {{u"Lan", u"VID_2B4C&PID_0300\\SN1", u"10.0.0.5", 1},
               {u"Usb", u"VID_2B4C&PID_0401\\SN2", u"", 0},
               {u"Net", u"", u"", 2},
               {u"Other", u"", u"", 2}};
  for (const Case& c : cases) {
    std::u16string ip;
    // Starting from -1, which no row expects, proves that the call sets the kind even when it
    // finds nothing.
    int kind = -1;
    EXPECT_EQ(GetPrinterPortAddress(c.queue, ip, kind), c.instance);
    EXPECT_EQ(ip, c.ip);
    EXPECT_EQ(kind, c.kind);
  }
  std::map<std::u16string, std::u16string> printers;
  EXPECT_TRUE(EnumDriverPrinters(printers));
  // Lan, Usb and Net count, Net despite its missing address; Other has a different driver.
  EXPECT_EQ(printers.size(), 3u);
  EXPECT_EQ(printers.count(u"Lan"), 1u);
  EXPECT_EQ(printers.count(u"Other"), 0u);
}
