/*
 * Checks the uninstaller's read-only discovery functions against a fake registry, Windows version
 * and spooler. Each test first writes the keys, printers or drivers it needs, then calls the
 * function and compares the name, text or sets it gives. Several begin by expecting nothing to be
 * found, so they count on a store that holds no entries left by an earlier test. Output strings
 * are often preset to "stale" to show that a failed call empties them.
 */
#include "UninstallDiscovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Uninstall_testhelper.h"
#include "spooler/FakeSpooler.h"
#include "win32/FakeOsVersion.h"

namespace discovery_test {

// This is the path for a 64-bit system, so the driver tests depend on the fake machine being one;
// for a 32-bit one the discovery code reads under "Windows NT x86" and would find none of these
// keys.
const std::u16string kDrivers =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\";
const std::u16string kPrinters = u"System\\CurrentControlSet\\control\\Print\\Printers\\";

}  // namespace discovery_test

TEST(UninstallDiscovery, WindowsVersionsFromSixOnAreVistaOrLater) {
  const struct {
    DWORD major, minor;
    bool later;
  } cases[] = {{10, 0, true}, {6, 0, true}, {6, 3, true}, {5, 2, false}, {5, 1, false}};
  // The major number decides before the minor one: 5.2 stays below 6.0 although its minor number
  // is higher, and 10.0 passes with a minor number of 0.
  for (const auto& c : cases) {
    ASSERT_TRUE(win32::SetFakeOsVersion(c.major, c.minor));
    EXPECT_EQ(uninstall::IsVistaOrLater(), c.later) << c.major << "." << c.minor;
    EXPECT_EQ(uninstall::IsVistaOrLater("test"), c.later);
  }
}

TEST(UninstallDiscovery, TheInstalledDriverIsFoundByItsDataFile) {
  using discovery_test::kDrivers;
  // The preset text must be gone after the failed search, or a caller could take an old name for
  // an installed driver.
  std::u16string name = u"stale";
  EXPECT_FALSE(uninstall::FindInstalledDriverName(name)) << "no drivers key";
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(uninstall::Is64BitWindows());
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kDrivers + u"Another", u"Data File", u"another.gpd");
  // A "Data File" that is a number, not text, must be passed over as no match. With this key and
  // "Another" present the search still has to answer false.
  uninstall_test::SetRawValue(HKEY_LOCAL_MACHINE, kDrivers + u"Numbered", u"Data File", REG_DWORD, "\1\0\0\0", 4);
  EXPECT_FALSE(uninstall::FindInstalledDriverName(name));
  // A data file that differs only in case is the product's.
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kDrivers + u"Orvanta Renamed", u"Data File", u"VLQ07DRV.GPD");
  ASSERT_TRUE(uninstall::FindInstalledDriverName(name));
  EXPECT_EQ(name, u"Orvanta Renamed");
}

TEST(UninstallDiscovery, DriverFileListsAreReadWithinTheirLimit) {
  using discovery_test::kDrivers;
  // Units keeps the embedded zeros, so the list is 24 units (11 + 1 + 10 + 2), or 48 bytes. The
  // comparison below therefore also proves that the closing double zero is returned as stored.
  const std::u16string list = uninstall_test::Units(u"vlq07UI.dll\0UNIDRV.DLL\0\0");
  uninstall_test::SetRawValue(HKEY_LOCAL_MACHINE, kDrivers + u"Orvanta", u"Dependent Files", REG_MULTI_SZ, list.data(),
                              static_cast<DWORD>(list.size() * 2));
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kDrivers + u"Orvanta", u"Data File", u"vlq07drv.gpd");
  std::u16string dependents, dataFile;
  ASSERT_TRUE(uninstall::ReadDriverFileLists(u"Orvanta", dependents, dataFile));
  EXPECT_EQ(dependents, list);
  EXPECT_EQ(dataFile, u"vlq07drv.gpd");
  EXPECT_FALSE(uninstall::ReadDriverFileLists(nullptr, dependents, dataFile));
  EXPECT_FALSE(uninstall::ReadDriverDataFile(nullptr, dataFile));
  EXPECT_FALSE(uninstall::ReadDriverFileLists(u"Missing", dependents, dataFile));

  // A list over 7800 bytes is not read; the data file alone still makes the read succeed.
  const std::u16string longList(3901, u'a');
  // 3901 units are 7802 bytes, one unit more than the limit allows.
  uninstall_test::SetRawValue(HKEY_LOCAL_MACHINE, kDrivers + u"Orvanta", u"Dependent Files", REG_MULTI_SZ,
                              longList.data(), 7802);
  ASSERT_TRUE(uninstall::ReadDriverFileLists(u"Orvanta", dependents, dataFile));
  EXPECT_TRUE(dependents.empty());
  EXPECT_EQ(dataFile, u"vlq07drv.gpd");
  // Values without a terminator or of an odd size read safely.
  uninstall_test::SetRawValue(HKEY_LOCAL_MACHINE, kDrivers + u"Orvanta", u"Data File", REG_SZ, u"vlq07drv.gpdX", 25);
  ASSERT_TRUE(uninstall::ReadDriverDataFile(u"Orvanta", dataFile));
  EXPECT_EQ(dataFile, u"vlq07drv.gpd");
}

