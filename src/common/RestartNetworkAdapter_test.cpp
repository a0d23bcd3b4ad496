/*
 * Tests the adapter recovery against fake devices, a fake spooler and a self-advancing clock, so
 * its long waits need not pass in real time. A test sets up adapters, runs the recovery, then
 * compares the journal of attempted steps, the adapter states or the shared list of known
 * adapters. Ending the program cannot be observed from within the test process, so that part runs
 * the recovery in child processes and looks at their exit codes.
 */
#include "RestartNetworkAdapter.h"

#include <gtest/gtest.h>

#include <spawn.h>

#include <algorithm>
#include <filesystem>

#include "common/system/CoInitializeGuard.h"
#include "spooler/FakeSpooler.h"
#include "system/FakeDevices.h"
#include "system/Sessions.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/Registry.h"

extern char** environ;

namespace {

class AdapterRecovery : public ::testing::Test {
 protected:
  // The clock is in place before a test body runs and the previous one returns afterwards. The
  // tests measure waits as differences of GetTickCount64, so the recovery's waits have to advance
  // this same clock.
  void SetUp() override { previous_ = win32::InstallClock(&clock_); }
  void TearDown() override { win32::InstallClock(previous_); }
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::Clock* previous_ = nullptr;
};

// Drops the lines that begin with the prefix and keeps the order of the rest, so the order of
// attempts can be compared. With start position 0, rfind can match only at the front of the line.
std::vector<std::string> JournalWithout(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : sys::JournalLines())
    if (line.rfind(prefix, 0) != 0) out.push_back(line);
  return out;
}

}  // namespace

TEST_F(AdapterRecovery, OnlyTheDownAdapterGoesThroughTheChain) {
  sys::AddFakeAdapter({"Ethernet 2", "Orvanta USB-LAN #1", "USB\\VID_2B4C&PID_0300\\SN1", 1});
  sys::AddFakeAdapter({"Ethernet 3", "Orvanta USB-LAN #2", "USB\\VID_2B4C&PID_0301\\SN2", 2, "pnputil"});
  sys::AddFakeAdapter({"Ethernet 4", "Orvanta USB-LAN #3", "USB\\VID_2B4C&PID_0302\\SN3", 1});
  // Also down, but run by another driver: an attempt on it would show up as an extra journal line.
  sys::AddFakeAdapter({"Ethernet 5", "Orvanta other", "PCI\\VEN_8086&DEV_1533\\4", 2, "wmi", "e1d.sys"});
  RestartNetworkAdapter recovery;
  EXPECT_FALSE(recovery.EnableAllNetworkAdapters());
  // The enumeration lines list devices and are no attempts. Adapter #2 comes up at the pnputil
  // step, so no "setupapi restart" line may follow.
  EXPECT_EQ(JournalWithout("pnputil /enum-devices"),
            (std::vector<std::string>{"wmi Enable Orvanta USB-LAN #2",
                                      "pnputil /enable-device USB\\VID_2B4C&PID_0301\\SN2"}));
  EXPECT_EQ(sys::FakeAdapterStatus("Ethernet 3"), 1);
  const auto known = KnownNetAdaptersSnapshot();
  EXPECT_EQ(known.size(), 3u) << "the adapter of another driver is not known";
}

TEST_F(AdapterRecovery, AnAdapterThatNeverComesUpCostsThreeWaits) {
  CoInitializeGuard com;
  sys::AddFakeAdapter({"Ethernet 9", "Orvanta USB-LAN 'x' \\ y", "USB\\VID_2B4C&PID_0304\\SN9", 2, "never"});
  RestartNetworkAdapter recovery;
  // A description that matches no adapter gives 10001, distinct from the 10000 that an entry holds
  // until a query has seen it.
  EXPECT_EQ(recovery.QueryNetworkAdapters(u"No such adapter"), 10001);
  // Counted after the query above, so that only the lines added by the recovery are compared.
  const std::size_t before = sys::JournalLines().size();
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(recovery.EnableNetworkAdapter(u"Orvanta USB-LAN 'x' \\ y", u"USB\\VID_2B4C&PID_0304\\SN9"));
  // Three steps without success, with a 10-second wait for each: 3 * 10000 = 30000 ms.
  EXPECT_GE(GetTickCount64() - start, 30000u);
  const auto journal = sys::JournalLines();
  EXPECT_EQ(std::vector<std::string>(journal.begin() + static_cast<std::ptrdiff_t>(before), journal.end()),
            (std::vector<std::string>{"wmi Enable Orvanta USB-LAN 'x' \\ y",
                                      "pnputil /enable-device USB\\VID_2B4C&PID_0304\\SN9",
                                      "setupapi restart Orvanta USB-LAN 'x' \\ y"}));
  // A set stop event ends the waits at once.
  HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // The event is manual reset and starts set, so it stays signaled for every wait of the run; an
  // auto-reset event would be used up by the first.
  RestartNetworkAdapter stopping(stop);
  const ULONGLONG again = GetTickCount64();
  stopping.EnableNetworkAdapter(u"Orvanta USB-LAN 'x' \\ y", u"USB\\VID_2B4C&PID_0304\\SN9");
  EXPECT_EQ(GetTickCount64() - again, 0u);
  CloseHandle(stop);
}

