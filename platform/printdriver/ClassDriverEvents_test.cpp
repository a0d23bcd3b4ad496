// The printer and driver events reach the plug-in of the class driver in the process making the
// change, with their codes and printer names, in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "printdriver/ClassDriver.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "spooler/winspool.h"
#include "win32/WinError.h"

namespace {

using printdriver::test::TestPlugin;

// The journal's event lines.
std::string Events(const std::string& journal) {
  // Keeps only lines that start with one of the three event names, in journal order, so other
  // plug-in calls recorded in between do not disturb the comparison.
  std::istringstream lines(journal);
  std::string out;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("PrinterEvent", 0) == 0 || line.rfind("DriverEvent", 0) == 0 || line.rfind("UpgradePrinter", 0) == 0)
      out += line + "\n";
  return out;
}

TEST(ClassDriverEvents, ReachThePluginWithCodesAndPrinterNamesInOrder) {
  TestPlugin plugin;
  ASSERT_TRUE(plugin.Loaded());
  const std::string path = printdriver::test::DriverFile(printdriver::kDescriptionFileName);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The description has to be in the driver directory before the driver is added, because the
  // driver event finds the plug-in through the data file.
  std::ofstream(path) << printdriver::test::DescriptionWithPlugin("vlq07TestOemPlugin.dll");
  ASSERT_EQ(spooler::SpoolerStore::AddPort({u"LPT9:", u"Local Port", u"", u""}), ERROR_SUCCESS);

  std::u16string name = u"Orvanta Events", environment = u"Windows x64", data = printdriver::kDescriptionFileName,
                 config = u"vlq07TestOemPlugin.dll", empty;
  // Version 3 matches the version folder that DriverFile writes to.
  DRIVER_INFO_2W driver{3, name.data(), environment.data(), empty.data(), data.data(), config.data()};
  ASSERT_TRUE(AddPrinterDriverExW(nullptr, 2, reinterpret_cast<LPBYTE>(&driver), 0));

  std::u16string queue = u"Events Queue", port = u"LPT9:", processor = u"winprint", datatype = u"RAW";
  PRINTER_INFO_2W info{};
  info.pPrinterName = queue.data();
  info.pPortName = port.data();
  info.pDriverName = name.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = datatype.data();
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(printer, nullptr);

  // Two separate changes: the comment gives event 0 (configuration change) and the attributes give
  // event 7 (attributes changed).
  std::u16string comment = u"front desk";
  info.pComment = comment.data();
  ASSERT_TRUE(SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(&info), 0));
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  ASSERT_TRUE(SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(&info), 0));

  // Adding the same driver again is refused and must leave no line in the journal. With
  // APD_COPY_NEW_FILES it is accepted and reported as an upgrade of the queue that uses the
  // driver.
  EXPECT_FALSE(AddPrinterDriverExW(nullptr, 2, reinterpret_cast<LPBYTE>(&driver), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_ALREADY_INSTALLED));
  ASSERT_TRUE(AddPrinterDriverExW(nullptr, 2, reinterpret_cast<LPBYTE>(&driver), APD_COPY_NEW_FILES));

  // A driver still used by a queue cannot be deleted, and the refused attempt sends no event
  // either. The queue goes first, then the driver.
  EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, name.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));
  ASSERT_TRUE(DeletePrinter(printer));
  ClosePrinter(printer);
  ASSERT_TRUE(DeletePrinterDriverW(nullptr, nullptr, name.c_str()));

  // In order: driver added (1), queue added (3), comment changed (0), attributes changed (7),
  // driver upgraded, queue deleted (4), driver deleted (2). The two refused calls would show up
  // here as extra lines.
  EXPECT_EQ(Events(plugin.Journal()),
            "DriverEvent 1 2\n"
            "PrinterEvent Events Queue 3 0\n"
            "PrinterEvent Events Queue 0 0\n"
            "PrinterEvent Events Queue 7 0\n"
            "UpgradePrinter 1 Events Queue\n"
            "PrinterEvent Events Queue 4 0\n"
            "DriverEvent 2 2\n");
}

// Having no description is a success, while a description that cannot be parsed is an error the
// caller sees.
TEST(ClassDriverEvents, ADriverWithoutAPluginOrDescriptionTakesItsEventsQuietly) {
  spooler::FakeQueue plain;
  plain.name = u"Plain Events";
  ASSERT_EQ(spooler::InstallFakeQueue(plain), ERROR_SUCCESS);
  std::u16string name = plain.name;
  EXPECT_TRUE(printdriver::DrvPrinterEvent(name.data(), 0, 0, 0));
  // The old driver directory may be null; only the printer name is needed.
  DRIVER_UPGRADE_INFO_1 upgrade{name.data(), nullptr};
  EXPECT_TRUE(printdriver::DrvUpgradePrinter(1, reinterpret_cast<LPBYTE>(&upgrade)));
  // The block is valid, so the refusal comes from the level alone.
  EXPECT_FALSE(printdriver::DrvUpgradePrinter(2, reinterpret_cast<LPBYTE>(&upgrade)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A queue whose description is broken.
  ASSERT_EQ(printdriver::test::InstallClassDriverQueue(u"Broken Events", u"Orvanta Class", "{"), ERROR_SUCCESS);
  std::u16string broken = u"Broken Events";
  EXPECT_FALSE(printdriver::DrvPrinterEvent(broken.data(), 0, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
}

}  // namespace
