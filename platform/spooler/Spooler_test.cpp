/*
 * Drives the winspool calls against a store that the tests fill themselves, and checks results,
 * error codes and the layout of the returned buffers. The fixture removes the database before each
 * of its tests; queues, ports and drivers are then put in through SpoolerStore or InstallFakeQueue
 * and reached through handles from Open. Calls with results of varying size are usually made
 * twice, first for the size and then for the data. One test lets child processes write to the same
 * store, and the last one, outside the fixture, covers the broadcast of a font change and its
 * journal entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "spooler/DevModeBroadcast.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/MachineState.h"
#include "testsupport/ChildProcess.h"

using spooler::FakeQueue;
using spooler::InstallFakeQueue;
using spooler::SpoolerStore;

namespace {

// Each test starts from an empty store.
class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string db = SpoolerStore::DatabasePath();
    // The -wal and -shm files are SQLite's companions of the database and have to go with it, or a
    // leftover log could be applied to the next one. A file that does not exist makes remove fail,
    // which is fine here.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  }
};

// With access 0 no defaults are passed at all, which gives the handle the tests use as an ordinary
// user's. On failure the result is nullptr and the error code is left for the caller to read.
HANDLE Open(const char16_t* name, DWORD access = 0) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  HANDLE h = nullptr;
  if (!OpenPrinterW(name, &h, access ? &defaults : nullptr)) return nullptr;
  return h;
}

// Size query, then the read, as callers do.
std::vector<BYTE> QueryPrinter(HANDLE h, DWORD level) {
  DWORD needed = 0;
  // EXPECT is used here because the ASSERT macros return without a value and so do not compile in
  // a function that returns a vector.
  EXPECT_FALSE(GetPrinterW(h, level, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(GetPrinterW(h, level, buffer.data(), needed, &needed));
  return buffer;
}

}  // namespace

TEST_F(SpoolerTest, OpenPrinterFindsQueuesByNameWithoutRegardToCase) {
  ASSERT_EQ(InstallFakeQueue({u"Card Printer"}), ERROR_SUCCESS);
  HANDLE h = Open(u"CARD printer");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(ClosePrinter(h));
  // Closing the same handle again must be answered with an error, so a closed handle has to be
  // recognised as such.
  EXPECT_FALSE(ClosePrinter(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The value 1 shows that a failed open itself resets the caller's handle to null.
  HANDLE none = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(OpenPrinterW(u"No Such Printer", &none, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(none, nullptr);
}

TEST_F(SpoolerTest, GetPrinterLevel2AsksTheSizeThenFillsTheBuffer) {
  // The braces give name, port, driver and attributes. Two ports joined by a comma make a pool,
  // and the text must come back unsplit.
  ASSERT_EQ(
      InstallFakeQueue({u"Pool", u"USB001,USB002", u"Orvanta", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_SHARED}),
      ERROR_SUCCESS);
  HANDLE h = Open(u"Pool");
  ASSERT_NE(h, nullptr);
  std::vector<BYTE> buffer = QueryPrinter(h, 2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(info->pPrinterName), u"Pool");
  EXPECT_EQ(std::u16string(info->pPortName), u"USB001,USB002");
  EXPECT_EQ(std::u16string(info->pDriverName), u"Orvanta");
  EXPECT_EQ(info->Attributes, PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_SHARED);
  EXPECT_EQ(info->pDevMode, nullptr);
  EXPECT_EQ(info->pServerName, nullptr);
  // Every text lies inside the caller's buffer.
  auto inside = [&](const void* p) { return p >= buffer.data() && p < buffer.data() + buffer.size(); };
  // pParameters was never set by this test, yet it must point to a text in the buffer, unlike
  // pDevMode and pServerName, which are null when absent.
  EXPECT_TRUE(inside(info->pPortName));
  EXPECT_TRUE(inside(info->pParameters));

  DWORD needed = 0;
  // One byte too few is refused like no buffer at all, and the full size is still reported so that
  // the caller can try again.
  EXPECT_FALSE(GetPrinterW(h, 2, buffer.data(), static_cast<DWORD>(buffer.size() - 1), &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, buffer.size());
  // An unsupported level is reported as such, not as a buffer that is too small, although the
  // buffer here is empty.
  EXPECT_FALSE(GetPrinterW(h, 3, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  ClosePrinter(h);
}

TEST_F(SpoolerTest, SetPrinterLevel2StoresPortsAttributesAndDevMode) {
  ASSERT_EQ(InstallFakeQueue({u"Q"}), ERROR_SUCCESS);
  // The port has to exist before SetPrinterW may name it; the LPT9: case at the end shows the
  // refusal.
  ASSERT_EQ(SpoolerStore::AddPort({u"nul:", u"Local Port", u"", u""}), ERROR_SUCCESS);
  HANDLE user = Open(u"Q");
  std::vector<BYTE> buffer = QueryPrinter(user, 2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  // The data is just what was read a moment ago, so the refusal can only come from the access the
  // handle was opened with.
  EXPECT_FALSE(SetPrinterW(user, 2, buffer.data(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  HANDLE admin = Open(u"Q", PRINTER_ALL_ACCESS);
  ASSERT_NE(admin, nullptr);
  // The driver's private bytes follow the public structure directly, and dmSize plus dmDriverExtra
  // gives the whole length. The mark in extra[7], the very last byte, exposes a copy that stops at
  // dmSize or falls one byte short.
  struct {
    DEVMODEW dm;
    BYTE extra[8];
  } devmode{};
  devmode.dm.dmSize = sizeof(DEVMODEW);
  devmode.dm.dmDriverExtra = 8;
  devmode.dm.dmFields = DM_PAPERWIDTH | DM_PAPERLENGTH;
  devmode.dm.dmPaperWidth = 541;
  devmode.extra[7] = 0x5A;
  std::u16string port = u"nul:";
  // These pointers now lead out of the queried buffer to locals, which must live until SetPrinterW
  // has returned.
  info->pPortName = port.data();
  info->Attributes = PRINTER_ATTRIBUTE_LOCAL;
  info->pDevMode = &devmode.dm;
  ASSERT_TRUE(SetPrinterW(admin, 2, buffer.data(), 0));

  // Read through the handle that was opened before the change, so an open handle must show the new
  // settings and not those from the time of opening.
  std::vector<BYTE> after = QueryPrinter(user, 2);
  auto* changed = reinterpret_cast<PRINTER_INFO_2W*>(after.data());
  EXPECT_EQ(std::u16string(changed->pPortName), u"nul:");
  EXPECT_EQ(changed->Attributes, PRINTER_ATTRIBUTE_LOCAL);
  ASSERT_NE(changed->pDevMode, nullptr);
  EXPECT_EQ(changed->pDevMode->dmPaperWidth, 541);
  EXPECT_EQ(reinterpret_cast<BYTE*>(changed->pDevMode)[sizeof(DEVMODEW) + 7], 0x5A);

  std::u16string unknown = u"LPT9:";
  // info still points into the first buffer with the accepted changes in it. Only the port differs
  // from the call that succeeded, so the error must be about the port.
  info->pPortName = unknown.data();
  EXPECT_FALSE(SetPrinterW(admin, 2, buffer.data(), 0));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
  ClosePrinter(user);
  ClosePrinter(admin);
}

TEST_F(SpoolerTest, EnumPrintersSeparatesLocalQueuesFromConnections) {
  // Both start at 1 to show that the call writes the zeros. With nothing to list it succeeds even
  // without a buffer, so callers can't count on a first call that fails.
  DWORD needed = 1, returned = 1;
  EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(returned, 0u);

  ASSERT_EQ(InstallFakeQueue({u"Local A"}), ERROR_SUCCESS);
  ASSERT_EQ(InstallFakeQueue({u"Local B", u"USB002"}), ERROR_SUCCESS);
  spooler::PrinterRecord connection;
  // The name carries the server in front of the share, and level 4 is expected to return that part
  // as pServerName.
  connection.name = u"\\\\server\\Shared Card";
  connection.driver = u"Orvanta";
  connection.attributes = PRINTER_ATTRIBUTE_NETWORK;
  ASSERT_EQ(SpoolerStore::AddPrinter(connection), ERROR_SUCCESS);

  struct Case {
    DWORD flags;
    std::vector<std::u16string> names;
  };
  // Names are compared by position, so the order matters as well: when both flags are set, the
  // local queues come before the connection.
  for (const Case& c :
       {Case{PRINTER_ENUM_LOCAL, {u"Local A", u"Local B"}},
        Case{PRINTER_ENUM_CONNECTIONS, {u"\\\\server\\Shared Card"}},
        Case{PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, {u"Local A", u"Local B", u"\\\\server\\Shared Card"}}}) {
    for (DWORD level : {2u, 4u}) {
      EXPECT_FALSE(EnumPrintersW(c.flags, nullptr, level, nullptr, 0, &needed, &returned));
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      std::vector<BYTE> buffer(needed);
      ASSERT_TRUE(EnumPrintersW(c.flags, nullptr, level, buffer.data(), needed, &needed, &returned));
      // Has to stop the test on a mismatch, because the loop below uses the same index for the
      // buffer and for the expected names.
      ASSERT_EQ(returned, c.names.size());
      for (DWORD i = 0; i < returned; ++i) {
        // The cast comes before the index because the two structures differ in size, and so does
        // the step from one entry to the next.
        const char16_t* name = level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())[i].pPrinterName
                                          : reinterpret_cast<PRINTER_INFO_4W*>(buffer.data())[i].pPrinterName;
        EXPECT_EQ(std::u16string(name), c.names[i]) << "flags " << c.flags << " level " << level;
      }
      if (c.flags == PRINTER_ENUM_CONNECTIONS && level == 4) {
        auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buffer.data());
        // From \\server\Shared Card only \\server remains, without the backslash that follows it.
        EXPECT_EQ(std::u16string(info->pServerName), u"\\\\server");
      }
    }
  }
}

TEST_F(SpoolerTest, EnumPortsLevel2ListsEveryPortInNameOrderAfterASizeQuery) {
  // The 7 must be overwritten with 0 even though there is nothing to list.
  DWORD needed = 0, count = 7;
  EXPECT_TRUE(EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count));  // no port: no buffer needed
  EXPECT_EQ(count, 0u);
  // USB001 is added first but expected second, after C:\Out\card.xps, so the order can't be that
  // of insertion.
  ASSERT_EQ(spooler::SpoolerStore::AddPort({u"USB001", u"USB Monitor", u"Virtual printer port for USB", u""}),
            ERROR_SUCCESS);
  ASSERT_EQ(spooler::SpoolerStore::AddPort({u"C:\\Out\\card.xps", u"Local Port", u"", u""}), ERROR_SUCCESS);
  EXPECT_FALSE(EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count));
  ASSERT_EQ(count, 2u);
  const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(ports[0].pPortName), u"C:\\Out\\card.xps");
  EXPECT_EQ(std::u16string(ports[1].pPortName), u"USB001");
  EXPECT_EQ(std::u16string(ports[1].pMonitorName), u"USB Monitor");
  EXPECT_EQ(std::u16string(ports[1].pDescription), u"Virtual printer port for USB");
  EXPECT_EQ(ports[1].fPortType, PORT_TYPE_WRITE | PORT_TYPE_READ);
  // The buffer is large enough in both of these calls, so the refusals come from the level and
  // from the server name.
  EXPECT_FALSE(EnumPortsW(nullptr, 3, buffer.data(), needed, &needed, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  EXPECT_FALSE(EnumPortsW(u"\\\\server", 2, buffer.data(), needed, &needed, &count));
}

TEST_F(SpoolerTest, PrinterDataKeepsTypesAndReportsTheSizeOfLargeValues) {
  ASSERT_EQ(InstallFakeQueue({u"Q"}), ERROR_SUCCESS);
  HANDLE admin = Open(u"Q", PRINTER_ACCESS_ADMINISTER);
  const char16_t multi[] = u"ISO ID-1 Retransfer\0";  // the entry, its NUL and the list's NUL
  DWORD dpi = 600;
  ASSERT_EQ(SetPrinterDataExW(admin, u"DsDriver", u"printMediaReady", REG_MULTI_SZ,
                              reinterpret_cast<const BYTE*>(multi), sizeof multi),
            ERROR_SUCCESS);
  ASSERT_EQ(SetPrinterDataExW(admin, u"DsDriver", u"printMaxResolutionSupported", REG_DWORD,
                              reinterpret_cast<const BYTE*>(&dpi), sizeof dpi),
            ERROR_SUCCESS);
  // Sizes are in bytes: three characters and the NUL at two bytes each make 8.
  ASSERT_EQ(SetPrinterDataW(admin, u"PrintOptions", REG_SZ, reinterpret_cast<const BYTE*>(u"A=1"), 8), ERROR_SUCCESS);

  HANDLE user = Open(u"Q");
  DWORD type = 0, needed = 0;
  // Four bytes are too few for the value, whose 19 characters and two NULs take 42. The call must
  // still report type and size, so that the caller can allocate and repeat it. Key and value names
  // are given in another case on purpose, since the lookup ignores it. These functions return the
  // error code directly instead of leaving it to GetLastError.
  BYTE small[4];
  EXPECT_EQ(GetPrinterDataExW(user, u"dsdriver", u"PRINTMEDIAREADY", &type, small, sizeof small, &needed),
            ERROR_MORE_DATA);
  EXPECT_EQ(needed, sizeof multi);
  EXPECT_EQ(type, REG_MULTI_SZ);
  std::vector<BYTE> data(needed);
  EXPECT_EQ(GetPrinterDataExW(user, u"DsDriver", u"printMediaReady", &type, data.data(), needed, &needed),
            ERROR_SUCCESS);
  // Compares by bytes because a text comparison would end at the first NUL and miss the one that
  // closes the list.
  EXPECT_EQ(std::memcmp(data.data(), multi, sizeof multi), 0);

  DWORD read = 0;
  EXPECT_EQ(GetPrinterDataExW(user, u"DsDriver", u"printMaxResolutionSupported", &type, reinterpret_cast<BYTE*>(&read),
                              sizeof read, &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(read, 600u);

  // The plain calls address the key "PrinterDriverData".
  char16_t text[8] = {};
  EXPECT_EQ(GetPrinterDataExW(user, u"PrinterDriverData", u"PrintOptions", &type, reinterpret_cast<BYTE*>(text),
                              sizeof text, &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"A=1");

  // A missing value is told apart from one that doesn't fit, even when no buffer is given.
  EXPECT_EQ(GetPrinterDataW(user, u"Missing", &type, nullptr, 0, &needed), ERROR_FILE_NOT_FOUND);
  // The same handle could read the values above; only writing needs more access.
  EXPECT_EQ(SetPrinterDataW(user, u"X", REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), 4), ERROR_ACCESS_DENIED);
  // The address of a local is readable memory but was never handed out as a handle, and it must be
  // refused for that reason.
  EXPECT_EQ(GetPrinterDataW(reinterpret_cast<HANDLE>(&dpi), u"X", &type, nullptr, 0, &needed), ERROR_INVALID_HANDLE);
  ClosePrinter(user);
  ClosePrinter(admin);
}

TEST_F(SpoolerTest, AddAndDeletePrinterCheckPortsDriverAndAccess) {
  // Port and driver are registered first because the new queue names both; USB009 is left out so
  // that the first attempt fails on its port alone.
  ASSERT_EQ(SpoolerStore::AddPort({u"USB001", u"USB Monitor", u"", u""}), ERROR_SUCCESS);
  spooler::DriverRecord orvanta;
  orvanta.name = u"Orvanta";
  ASSERT_EQ(SpoolerStore::AddDriver(orvanta), ERROR_SUCCESS);
  std::u16string name = u"New Queue", port = u"USB001", driver = u"Orvanta", badPort = u"USB009";
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pPortName = badPort.data();
  info.pDriverName = driver.data();
  EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);

  info.pPortName = port.data();
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(h, nullptr);
  // The same structure succeeded one call earlier, so only the existing name can be the reason for
  // this refusal.
  EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PRINTER_ALREADY_EXISTS);
  DWORD one = 1;
  // The handle from AddPrinterW may write and delete without asking for access. The value stored
  // here is looked for again after the queue has been deleted and created anew.
  ASSERT_EQ(SetPrinterDataW(h, u"V", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);

  HANDLE user = Open(u"New Queue");
  EXPECT_FALSE(DeletePrinter(user));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Deleting the queue does not close its handles, so both are still closed afterwards, and a new
  // open must find nothing.
  EXPECT_TRUE(DeletePrinter(h));
  ClosePrinter(user);
  ClosePrinter(h);
  EXPECT_EQ(Open(u"New Queue"), nullptr);

  // A queue of the same name later starts without the old printer data.
  h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(h, nullptr);
  DWORD type, needed;
  EXPECT_EQ(GetPrinterDataW(h, u"V", &type, nullptr, 0, &needed), ERROR_FILE_NOT_FOUND);
  ClosePrinter(h);
}

TEST_F(SpoolerTest, DriverDirectoryIsAWindowsPathOfTheEnvironment) {
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char16_t dir[MAX_PATH];
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed));
  EXPECT_EQ(std::u16string(dir), u"C:\\Windows\\System32\\spool\\drivers\\x64");
  // The size is in bytes and includes the NUL: the path has 37 characters, so 76 is reported and
  // not the 520 bytes of the buffer.
  EXPECT_EQ(needed, (std::u16string(dir).size() + 1) * 2);

  // The environment and the level are checked separately, each with its own error, although the
  // buffer would be large enough.
  EXPECT_FALSE(
      GetPrinterDriverDirectoryW(nullptr, u"Windows IA64", 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ENVIRONMENT);
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 2, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);

  // Stored in lower case and asked for with a capital W, so environment names are matched without
  // regard to case. A stored directory takes the place of the default one seen above.
  ASSERT_EQ(SpoolerStore::SetDriverDirectory(u"windows x64", u"D:\\Drivers"), ERROR_SUCCESS);
  ASSERT_TRUE(
      GetPrinterDriverDirectoryW(nullptr, u"Windows x64", 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed));
  EXPECT_EQ(std::u16string(dir), u"D:\\Drivers");
}

TEST_F(SpoolerTest, AnUnreadableStoreFailsEveryCall) {
  {
    // The inner block closes the stream, so the bytes are in the file before the first call. A
    // file of nothing but x has no valid database header, so it can't be opened as a store.
    std::ofstream bad(SpoolerStore::DatabasePath(), std::ios::binary | std::ios::trunc);
    bad << std::string(4096, 'x');
  }
  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterW(u"Q", &h, nullptr));
  // The error names the service and not the printer, so a broken store is not mistaken for a
  // missing queue.
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  char16_t dir[MAX_PATH];
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  DWORD returned;
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
}

// Runs in a child process with the number to store as its first argument. The result becomes the
// exit code, so a failing parent can tell the step: 2 for the open, 3 for the write.
VLQ07_CHILD_ROLE(spooler_writer) {
  HANDLE h = Open(u"Shared", PRINTER_ACCESS_ADMINISTER);
  if (!h) return 2;
  DWORD value = static_cast<DWORD>(std::stoul(args.at(0)));
  DWORD rc = SetPrinterDataW(h, u"Counter", REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  ClosePrinter(h);
  return rc == ERROR_SUCCESS ? 0 : 3;
}

TEST_F(SpoolerTest, OtherProcessesSeeTheSameStore) {
  ASSERT_EQ(InstallFakeQueue({u"Shared"}), ERROR_SUCCESS);
  std::vector<pid_t> children;
  // All four are started before the first is waited for, so their writes may overlap and come in
  // any order.
  for (int i = 1; i <= 4; ++i) children.push_back(testsupport::StartChild("spooler_writer", {std::to_string(i)}));
  for (pid_t child : children) EXPECT_EQ(testsupport::WaitChild(child), 0);
  HANDLE h = Open(u"Shared");
  DWORD type = 0, value = 0, needed = 0;
  ASSERT_EQ(GetPrinterDataW(h, u"Counter", &type, reinterpret_cast<BYTE*>(&value), 4, &needed), ERROR_SUCCESS);
  // Whichever child wrote last decides the value, so 1 to 4 are all right. A 0, the starting
  // value, would mean that no write had reached this process.
  EXPECT_GE(value, 1u);
  EXPECT_LE(value, 4u);
  ClosePrinter(h);
}

TEST_F(SpoolerTest, GetPrinterDriverNamesTheQueuesDriverFiles) {
  spooler::DriverRecord driver;
  driver.name = u"Orvanta";
  // Version and environment are not set here, yet 3 and Windows x64 are expected back, so the test
  // relies on the defaults.
  driver.driverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlq07render.dll";
  driver.configFile = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlq07ui.dll";
  ASSERT_EQ(SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
  // No driver is named for the queue; the test relies on it getting the one stored above.
  ASSERT_EQ(InstallFakeQueue({u"Q"}), ERROR_SUCCESS);
  HANDLE h = Open(u"Q");
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 2, buffer.data(), needed, &needed));
  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(buffer.data());
  EXPECT_EQ(info->cVersion, 3u);
  EXPECT_EQ(std::u16string(info->pEnvironment), u"Windows x64");
  EXPECT_EQ(std::u16string(info->pConfigFile), driver.configFile);
  // The environment is a real one, but the driver is not stored for it, hence an unknown driver
  // and not an invalid environment.
  EXPECT_FALSE(GetPrinterDriverW(h, u"Windows NT x86", 2, buffer.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINTER_DRIVER);
  ClosePrinter(h);
}

TEST(FontChangeBroadcast, IsJournalledAndOtherMessagesAreRefused) {
  // Starts at 7 to show that the call sets the result to 0.
  DWORD_PTR result = 7;
  EXPECT_EQ(SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result), 1);
  EXPECT_EQ(result, 0u);
  const std::vector<std::string> journal = sys::ReadJournal();
  // The journal is read before the two refused calls, so this counts the broadcast above; the same
  // line left in the journal by something earlier would break the test.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "broadcast WM_FONTCHANGE"), 1);
  EXPECT_EQ(SendMessageTimeoutW(reinterpret_cast<HWND>(1), WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result), 0)
      << "to one window: there are none here";
  // A broadcast alone is not enough: a message other than WM_FONTCHANGE gets 0, the failure
  // result, as well.
  EXPECT_EQ(SendMessageTimeoutW(HWND_BROADCAST, 0x0400, 0, 0, SMTO_ABORTIFHUNG, 2000, &result), 0);
}
