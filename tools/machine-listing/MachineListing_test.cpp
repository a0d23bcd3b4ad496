/*
 * Fills a machine root with samples through the fake spooler, devices, registry, services and file
 * calls, then checks the lines ListMachine makes of them. The same seeded machine serves the
 * listing test and the comparison test, while the leftover test works on a fixed list of lines and
 * touches no machine. The comparison is checked twice, by direct calls and by running the listing
 * program as a child process, which has to see the same machine root for its output to match. The
 * helpers live in a named namespace, so the tests outside it qualify them.
 */
#include "MachineListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "spooler/FakeSpooler.h"
#include "system/FakeDevices.h"
#include "system/winsvc.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"

namespace machine_listing_test {

// Compares whole lines, so a wrong size, state or escape in an expected line counts as missing.
bool Has(const std::vector<std::string>& listing, const std::string& line) {
  return std::find(listing.begin(), listing.end(), line) != listing.end();
}

// Replaces a file that is already there, but its folder has to exist. It returns void because
// ASSERT_NE needs that, and a failed assertion ends only this helper, not the calling test.
void MakeFile(const char16_t* path, const std::string& content) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
}

// The program's output and exit code.
int RunProgram(const std::string& arguments, std::string& output) {
  std::string command = VLQ07_LISTING_PROGRAM;
  command += ' ';
  command += arguments;
  // popen hands the command to a shell, which is why callers can append 2>/dev/null; only standard
  // output reaches the pipe.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  output.clear();
  // Reads to the end of the output before pclose, so a long listing cannot fill the pipe and block
  // the program.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A program ended by a signal gives -1, which no regular exit code can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A machine with one of each thing the listing shows.
void SeedMachine() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirelda\\Orvanta", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD number = 7;
  RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  // The 8 bytes are a, the quote, b and the terminating zero at two bytes each. The quote and the
  // stored zero make the listing show its escapes, \" and \x00.
  RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"a\"b"), 8);
  RegCloseKey(key);
  // The port, driver and monitor lines the listing test expects have no other step here that seeds
  // them.
  ASSERT_EQ(spooler::InstallFakeQueue({u"Orvanta", u"USB001"}), ERROR_SUCCESS);
  sys::AddFakeDevice(sys::FakeUsbNode("USB\\VID_2B4C&PID_0301\\SN1", {}, "Printer", {}));
  sys::DeviceRecord phantom = sys::FakeDevice("USBPRINT\\ORVANTA\\1", "Print queue");
  phantom.present = false;
  sys::AddFakeDevice(phantom);
  // Parents come before children, since CreateDirectoryW makes only the last folder of a path. The
  // results are ignored, so a folder that already exists does no harm.
  for (const char16_t* folder : {u"C:\\", u"C:\\Windows", u"C:\\Windows\\inf", u"C:\\CardPrinter"})
    CreateDirectoryW(folder, nullptr);
  // The nine characters of [Version] and the line feed give the size 10 in the expected file line.
  MakeFile(u"C:\\Windows\\inf\\oem1.inf", "[Version]\n");
  sys::UpdateMachineState([](sys::MachineState& s) {
    s.driverPackages.push_back({"oem1.inf", "vlq07drv.inf", "C:\\Store\\vlq07drv", "1", {}});
  });
  // The service is created but not started, so it lists as start=2 (SERVICE_AUTO_START) and
  // state=1 (SERVICE_STOPPED).
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateServiceW(manager, u"OrvantaUSBInstall", u"Orvanta USB Install Service", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     u"C:\\Windows\\System32\\Drivers\\vlq07USBInstallSvc.exe", nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// Gives each case the full list of added lines, because a folder or monitor cannot be judged by
// its own line alone. D:\Drivers is refused for the DLL listed under it, while C:\CardPrinter
// passes because its one file is a leftover too.
TEST(MachineListing, AnUninstallLeavesOnlyItsLeftoversAndTheFoldersAndKeysThatHoldThem) {
  const std::vector<std::string> added = {
      "file C:\\CardPrinter\\CRD001.BMP 78",
      "folder C:\\CardPrinter",
      "folder C:\\Windows",
      "folder C:\\Windows\\inf",
      "folder C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Orvanta",
      "file C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Orvanta\\Orvanta Uninstall.lnk 229",
      "folder C:\\ProgramData\\Mirelda",
      "folder C:\\ProgramData\\Mirelda\\Orvanta",
      "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelda",
      "folder D:\\Drivers",
      "file D:\\Drivers\\vlq07UI.dll 100",
      "service OrvantaUSBInstall start=2 state=1",
      "port USB001 monitor=USB Monitor",
      "monitor USB Monitor",
      "device USB\\VID_2B4C&PID_0310\\SN1 phantom",
  };
  const struct {
    const char* line;
    bool leftover;
  } cases[] = {
      {"file C:\\CardPrinter\\CRD001.BMP 78", true},
      {"folder C:\\CardPrinter", true},
      {"folder C:\\Windows\\inf", true},  // an empty system folder
      {"folder C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Orvanta", true},
      {"monitor USB Monitor", true},
      {"folder C:\\ProgramData\\Mirelda\\Orvanta", false},  // the package's own, left empty
      {"folder C:\\ProgramData\\Mirelda", false},
      {"key HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelda", false},
      {"folder D:\\Drivers", false},  // holds a driver file
      {"file D:\\Drivers\\vlq07UI.dll 100", false},
      {"service OrvantaUSBInstall start=2 state=1", false},
      {"port USB001 monitor=USB Monitor", false},
      {"device USB\\VID_2B4C&PID_0310\\SN1 phantom", false},
  };
  for (const auto& c : cases) EXPECT_EQ(machinelisting::IsUninstallLeftover(c.line, added), c.leftover) << c.line;
}

}  // namespace machine_listing_test

