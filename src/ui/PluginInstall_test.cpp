// The plug-in as the print system installs the driver and its queues: the class driver hands it
// the printer and driver events, and it keeps the upgrade events and the notification client
// (the real program, copied into the driver folder) in step with them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "system/Processes.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

namespace fs = std::filesystem;

// The notification client follows the queues of the driver of this name only.
constexpr char16_t kDriver[] = u"Orvanta";
constexpr char16_t kClient[] = u"vlq07ClientNotify.exe";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string LogPath() { return win32::MapPath(std::string_view("c:\\XPSDriverLog")) + "/log.txt"; }

// The process ids of the running notification clients.
std::vector<DWORD> Clients() {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (std::u16string(entry.szExeFile) == kClient) ids.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return ids;
}

std::size_t CountOf(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// Another process's view of the queue's upgrade event: 0 when it exists in the state asked
// ("set" or "clear") beside the driver-upgrade event, 1 in the other state, 2 when either is missing.
VLQ07_CHILD_ROLE(upgrade_event_state) {
  const std::u16string name = u"Global\\VLQ07UPGRADE" + win32::Utf8ToUtf16(args.at(0));
  HANDLE printer = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  HANDLE driver = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\VLQ07MireldaDriverUpgrade");
  if (!printer || !driver) return 2;
  const bool set = WaitForSingleObject(printer, 0) == WAIT_OBJECT_0;
  CloseHandle(printer);
  CloseHandle(driver);
  return set == (args.at(1) == "set") ? 0 : 1;
}

class PluginInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::path(LogPath()).parent_path());
    ASSERT_EQ(spooler::SpoolerService::Start(spooler::SpoolerOptions{}), ERROR_SUCCESS);
    const std::string description = printdriver::test::DriverFile(printdriver::kDescriptionFileName);
    fs::create_directories(fs::path(description).parent_path());
    std::ofstream(description, std::ios::binary | std::ios::trunc)
        << printdriver::test::ReadText(printdriver::test::ShippedDescriptionPath());
    fs::copy_file(testsupport::BinaryFolder() + "/vlq07ClientNotify",
                  fs::path(description).parent_path() / "vlq07ClientNotify", fs::copy_options::overwrite_existing);
    ASSERT_EQ(spooler::SpoolerStore::AddPort({u"LPT8:", u"Local Port", u"", u""}), ERROR_SUCCESS);
  }
  void TearDown() override {
    // A client a failed step left running ends with the test.
    if (IsProcessRunning(kClient)) StopClientNotify();
    spooler::SpoolerService::Stop();
  }
  static BOOL AddDriver(DWORD flags) {
    std::u16string name = kDriver, environment = u"Windows x64", data = printdriver::kDescriptionFileName,
                   config = u"vlq07UI.dll", empty;
    DRIVER_INFO_2W driver{3, name.data(), environment.data(), empty.data(), data.data(), config.data()};
    return AddPrinterDriverExW(nullptr, 2, reinterpret_cast<LPBYTE>(&driver), flags);
  }
  static HANDLE AddQueue(const std::u16string& queue) {
    std::u16string name = queue, port = u"LPT8:", driver = kDriver, processor = u"winprint", datatype = u"RAW";
    PRINTER_INFO_2W info{};
    info.pPrinterName = name.data();
    info.pPortName = port.data();
    info.pDriverName = driver.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = datatype.data();
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  }
  static std::u16string DefaultForm(HANDLE printer) {
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return u"<no printer>";
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    return info->pDevMode ? std::u16string(info->pDevMode->dmFormName) : u"<no devmode>";
  }
};

// The client's whole life in one test: the process list is the machine root's.
TEST_F(PluginInstall, QueuesAndTheDriverKeepTheEventsAndTheNotificationClientInStep) {
  // Nobody is logged on while the driver is added, so no client starts before the first queue.
  sys::SetConsoleUser("");
  ASSERT_TRUE(AddDriver(0));
  ASSERT_FALSE(IsProcessRunning(kClient));

  sys::SetConsoleUser("cardadmin", 1);
  HANDLE standard = AddQueue(u"Orvanta Desk");
  ASSERT_NE(standard, nullptr);
  EXPECT_TRUE(IsProcessRunning(kClient)) << "a new queue starts the client";
  EXPECT_EQ(testsupport::RunChild("upgrade_event_state", {"Orvanta Desk", "clear"}), 0)
      << "the queue's upgrade event and the driver's are made";
  EXPECT_EQ(CountOf(ReadText(LogPath()), "PrinterChangeEvent: set the event to signaled state"), 1u)
      << ReadText(LogPath());
  HANDLE retransfer = AddQueue(u"Orvanta Retransfer");
  ASSERT_NE(retransfer, nullptr);

  // An upgrade of the driver: only the queue whose section says PrintEngine 1 is signalled and
  // gets the retransfer card.
  const std::string settings = win32::MapPath(GetPrinterSettingsFilePath());
  fs::create_directories(fs::path(settings).parent_path());
  std::ofstream(settings, std::ios::binary | std::ios::trunc)
      << "[Orvanta Retransfer]\r\nPrintEngine=1\r\n[Orvanta Desk]\r\nPrintEngine=0\r\n";
  ASSERT_TRUE(AddDriver(APD_COPY_NEW_FILES));
  EXPECT_EQ(testsupport::RunChild("upgrade_event_state", {"Orvanta Retransfer", "set"}), 0);
  EXPECT_EQ(testsupport::RunChild("upgrade_event_state", {"Orvanta Desk", "clear"}), 0);
  EXPECT_EQ(DefaultForm(retransfer), u"ISO ID-1 Retransfer");
  EXPECT_NE(DefaultForm(standard), u"ISO ID-1 Retransfer");
  EXPECT_TRUE(IsProcessRunning(kClient)) << "the upgrade restarts the client";

  // Deleted queues start no client; the deleted driver stops the one running.
  const std::vector<DWORD> running = Clients();
  ASSERT_EQ(running.size(), 1u);
  ASSERT_TRUE(DeletePrinter(standard));
  ClosePrinter(standard);
  ASSERT_TRUE(DeletePrinter(retransfer));
  ClosePrinter(retransfer);
  // The client may end on its own once its queues are gone; no other took its place.
  for (DWORD id : Clients()) EXPECT_EQ(id, running[0]);
  ASSERT_TRUE(DeletePrinterDriverW(nullptr, nullptr, kDriver));
  EXPECT_FALSE(IsProcessRunning(kClient));
}

}  // namespace
