#include "AsyncNotifyClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/Event.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

namespace fs = std::filesystem;

std::string DriverFolder() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  const std::string target = win32::MapPath(std::u16string_view(folder)) + "/3";
  fs::create_directories(target);
  return target;
}

void InstallStub(bool install) {
  const std::string target = DriverFolder() + "/libvlq07AsyncNotify.so";
  fs::remove(target);
  if (install) fs::copy_file(testsupport::BinaryFolder() + "/libvlq07AsyncNotifyStub.so", target);
}

std::string Recorded() {
  std::ifstream in(win32::MachineRoot() + "/AsyncNotifyStub.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <std::size_t N>
void Put(WCHAR (&to)[N], const std::u16string& text) {
  std::copy(text.begin(), text.end(), to);
  to[text.size()] = 0;
}

NotificationMessage Message(int number) {
  NotificationMessage m;
  m.Clear();
  Put(m.printerName, u"Card Queue");
  Put(m.clientComputerName, u"DESK-7");
  Put(m.portName, u"USB001");
  m.windowsJobId = 12;
  m.printerJobId = 345;
  m.messageNumber = number;
  m.severity = 2;
  Put(m.serviceCode, u"SC-1");
  Put(m.suppliesReorderUrl, u"https://reorder.example/x");
  Put(m.suppliesReorderUrlBodyText, u"Order");
  Put(m.helpUrl, u"https://help.example/y");
  return m;
}

class AsyncNotifyClientTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove(win32::MachineRoot() + "/AsyncNotifyStub.txt"); }
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock use_{clock_};
};

TEST_F(AsyncNotifyClientTest, HandsEveryArgumentToTheLibraryInOrder) {
  InstallStub(true);
  CAsyncNotifyClient client;
  client.Load(u"Card Queue");
  ASSERT_TRUE(client.WaitUntilRunning());
  EXPECT_TRUE(client.IsLibraryBound());
  const ULONGLONG before = clock_.TickCount64();
  EXPECT_TRUE(client.ShowMessage(Message(512)));
  EXPECT_GE(clock_.TickCount64() - before, 1000u);
  EXPECT_TRUE(client.ShowMessage(Message(99)));  // outside 100..531: passed on all the same
  client.Unload();
  EXPECT_EQ(Recorded(),
            "DisplayMessage|Card Queue|DESK-7|USB001|12|345|512|2|SC-1|https://reorder.example/x|Order|"
            "https://help.example/y\n"
            "DisplayMessage|Card Queue|DESK-7|USB001|12|345|99|2|SC-1|https://reorder.example/x|Order|"
            "https://help.example/y\n");
  EXPECT_FALSE(client.ShowMessage(Message(512))) << "no thread after Unload";
}

TEST_F(AsyncNotifyClientTest, AFullClientIdIsCutTo63Bytes) {
  InstallStub(false);
  CAsyncNotifyClient client;
  client.Load(u"Card Queue");
  ASSERT_TRUE(client.WaitUntilRunning());
  NotificationMessage m = Message(300);
  std::memset(m.clientId, 'C', sizeof m.clientId);  // no terminator
  trace::TraceCapture capture;
  EXPECT_TRUE(client.ShowMessage(m));
  bool traced = false;
  for (const auto& r : capture.Records()) traced |= r.message.find("client id cut") != std::string::npos;
  EXPECT_TRUE(traced);
  client.Unload();
}

TEST_F(AsyncNotifyClientTest, WithoutTheLibraryMessagesAreDroppedAndDismissStartsNothing) {
  InstallStub(false);
  trace::TraceCapture capture;
  CAsyncNotifyClient client;
  client.Load(u"Card Queue");
  ASSERT_TRUE(client.WaitUntilRunning());
  EXPECT_FALSE(client.IsLibraryBound());
  const ULONGLONG before = clock_.TickCount64();
  EXPECT_TRUE(client.ShowMessage(Message(512)));
  EXPECT_TRUE(client.ShowMessage(Message(513)));
  EXPECT_GE(clock_.TickCount64() - before, 2000u);
  EXPECT_TRUE(client.Dismiss(u"Card Queue", u"DESK-7", true));
  client.Unload();
  EXPECT_EQ(Recorded(), "");
  EXPECT_EQ(capture.Errors().size(), 1u) << "the missing library is traced once";
}

// On the real clock, as below.
TEST(AsyncNotifyClient, DismissHandsEachThreadItsOwnBlockAndUnloadWaitsForThem) {
  fs::remove(win32::MachineRoot() + "/AsyncNotifyStub.txt");
  InstallStub(true);
  CAsyncNotifyClient client;
  client.Load(u"Card Queue");
  ASSERT_TRUE(client.WaitUntilRunning());
  EXPECT_TRUE(client.Dismiss(u"Card Queue", u"DESK-7", true));
  EXPECT_TRUE(client.Dismiss(u"Other Queue", u"DESK-8", false));
  client.Unload();  // returns after both dismiss threads ended
  const std::string recorded = Recorded();
  EXPECT_NE(recorded.find("DismissMessage|Card Queue|DESK-7|1\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("DismissMessage|Other Queue|DESK-8|0\n"), std::string::npos) << recorded;
}

}  // namespace

namespace {

void WriteScript(const std::string& text) { std::ofstream(win32::MachineRoot() + "/AsyncNotifyStub.script") << text; }

// On the real clock: Unload's wait for the dismiss thread is bounded on the clock, and a clock that
// moves by itself would end it at once.
TEST(AsyncNotifyClient, UnloadWaitsForARunningDismissThread) {
  fs::remove(win32::MachineRoot() + "/AsyncNotifyStub.txt");
  InstallStub(true);
  WriteScript("dismiss-hold\n");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, u"AsyncNotifyStub.Release");
  CAsyncNotifyClient client;
  client.Load(u"Card Queue");
  ASSERT_TRUE(client.WaitUntilRunning());
  EXPECT_TRUE(client.Dismiss(u"Card Queue", u"DESK-7", false));
  std::atomic<bool> unloaded{false};
  std::thread unload([&] {
    client.Unload();
    unloaded = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(unloaded) << "Unload returned while the dismiss thread ran";
  SetEvent(release);
  unload.join();
  EXPECT_EQ(Recorded(), "DismissMessage|Card Queue|DESK-7|0\n");
  CloseHandle(release);
  WriteScript("");
}

}  // namespace