TEST(MachineListing, ListsEveryKindOfThingTheMachineHolds) {
  machine_listing_test::SeedMachine();
  const std::vector<std::string> listing = machinelisting::ListMachine();
  using machine_listing_test::Has;
  const char* expected[] = {
      "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelda\\Orvanta",
      "value HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelda\\Orvanta \"Number\" REG_DWORD 7",
      "value HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelda\\Orvanta \"Text\" REG_SZ \"a\\\"b\\x00\"",
      "queue Orvanta driver=Orvanta ports=USB001",
      "port USB001 monitor=USB Monitor",
      "driver Orvanta environment=Windows x64",
      "monitor USB Monitor",
      "package oem1.inf vlq07drv.inf C:\\Store\\vlq07drv",
      "inf oem1.inf",
      "file C:\\Windows\\inf\\oem1.inf 10",
      "folder C:\\CardPrinter",
      "service OrvantaUSBInstall start=2 state=1",
      "device USB\\VID_2B4C&PID_0301\\SN1 present",
      "device USBPRINT\\ORVANTA\\1 phantom",
  };
  // Checks only that these lines are present, as the machine may hold other things as well.
  for (const char* line : expected) EXPECT_TRUE(Has(listing, line)) << line;
  EXPECT_TRUE(std::is_sorted(listing.begin(), listing.end()));
  // The platform's own state beside the drives is not listed as files.
  for (const std::string& line : listing)
    for (const char* state : {"registry.db", "machine.json", "journal.txt"}) {
      EXPECT_EQ(line.find(state), std::string::npos) << line;
    }
}

TEST(MachineListing, TheComparisonShowsWhatWentAndWhatCame) {
  machine_listing_test::SeedMachine();
  // The saved listing lies in the machine root beside the drives. It exists by the time of the
  // second ListMachine call, so the empty difference also shows that it is not listed itself.
  const std::string saved = win32::MachineRoot() + "/before.txt";
  ASSERT_TRUE(machinelisting::SaveListing(saved, machinelisting::ListMachine()));
  std::vector<std::string> before;
  ASSERT_TRUE(machinelisting::LoadListing(saved, before));
  EXPECT_TRUE(machinelisting::CompareListings(before, machinelisting::ListMachine()).empty());

  // Deleting this one file removes two lines, its inf line and its file line.
  DeleteFileW(u"C:\\Windows\\inf\\oem1.inf");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirelda\\Orvanta");
  machine_listing_test::MakeFile(u"C:\\CardPrinter\\left.txt", "abc");
  const machinelisting::ListingDifference d = machinelisting::CompareListings(before, machinelisting::ListMachine());
  // Compared as a whole: C:\CardPrinter was there before, so the new file adds a single line, with
  // the 3 bytes of abc as its size.
  EXPECT_EQ(d.added, std::vector<std::string>{"file C:\\CardPrinter\\left.txt 3"});
  EXPECT_TRUE(machine_listing_test::Has(d.gone, "inf oem1.inf"));
  EXPECT_TRUE(machine_listing_test::Has(d.gone, "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelda\\Orvanta"));
  EXPECT_EQ(machinelisting::FormatDifference({{"a"}, {"b"}}), "- a\n+ b\n");

  std::string output;
  EXPECT_EQ(machine_listing_test::RunProgram("compare " + saved, output), 1);
  EXPECT_NE(output.find("+ file C:\\CardPrinter\\left.txt 3\n"), std::string::npos) << output;
  EXPECT_NE(output.find("- inf oem1.inf\n"), std::string::npos);
  // Saving over the old listing takes in the changes made above, so the next compare prints
  // nothing and ends with 0.
  EXPECT_EQ(machine_listing_test::RunProgram("save " + saved, output), 0);
  EXPECT_EQ(machine_listing_test::RunProgram("compare " + saved, output), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(machine_listing_test::RunProgram("compare " + saved + ".missing 2>/dev/null", output), 2);
  // A single unknown word is neither help nor a command with its file, so it ends in the usage
  // error.
  EXPECT_EQ(machine_listing_test::RunProgram("bogus 2>/dev/null", output), 2);
}