TEST_F(AdapterRecovery, ElevatePermissionsAndExitAppOutsideTheStatusProgram) {
  // Both privileges start disabled, so the enabled flag checked below can only come from the call.
  sys::SetProcessPrivileges({{u"SeLoadDriverPrivilege", 0}, {u"SeShutdownPrivilege", 0}});
  RestartNetworkAdapter recovery;
  EXPECT_EQ(recovery.ElevatePermissions(), 0u);
  for (const sys::Privilege& p : sys::ProcessPrivileges()) EXPECT_TRUE(p.attributes & SE_PRIVILEGE_ENABLED);
  recovery.ExitApp();  // this program goes on
  SUCCEED();
}

TEST_F(AdapterRecovery, AdaptersAreMatchedToTheirQueues) {
  sys::AddFakeAdapter({"Ethernet 2", "Orvanta USB-LAN #1", "USB\\VID_2B4C&PID_0300\\SN1", 1});
  sys::AddFakeAdapter({"Ethernet 3", "Orvanta USB-LAN #2", "USB\\VID_2B4C&PID_0301\\SN2", 1});
  ASSERT_EQ(spooler::InstallFakeQueue({u"First", u"USB001"}), 0u);
  ASSERT_EQ(spooler::InstallFakeQueue({u"Second", u"USB002"}), 0u);
  const std::u16string usb = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";
  const std::u16string id = u"USB\\VID_2B4C&PID_0300\\SN1";
  // Both ports carry the same device id, so both queues lead to one printer address. The size is
  // in bytes and includes the terminator: 25 characters and the zero make 26 * 2 = 52.
  for (const char16_t* port : {u"USB001", u"USB002"})
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, (usb + port).c_str(), u"Device Id", REG_SZ, id.c_str(),
                    static_cast<DWORD>((id.size() + 1) * sizeof(char16_t)));
  RestartNetworkAdapter recovery;
  EXPECT_FALSE(recovery.EnableAllNetworkAdapters());
  ASSERT_EQ(recovery.PrinterMap().size(), 1u);
  // The key is the device id without its leading "USB\" part.
  EXPECT_EQ(recovery.PrinterMap().begin()->first, u"VID_2B4C&PID_0300\\SN1");
  EXPECT_EQ(recovery.PrinterMap().begin()->second.PrinterName, u"Second") << "the later queue of one printer is kept";
  for (const NetAdapterInfo& a : KnownNetAdaptersSnapshot()) {
    EXPECT_EQ(a.MatchedToPrinter, a.Name == u"Ethernet 2");
    if (a.MatchedToPrinter) {
      EXPECT_EQ(a.PortName, u"USB002");
    }
  }
}

// Runs the recovery's ExitApp; in the USB printer status program it ends the process with 1.
VLQ07_CHILD_ROLE(exit_app) {
  RestartNetworkAdapter recovery;
  recovery.ExitApp();
  return 0;
}

TEST_F(AdapterRecovery, ExitAppEndsOnlyTheStatusProgram) {
  EXPECT_EQ(testsupport::RunChild("exit_app"), 0);
  const std::string folder = testsupport::MakeTempFolder("status");
  const std::string program = folder + "/vlq07USBPrinterStatus";
  // ExitApp goes by the name of the running program, so the test's own executable is copied under
  // the status program's name. Both runs thus execute the same child role and differ only in that
  // name.
  std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), program);
  std::vector<std::string> args = {program, "--vlq07-child", "exit_app"};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn; the null
  // entry ends the list.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  EXPECT_EQ(testsupport::WaitChild(pid), 1);
}
