/*
 * Checks the upgrade events across two processes and the device mode update against a fake
 * spooler. The child role waits on the events and reports through its exit code which step failed,
 * while the parent signals and compares that code with 0. The device mode tests install a queue,
 * run the update, and read the stored record back.
 */
#include "DriverUpgrade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "spooler/DevModeBroadcast.h"
#include "spooler/FakeSpooler.h"
#include "testsupport/ChildProcess.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"

// Waits for the driver-upgrade event; exits 0 when it was released once and the printer's event is set.
VLQ07_CHILD_ROLE(await_upgrade) {
  // Creating instead of opening lets the child start first; the parent polls for this very event.
  HANDLE driver = CreateEventW(nullptr, FALSE, FALSE, u"Global\\VLQ07MireldaDriverUpgrade");
  if (WaitForSingleObject(driver, 20000) != WAIT_OBJECT_0) return 2;
  // A second wait must time out: auto reset lets one signal through once, while a manual-reset
  // event would end here with 3.
  if (WaitForSingleObject(driver, 100) != WAIT_TIMEOUT) return 3;
  // Opened, not created, so this succeeds only while the signalling process still holds its
  // handle.
  HANDLE printer = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\VLQ07UPGRADE\\\\server\\queue");
  if (!printer || WaitForSingleObject(printer, 0) != WAIT_OBJECT_0) return 4;
  return 0;
}

TEST(DriverUpgrade, SignalReachesAnotherProcess) {
  BSTR empty = GetUpgradeEventName(SysAllocString(u""));
  EXPECT_EQ(std::u16string(empty), u"Global\\VLQ07UPGRADE");
  SysFreeString(empty);
  const pid_t child = testsupport::StartChild("await_upgrade");
  // Polls for up to 10 seconds (400 x 25 ms), within the child's own 20-second wait.
  for (int i = 0; i < 400; ++i) {
    HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\VLQ07MireldaDriverUpgrade");
    if (e) {
      CloseHandle(e);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Gives the child time to enter its wait; a signal that came earlier would stay pending in the
  // event anyway.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SignalDriverUpgrade(SysAllocString(u"\\\\server\\queue"));
  EXPECT_EQ(testsupport::WaitChild(child), 0);
}

TEST(DriverUpgrade, DefaultDevmodeTakesTheCardSize) {
  ASSERT_EQ(spooler::InstallFakeQueue({u"Card"}), 0u);
  spooler::PrinterRecord record;
  ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Card", record), 0u);
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmSpecVersion = DM_SPECVERSION;
  // Copies and orientation are set beforehand to show that the update keeps fields it does not
  // own.
  dm.dmFields = DM_COPIES | DM_ORIENTATION;
  dm.dmCopies = 3;
  dm.dmOrientation = DMORIENT_PORTRAIT;
  record.devmode.assign(reinterpret_cast<BYTE*>(&dm), reinterpret_cast<BYTE*>(&dm) + sizeof dm);
  ASSERT_EQ(spooler::SpoolerStore::UpdatePrinter(u"Card", record), 0u);
  std::vector<std::u16string> told;
  const int listener = spooler::AddDevModeChangeListener([&](const std::u16string& name) { told.push_back(name); });

  // The broadcasts column is a running total over the cases, not a count per case.
  struct Case {
    std::u16string form;
    SHORT width, length;
    std::size_t broadcasts;
  } cases[] = {{u"ISO ID-1 Retransfer", 567, 891, 1},
               {u"ISO ID-1 (85.60 x 53.98 mm)", 541, 859, 2},
               {u"ISO ID-1 retransfer", 541, 859, 2},
               {u"Letter", 541, 859, 2}};
  // The cases share one queue and depend on their order: the two unknown forms must leave the 541
  // x 859 of the second case and add no broadcast.
  for (const Case& c : cases) {
    UpdatePrinterDefaultDevmode(SysAllocString(u"Card"), SysAllocString(c.form.c_str()));
    ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Card", record), 0u);
    DEVMODEW now;
    std::memcpy(&now, record.devmode.data(), sizeof now);
    EXPECT_EQ(now.dmPaperWidth, c.width) << c.form.size();
    EXPECT_EQ(now.dmPaperLength, c.length);
    EXPECT_EQ(now.dmCopies, 3);
    EXPECT_EQ(now.dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(now.dmFields & (DM_COPIES | DM_ORIENTATION | DM_PAPERWIDTH | DM_PAPERLENGTH),
              DM_COPIES | DM_ORIENTATION | DM_PAPERWIDTH | DM_PAPERLENGTH);
    EXPECT_EQ(told.size(), c.broadcasts);
  }
  spooler::RemoveDevModeChangeListener(listener);
  EXPECT_EQ(told.front(), u"Card");
}

TEST(DriverUpgrade, APrinterWithoutDevmodeGetsTheDriversDefault) {
  ASSERT_EQ(spooler::InstallFakeQueue({u"Bare"}), 0u);
  // No device mode was given to this queue, so the update has to start from the driver's default.
  UpdatePrinterDefaultDevmode(SysAllocString(u"Bare"), SysAllocString(u"ISO ID-1 Retransfer"));
  spooler::PrinterRecord record;
  ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Bare", record), 0u);
  // At least, not exactly: a driver's private data may follow the public structure.
  ASSERT_GE(record.devmode.size(), sizeof(DEVMODEW));
  DEVMODEW now;
  std::memcpy(&now, record.devmode.data(), sizeof now);
  EXPECT_EQ(now.dmPaperWidth, 567);
  EXPECT_EQ(now.dmPaperLength, 891);
  EXPECT_EQ(std::u16string(now.dmFormName), u"ISO ID-1 Retransfer");
  // The update itself sets only the paper bits, so this bit has to come from the driver's default
  // or its merge.
  EXPECT_TRUE(now.dmFields & DM_FORMNAME);
}
