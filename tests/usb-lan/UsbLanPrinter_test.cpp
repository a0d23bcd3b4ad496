/*
 * Runs the printer emulator as a child process and checks that NetworkAdapterHelper lists it by
 * serial while it lives and drops it once it has ended. Both tests spawn the child, poll the
 * address map until an entry shows, then signal the child and reap it before the last lookup. The
 * wait matters: kill only sends the signal, so a lookup made straight after it could still meet a
 * living process. One test ends the child with SIGTERM, the other with SIGKILL, which no process
 * can handle, so no cleanup of the child's own can run.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "EmulatorTestSupport.h"
#include "common/NetworkAdapterHelper.h"
#include "system/MachineState.h"
#include "testsupport/TestRoot.h"
#include "win32/WideText.h"

extern char** environ;

namespace {

// The emulator program in a process of its own (a USB-LAN device is entered by the program and
// must go when its process ends, killed or not), on address with only its HTTP front end.
pid_t SpawnEmulatorProgram(const std::string& address, const std::string& serial) {
  const std::string program = testsupport::BinaryFolder() + "/vlq07-printer-emulator";
  std::vector<std::string> args = {program,
                                   "--address",
                                   address,
                                   "--http-port",
                                   "9100",
                                   "--https-port",
                                   "-1",
                                   "--usb-lan",
                                   serial,
                                   "--out",
                                   testsupport::MakeTempFolder("cards")};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay alive and unchanged until
  // posix_spawn returns; the closing null pointer marks the end of the list.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number, not -1, on failure; the -1 given here instead fails the
  // callers' ASSERT_GT(emulator, 0).
  return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

std::map<std::u16string, std::u16string> Addresses(NetworkAdapterHelper& helper) {
  std::map<std::u16string, std::u16string> addresses;
  helper.GetUSBIPAddress(addresses);
  return addresses;
}

}  // namespace

TEST(UsbLanPrinter, TheEmulatorIsFoundBySerialAndAnswersAtItsAddress) {
  const std::string address = emulatortest::TestAddress();
  const pid_t emulator = SpawnEmulatorProgram(address, "E2E-SN-7");
  ASSERT_GT(emulator, 0);
  NetworkAdapterHelper helper;
  std::map<std::u16string, std::u16string> addresses;
  // At most 400 rounds of 25 ms, about 10 s of sleeping; the loop ends at the first entry of
  // whatever serial, so the serial is checked after it.
  for (int i = 0; i < 400 && addresses.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    addresses = Addresses(helper);
  }
  ASSERT_EQ(addresses.count(u"E2E-SN-7"), 1u);
  const std::string ip = win32::Utf16ToUtf8(addresses.at(u"E2E-SN-7"));
  EXPECT_EQ(ip, address);

  const std::string reply = emulatortest::RawExchange(
      ip, 9100, emulatortest::SoapPost(emulatortest::DiscoverEnvelope(), "Connection: close\r\n"));
  EXPECT_NE(reply.find("200"), std::string::npos);
  EXPECT_NE(reply.find("DiscoverPrinter"), std::string::npos);

  ::kill(emulator, SIGTERM);
  int status = 0;
  ::waitpid(emulator, &status, 0);
  EXPECT_TRUE(Addresses(helper).empty()) << "a stopped printer is no longer attached";
}

TEST(UsbLanPrinter, AKilledEmulatorIsNoLongerListed) {
  const pid_t emulator = SpawnEmulatorProgram(emulatortest::TestAddress(), "E2E-SN-8");
  ASSERT_GT(emulator, 0);
  NetworkAdapterHelper helper;
  bool listed = false;
  for (int i = 0; i < 400 && !listed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    listed = Addresses(helper).count(u"E2E-SN-8") == 1;
  }
  ASSERT_TRUE(listed);
  ::kill(emulator, SIGKILL);
  ::waitpid(emulator, nullptr, 0);
  EXPECT_TRUE(Addresses(helper).empty());
}