TEST(UninstallDiscovery, QueuesOfTheDriverAndTheirPortsAreCollected) {
  using discovery_test::kPrinters;
  struct Key {
    std::u16string name;
    std::u16string driver;  // written with its terminator as REG_SZ
    std::u16string port;
  };
  // The first two keys share the text before the comma, so they give one queue, "Orvanta", but
  // both add their ports. The "Lower case" row shows that the driver name is compared with regard
  // to case, unlike data file names.
  const Key keys[] = {
      {u"Orvanta", u"Orvanta", u"USB001,VLQ07 USB Port"},  // two ports
      {u"Orvanta,LocalsplOnly", u"Orvanta", u"VLQ07 Network Port"},
      {u"Front desk", u"Orvanta", u"VLQ07 Network Port (Copy 1)"},
      {u"Lower case", u"orvanta", u"LPT1:"},  // another driver by case
      {u"Other", u"Other Driver", u"COM1:"},
  };
  for (const Key& k : keys) {
    uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + k.name, u"Printer Driver", k.driver);
    uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + k.name, u"Port", k.port);
  }
  // "Printer Driver" values that are not well formed are skipped.
  uninstall_test::SetRawValue(HKEY_LOCAL_MACHINE, kPrinters + u"No terminator", u"Printer Driver", REG_SZ, u"Orvanta",
                              14);
  // "Orvanta" with its terminator is 16 bytes. At 15 the terminator is cut in half, and the value
  // must be refused although its text is complete.
  uninstall_test::SetRawValue(HKEY_LOCAL_MACHINE, kPrinters + u"Odd size", u"Printer Driver", REG_SZ, u"Orvanta\0", 15);
  uninstall_test::SetRawValue(HKEY_LOCAL_MACHINE, kPrinters + u"One byte", u"Printer Driver", REG_SZ, "\0", 1);
  uninstall_test::SetRawValue(HKEY_LOCAL_MACHINE, kPrinters + u"Binary", u"Printer Driver", REG_BINARY, u"Orvanta\0",
                              16);
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Expandable", u"Printer Driver", u"Orvanta", REG_EXPAND_SZ);
  // Each of these queues gets a port named after it, so a malformed value that was wrongly
  // accepted would show up in both sets below. Only "Expandable" may.
  for (const char16_t* name : {u"No terminator", u"Odd size", u"One byte", u"Binary", u"Expandable"})
    uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + name, u"Port", std::u16string(u"P-") + name);

  const uninstall::DriverQueues found = uninstall::FindDriverQueuesInRegistry();
  EXPECT_EQ(found.queues, (std::set<std::u16string>{u"Orvanta", u"Front desk", u"Expandable"}));
  EXPECT_EQ(found.ports, (std::set<std::u16string>{u"USB001", u"VLQ07 USB Port", u"VLQ07 Network Port",
                                                   u"VLQ07 Network Port (Copy 1)", u"P-Expandable"}));
}

TEST(UninstallDiscovery, NoPrintersKeyGivesEmptySets) {
  const uninstall::DriverQueues found = uninstall::FindDriverQueuesInRegistry();
  EXPECT_TRUE(found.queues.empty());
  EXPECT_TRUE(found.ports.empty());
}

