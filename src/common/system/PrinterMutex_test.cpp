#include "common/system/PrinterMutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/Handle.h"
#include "win32/Synchronization.h"
#include "win32/Thread.h"

namespace {

namespace fs = std::filesystem;

// Each test uses an address of its own, so tests running side by side never share a lock.
std::string UniqueAddress(int n) { return "10.77." + std::to_string(::getpid() % 250) + "." + std::to_string(n); }

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PrinterMutex, Names) {
  struct Case {
    const char* address;
    const char* name;
  } cases[] = {
      {"192.168.10.25", "CorvexaMutex1921681025"},
      {"10.0.0.7", "CorvexaMutex10007"},
      {"printer-7", "CorvexaMutexprinter-7"},
      {"", ""},
  };
  for (const Case& c : cases) {
    CPrinterMutex lock;
    lock.BuildName(c.address);
    EXPECT_EQ(lock.Name(), c.name);
  }
}

TEST(PrinterMutex, EmptyAddressGivesAProcessLocalLock) {
  CPrinterMutex a, b;
  a.Open("");
  b.Open("");
  ASSERT_TRUE(a.IsOpen());
  ASSERT_TRUE(b.IsOpen());
  EXPECT_EQ(a.Name(), "");
  a.Lock();
  // Two unnamed locks are two locks: another thread takes the second one at once.
  std::thread other([&] {
    b.Lock();
    b.Unlock();
  });
  other.join();
  a.Unlock();
}

TEST(PrinterMutex, OneThreadNestsAndReleasesEachLock) {
  CPrinterMutex lock;
  lock.Open(UniqueAddress(1));
  ASSERT_TRUE(lock.IsOpen());
  lock.Lock();
  lock.Lock();
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    lock.Lock();
    acquired = true;
    lock.Unlock();
  });
  lock.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired);
  lock.Unlock();
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(PrinterMutex, UnlockWithoutLockChangesNothing) {
  CPrinterMutex lock;
  trace::TraceCapture capture;
  lock.Unlock();  // closed: nothing
  EXPECT_FALSE(capture.HasError());
  lock.Open(UniqueAddress(2));
  lock.Unlock();  // not owned: traced only
  EXPECT_TRUE(capture.HasError());
  lock.Lock();
  lock.Unlock();
  lock.Close();
  EXPECT_FALSE(lock.IsOpen());
  lock.Close();
  lock.Open(UniqueAddress(2));
  EXPECT_TRUE(lock.IsOpen());
}

TEST(PrinterMutex, ALockThatCannotBeOpenedLeavesExchangesUnguarded) {
  // Another kind of object holds the lock's name.
  const std::string address = UniqueAddress(6);
  CPrinterMutex probe;
  probe.BuildName(address);
  const std::u16string name(probe.Name().begin(), probe.Name().end());
  HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(squatter, nullptr);
  trace::TraceCapture capture;
  CPrinterMutex lock;
  lock.Open(address);
  EXPECT_FALSE(lock.IsOpen());
  EXPECT_TRUE(capture.HasError());
  lock.Lock();  // no-ops
  lock.Unlock();
  lock.Close();
  CloseHandle(squatter);
}

VLQ07_CHILD_ROLE(PrinterMutexHolder) {
  // args: address, folder for the hand-shake files, how it ends ("unlock", "die", "hold")
  CPrinterMutex lock;
  lock.Open(args.at(0));
  if (!lock.IsOpen()) return 2;
  lock.Lock();
  Touch(args.at(1) + "/held");
  if (args.at(2) == "die") ::_exit(0);  // ends owning the lock
  if (args.at(2) == "hold") {
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Touch(args.at(1) + "/releasing");
  lock.Unlock();
  return 0;
}

TEST(PrinterMutex, ExcludesASecondProcess) {
  const std::string folder = testsupport::MakeTempFolder("lock");
  const std::string address = UniqueAddress(3);
  const pid_t child = testsupport::StartChild("PrinterMutexHolder", {address, folder, "unlock"});
  ASSERT_TRUE(WaitForFile(folder + "/held"));
  CPrinterMutex lock;
  lock.Open(address);
  ASSERT_TRUE(lock.IsOpen());
  lock.Lock();
  // Taken only once the holder let go.
  EXPECT_TRUE(fs::exists(folder + "/releasing"));
  lock.Unlock();
  EXPECT_EQ(testsupport::WaitChild(child), 0);
}

VLQ07_CHILD_ROLE(PrinterMutexProbe) {
  // Exit code 0 when the lock of args[0] is free, 1 when another owns it.
  const std::u16string name = [&] {
    CPrinterMutex lock;
    lock.BuildName(args.at(0));
    return std::u16string(lock.Name().begin(), lock.Name().end());
  }();
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (!mutex) return 3;
  const DWORD result = WaitForSingleObject(mutex, 0);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  CloseHandle(mutex);
  return result == WAIT_TIMEOUT ? 1 : 0;
}

TEST(PrinterMutex, ReopensAfterItsOwnerDied) {
  const std::string folder = testsupport::MakeTempFolder("lock");
  const std::string address = UniqueAddress(4);
  CPrinterMutex lock;
  lock.Open(address);
  ASSERT_EQ(testsupport::RunChild("PrinterMutexHolder", {address, folder, "die"}), 0);
  ASSERT_TRUE(fs::exists(folder + "/held"));
  // The dead holder's lock is taken (abandoned, traced) and then owned by this thread.
  trace::TraceCapture capture;
  lock.Lock();
  EXPECT_TRUE(capture.HasError());
  EXPECT_EQ(testsupport::RunChild("PrinterMutexProbe", {address}), 1);
  lock.Unlock();
  EXPECT_EQ(testsupport::RunChild("PrinterMutexProbe", {address}), 0);
}

TEST(PrinterMutex, CloseWaitIsBounded) {
  const std::string folder = testsupport::MakeTempFolder("lock");
  const std::string address = UniqueAddress(5);
  const pid_t child = testsupport::StartChild("PrinterMutexHolder", {address, folder, "hold"});
  ASSERT_TRUE(WaitForFile(folder + "/held"));
  CPrinterMutex lock(200);
  lock.Open(address);
  ASSERT_TRUE(lock.IsOpen());
  trace::TraceCapture capture;
  lock.Close();  // the holder never lets go: Close gives up after its wait
  EXPECT_FALSE(lock.IsOpen());
  EXPECT_TRUE(capture.HasError());
  ::kill(child, SIGKILL);
  testsupport::WaitChild(child);
}

}  // namespace
