#include "common/InstallMutex.h"

#include <gtest/gtest.h>

#include "PortHelpers_testhelper.h"
#include "common/DeleteDuplicatePrinters.h"
#include "common/InstallMutex_testhelper.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/Mutex.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

using porttest::QueueExists;

TEST(InstallMutex, NameReplacesEveryCharacterThatIsNoLetterOrDigit) {
  EXPECT_EQ(MakeInstallMutexName(u"5&1A2B&0&1.2-X"), u"Local\\PrinterInstall_5_1A2B_0_1_2_X");
  EXPECT_EQ(MakeInstallMutexName(u"AB-1.2"), u"Local\\PrinterInstall_AB_1_2");
  EXPECT_EQ(MakeInstallMutexName(u"S\u00e9r\u00ed\u0430l 7"), u"Local\\PrinterInstall_S\u00e9r\u00ed\u0430l_7")
      << "letters beyond ASCII stay";
}

TEST(DeleteDuplicatePrinters, RemovesOnlyTheQueueOfTheOtherPortKind) {
  porttest::AddUsbQueue(u"Dup USB", u"USB007", u"USB\\VID_2B4C&PID_0310\\SERDUP");
  porttest::AddTcpQueue(u"Dup TCP", u"IP_dup", u"SERDUP");
  porttest::AddTcpQueue(u"Other TCP", u"IP_other", u"SEROTHER");
  porttest::AddTcpQueue(u"Plain TCP", u"IP_plain", u"");
  EXPECT_FALSE(DeleteDuplicatePrinters(u"SERDUP", 2, u""));
  EXPECT_FALSE(DeleteDuplicatePrinters(u"", 0, u""));
  EXPECT_FALSE(DeleteDuplicatePrinters(u"SERDUP", 0, u"dup tcp")) << "the queue to keep, letter case ignored";
  EXPECT_TRUE(QueueExists(u"Dup TCP"));
  EXPECT_TRUE(DeleteDuplicatePrinters(u"serdup", 0, u""));
  EXPECT_FALSE(QueueExists(u"Dup TCP"));
  EXPECT_TRUE(QueueExists(u"Dup USB"));
  EXPECT_TRUE(QueueExists(u"Other TCP"));
  EXPECT_TRUE(QueueExists(u"Plain TCP"));
  EXPECT_FALSE(DeleteDuplicatePrinters(u"VID_2B4C&PID_0310\\", 1, u"")) << "no serial after the backslash";
  EXPECT_TRUE(DeleteDuplicatePrinters(u"SERDUP", 1, u"")) << "the serial alone finds the USB port's queue";
  EXPECT_FALSE(QueueExists(u"Dup USB"));
}

TEST(InstallMutex, GivesUpAfter30SecondsWhileAnotherProcessHoldsIt) {
  porttest::AddUsbQueue(u"Held USB", u"USB008", u"USB\\VID_2B4C&PID_0310\\SERHELD");
  porttest::AddTcpQueue(u"Held TCP", u"IP_held", u"SERHELD");
  const std::u16string name = MakeInstallMutexName(u"SERHELD");
  const pid_t child = installmutextest::StartHolder(name);
  {
    win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
    win32::ScopedClock use(clock);
    trace::TraceCapture capture;
    EXPECT_FALSE(RunUnderInstallMutex(u"SERHELD", 1));
    EXPECT_EQ(clock.TickCount64(), 30000u);
    bool traced1460 = false;
    for (const auto& e : capture.Errors()) traced1460 |= e.message.find("1460") != std::string::npos;
    EXPECT_TRUE(traced1460);
  }
  EXPECT_TRUE(QueueExists(u"Held USB"));
  EXPECT_EQ(installmutextest::ReleaseHolder(name, child), 0);
  EXPECT_TRUE(RunUnderInstallMutex(u"SERHELD", 1)) << "released: the USB queue of the device goes";
  EXPECT_FALSE(QueueExists(u"Held USB"));
  EXPECT_TRUE(QueueExists(u"Held TCP"));
}

TEST(InstallMutex, AHolderThatDiedCountsAsReleased) {
  porttest::AddUsbQueue(u"Dead USB", u"USB009", u"USB\\VID_2B4C&PID_0310\\SERDEAD");
  porttest::AddTcpQueue(u"Dead TCP", u"IP_dead", u"SERDEAD");
  const std::u16string name = MakeInstallMutexName(u"SERDEAD");
  // This process keeps the name alive while the child dies holding the mutex.
  HANDLE mine = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(installmutextest::RunDyingHolder(name), 0);
  EXPECT_TRUE(RunUnderInstallMutex(u"SERDEAD", 0));
  EXPECT_FALSE(QueueExists(u"Dead TCP"));
  EXPECT_TRUE(QueueExists(u"Dead USB"));
  CloseHandle(mine);
}

}  // namespace