TEST(UninstallDiscovery, QueueDriverNamesOfLocalQueuesAndConnections) {
  using discovery_test::kPrinters;
  const std::u16string csr =
      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\Client Side Rendering Print "
      u"Provider\\Servers\\";
  const std::u16string lanman =
      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print Services\\Servers\\";
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Orvanta", u"Printer Driver", u"Orvanta");
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, csr + u"srv\\Printers\\Card", u"Printer Driver", u"By printer name");
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, csr + u"srv\\Printers\\{1234}", u"Printer Driver", u"By guid");
  // The connection's key name is the queue name with its backslashes turned into commas. Its
  // GuidPrinter value replaces the printer name in the server's key, so "\\srv\Guided" is looked
  // up as "srv\Printers\{1234}".
  uninstall_test::SetText(HKEY_CURRENT_USER, u"Printers\\Connections\\,,srv,Guided", u"GuidPrinter", u"{1234}");
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, lanman + u"srv\\Printers\\Card", u"Printer Driver", u"Through LanMan");
  // A driver name longer than the 260-byte limit is not read.
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Long", u"Printer Driver", std::u16string(130, u'd'));

  // "Long" fails because 130 characters and the terminator make 262 bytes. The last three rows
  // lack a server or a printer name, and the row with extra backslashes must reach the same key as
  // the plain one.
  const struct {
    std::u16string queue;
    bool read;
    std::u16string driver;
  } cases[] = {
      {u"Orvanta", true, u"Orvanta"},
      {u"\\\\srv\\Card", true, u"By printer name"},  // no GuidPrinter: the printer name
      {u"\\\\srv\\\\\\Card", true, u"By printer name"},
      {u"\\\\srv\\Guided", true, u"By guid"},
      {u"Missing", false, u""},
      {u"Long", false, u""},
      {u"\\\\", false, u""},
      {u"\\\\srv", false, u""},
      {u"\\\\srv\\", false, u""},
  };
  for (const auto& c : cases) {
    std::u16string driver = u"stale";
    EXPECT_EQ(uninstall::GetQueueDriverName(c.queue, driver), c.read) << win32::Utf16ToUtf8(c.queue);
    EXPECT_EQ(driver, c.driver) << win32::Utf16ToUtf8(c.queue);
  }
  // The client-side rendering keys are still there, so a different answer for the same connection
  // proves that the version chooses the provider.
  ASSERT_TRUE(win32::SetFakeOsVersion(5, 1));
  std::u16string driver;
  ASSERT_TRUE(uninstall::GetQueueDriverName(u"\\\\srv\\Card", driver));
  EXPECT_EQ(driver, u"Through LanMan") << "before 6.0 the connection is the LanMan provider's";
}

TEST(UninstallDiscovery, AnyDriverWithTheDataFileCountsAsInUse) {
  EXPECT_FALSE(uninstall::IsDataFileInUse(u"vlq07drv.gpd")) << "no printers";
  spooler::DriverRecord other;
  other.name = u"Someone Else";
  // A full path in capitals, while the question is a bare lower-case name: the match has to be on
  // the file name alone and without regard to case.
  other.dataFile = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\VLQ07DRV.GPD";
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(other), ERROR_SUCCESS);
  ASSERT_EQ(spooler::InstallFakeQueue({u"Plain", u"LPT1:", u"Plain Driver"}), ERROR_SUCCESS);
  EXPECT_FALSE(uninstall::IsDataFileInUse(u"vlq07drv.gpd"));
  // The driver was already installed when the check above gave false. It takes a printer using
  // that driver to make the data file count as in use.
  ASSERT_EQ(spooler::InstallFakeQueue({u"Borrowed", u"LPT2:", u"Someone Else"}), ERROR_SUCCESS);
  EXPECT_TRUE(uninstall::IsDataFileInUse(u"vlq07drv.gpd"));
  EXPECT_FALSE(uninstall::IsDataFileInUse(u"other.gpd"));
}

TEST(UninstallDiscovery, QueueKeyNameIsTheTextBeforeTheFirstComma) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Orvanta", u"Orvanta"}, {u"Orvanta,LocalsplOnly", u"Orvanta"}, {u",x", u""}, {u"a,b,c", u"a"}, {u"", u""}};
  for (const auto& [name, key] : cases) EXPECT_EQ(uninstall::QueueKeyName(name), key);
}
