/*
 * Exercises the driver store and the printer driver install against a small fixture package, both
 * by calling the functions and by running pnputil and rundll32 as programs. The results are then
 * read back from the places the code writes to: the published INF folder, the store, the driver
 * folder, the registry, the spooler store and MachineState. The tests expect names such as
 * oem1.inf and empty folders, so they depend on starting with a machine that has no packages or
 * drivers. Tests that alter a package work on a copy, which keeps the fixture the same for the
 * others.
 */
#include "system/DriverPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/MachineState.h"
#include "system/Processes.h"
#include "system/SystemProgram_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/Wait.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace fs = std::filesystem;

namespace {

using sys::ProgramRun;
using sys::RunSystemProgram;

std::string Fixture() { return testsupport::SourceFolder() + "/platform/system/testdata/package"; }

// A copy of the fixture package that a test may change.
std::string PackageCopy() {
  // The temporary folder exists already, and the contents of the fixture are copied into it with
  // their subfolders.
  const std::string folder = testsupport::MakeTempFolder("package");
  fs::copy(Fixture(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return folder;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string InfFolder() { return win32::MapPath(u"C:\\Windows\\inf"); }
std::string DriverFolder() { return win32::MapPath(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3"); }

// Lists files at any depth by relative path, in byte order, so "AMD64/cardmon.dll" comes before
// "card.gpd". A folder that does not exist gives an empty list, because the error goes into `ec`,
// and subfolders without files are not listed. "Empty" in the tests therefore means that no file
// is there.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The path is mapped to the host, so it can go straight to the file functions. An unknown name
// gives an empty string.
std::string StoreFolderOf(const std::string& publishedName) {
  for (const sys::DriverPackageRecord& p : sys::ReadMachineState().driverPackages)
    if (p.publishedName == publishedName) return win32::MapPath(p.storeFolder);
  return {};
}

// The markers "(no key)" and "(no value)" let a test tell a key that was not created from one that
// lacks the value. A REG_DWORD comes back through `number`, and the returned text is then empty.
std::u16string RegistryText(HKEY root, const char16_t* key, const char16_t* name, DWORD* number = nullptr) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return u"(no key)";
  BYTE data[1024] = {};
  // The size offered leaves out the last two bytes of the zeroed buffer, so text stored without a
  // terminator still ends in one.
  DWORD size = sizeof data - 2, type = 0;
  const LSTATUS e = RegQueryValueExW(handle, name, nullptr, &type, data, &size);
  RegCloseKey(handle);
  if (e != ERROR_SUCCESS) return u"(no value)";
  if (type == REG_DWORD && number) *number = *reinterpret_cast<DWORD*>(data);
  return type == REG_SZ ? std::u16string(reinterpret_cast<const char16_t*>(data)) : u"";
}

// Serves both as the model to look for in card.inf and as the name the spooler store knows the
// installed driver by.
constexpr char16_t kModel[] = u"Card Printer";

}  // namespace

// Follows the numbers through adding, adding again, deleting and adding something else. The steps
// build on each other, so their order matters.
TEST(DriverPackage, PnpUtilPublishesAPackageOnceUnderTheLowestFreeName) {
  const std::string inf = Fixture() + "/card.inf";
  ProgramRun run = RunSystemProgram(u"pnputil.exe", "-a '" + inf + "'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Driver package added successfully.\nPublished Name:         oem1.inf"), std::string::npos)
      << run.output;
  EXPECT_EQ(ReadText(InfFolder() + "/oem1.inf"), ReadText(inf));
  EXPECT_TRUE(fs::exists(InfFolder() + "/oem1.pnf"));
  const std::string store = StoreFolderOf("oem1.inf");
  EXPECT_NE(store.find("DriverStore/FileRepository/card.inf_amd64_"), std::string::npos) << store;
  // The store keeps the package's own names and subfolders: the pipeline file is still
  // testpipeline.xml here, and gets its other name only when the driver is installed.
  EXPECT_EQ(FilesIn(store),
            (std::vector<std::string>{"AMD64/cardmon.dll", "card.gpd", "card.inf", "cardui.dll", "testpipeline.xml"}));

  // The same package again keeps its name; the long form of the option is the same command.
  run = RunSystemProgram(u"pnputil.exe", "/add-driver '" + inf + "'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("(Already exists in the system)\nPublished Name:         oem1.inf"), std::string::npos)
      << run.output;
  // Adding the same package twice must leave a single pair of files; a second record would have
  // produced oem2.inf and oem2.pnf.
  EXPECT_EQ(FilesIn(InfFolder()), (std::vector<std::string>{"oem1.inf", "oem1.pnf"}));

  // Another package takes the next number; once oem1.inf is gone, a third takes its number.
  const std::string changed = PackageCopy();
  // The INF stays the same and only a file it names changes, which shows that the files' contents
  // count towards the identity of a package. The temporary stream closes at the end of the
  // statement, so the program started next sees the added line.
  std::ofstream(changed + "/card.gpd", std::ios::app) << "another version\n";
  EXPECT_EQ(RunSystemProgram(u"pnputil.exe", "-a '" + changed + "/card.inf'").exitCode, 0);
  EXPECT_EQ(RunSystemProgram(u"pnputil.exe", "-d oem1.inf").exitCode, 0);
  const std::string third = PackageCopy();
  // Changes a different file, so this package matches neither of the two before it and has to be
  // given a name of its own: oem1.inf, free again since the deletion.
  std::ofstream(third + "/cardui.dll", std::ios::app) << "a third version\n";
  run = RunSystemProgram(u"pnputil.exe", "-a '" + third + "/card.inf'");
  EXPECT_NE(run.output.find("Published Name:         oem1.inf"), std::string::npos) << run.output;
  std::vector<std::u16string> expected = {u"oem1.inf", u"oem2.inf"};
  EXPECT_EQ(sys::PublishedDriverPackages(), expected);
}

// Each case spoils a fresh copy in its own way and then checks that nothing was published, stored
// or recorded. The expected exit codes are the Win32 errors: 2 for a file not found and 13 for
// invalid data.
TEST(DriverPackage, PnpUtilStagesNothingOfABadPackage) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& folder)> make;  // the INF to add
    int exitCode;
    const char* text;
  } cases[] = {
      {"missing INF", [](const std::string& f) { return f + "/none.inf"; }, 2,
       "Failed to add driver package: The system cannot find the file specified."},
      {"missing package file",
       [](const std::string& f) {
         // The file lies in a subfolder, so the message has to show its path as the package names
         // it, with a backslash.
         fs::remove(f + "/AMD64/cardmon.dll");
         return f + "/card.inf";
       },
       2, "The system cannot find the file specified (AMD64\\cardmon.dll)."},
      {"malformed INF",
       [](const std::string& f) {
         // A section header without its closing bracket. The expected text stops at "line", which
         // leaves the line number open.
         std::ofstream(f + "/card.inf", std::ios::app) << "[Broken\n";
         return f + "/card.inf";
       },
       13, "Invalid INF passed as parameter (line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = RunSystemProgram(u"pnputil.exe", "-a '" + c.make(PackageCopy()) + "'");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    EXPECT_TRUE(FilesIn(InfFolder()).empty());
    EXPECT_TRUE(FilesIn(win32::MapPath(u"C:\\Windows\\system32\\DriverStore")).empty());
    EXPECT_TRUE(sys::ReadMachineState().driverPackages.empty());
  }
  // No package is recorded at this point, so this covers deleting a name that is not known.
  const ProgramRun run = RunSystemProgram(u"pnputil.exe", "-d oem7.inf");
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("Failed to delete driver package: The system cannot find the file specified."),
            std::string::npos);
}

// The install of a model puts its files in the driver folder and the monitor's module in the
// system folder, registers the monitor and the filter classes, writes the registry values and
// adds the driver.
TEST(DriverPackage, InstallsAModelsDriverFromThePackage) {
  ASSERT_EQ(sys::InstallDriverFromInf(kModel, win32::Utf8ToUtf16(Fixture() + "/card.inf")), 0u);
  EXPECT_EQ(FilesIn(DriverFolder()),
            (std::vector<std::string>{"card.gpd", "cardPipelineConfig.xml", "cardmon.dll", "cardui.dll"}));
  // The file is installed under the target name the INF gives it, so its contents are compared
  // with a source of a different name.
  EXPECT_EQ(ReadText(DriverFolder() + "/cardPipelineConfig.xml"), ReadText(Fixture() + "/testpipeline.xml"));
  // The monitor's module must be in both places: the driver folder, checked above, and the system
  // folder.
  EXPECT_EQ(ReadText(win32::MapPath(u"C:\\Windows\\system32\\cardmon.dll")),
            ReadText(Fixture() + "/AMD64/cardmon.dll"));
  EXPECT_EQ(win32::Utf16ToUtf8(
                RegistryText(HKEY_LOCAL_MACHINE,
                             u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Card Language Monitor", u"Driver")),
            "cardmon.dll");
  DWORD level = 0;
  EXPECT_EQ(win32::Utf16ToUtf8(RegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Card", u"Name")), "Card Printer");
  // Called for the number it stores in `level`; the text it returns is of no use for a REG_DWORD.
  RegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Card", u"Level", &level);
  EXPECT_EQ(level, 7u);
  // Neither module is among the files found in the driver folder above, so this checks the
  // registered paths and not that the modules can be loaded.
  for (const auto& [clsid, module] : {std::pair{u"{11111111-2222-3333-4444-555555555555}", "cardFirst.dll"},
                                      std::pair{u"{66666666-7777-8888-9999-AAAAAAAAAAAA}", "cardLast.dll"}}) {
    const std::u16string key = std::u16string(u"CLSID\\") + clsid + u"\\InprocServer32";
    // An empty value name reads the key's default value, which holds the path of the module.
    EXPECT_EQ(win32::Utf16ToUtf8(RegistryText(HKEY_CLASSES_ROOT, key.c_str(), u"")),
              std::string("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\") + module);
  }
  spooler::DriverRecord driver;
  ASSERT_EQ(spooler::SpoolerStore::GetDriver(kModel, spooler::kDefaultEnvironment, driver), 0u);
  EXPECT_EQ(win32::Utf16ToUtf8(driver.dataFile), "card.gpd");
  EXPECT_EQ(win32::Utf16ToUtf8(driver.configFile), "cardui.dll");
  EXPECT_EQ(win32::Utf16ToUtf8(driver.monitor), "Card Language Monitor");
  EXPECT_EQ(win32::Utf16ToUtf8(driver.manufacturer), "Maker");
  // card.gpd and cardui.dll are missing from this list on purpose: they have fields of their own
  // as data file and configuration file.
  EXPECT_EQ(driver.dependentFiles, (std::vector<std::u16string>{u"cardPipelineConfig.xml", u"cardmon.dll"}));
  EXPECT_EQ(driver.filterClasses, (std::vector<std::u16string>{u"{11111111-2222-3333-4444-555555555555}",
                                                               u"{66666666-7777-8888-9999-AAAAAAAAAAAA}"}));
  EXPECT_NE(win32::Utf16ToUtf8(driver.infPath).find("\\DriverStore\\FileRepository\\card.inf_amd64_"),
            std::string::npos);
  // Nine is the length of "\card.inf". With the check above it shows that the driver refers to the
  // INF in the store and not to the one it was installed from.
  EXPECT_EQ(win32::Utf16ToUtf8(driver.infPath).substr(driver.infPath.size() - 9), "\\card.inf");
  // The package was added on the way, and knows the driver.
  ASSERT_EQ(sys::ReadMachineState().driverPackages.size(), 1u);
  EXPECT_EQ(sys::ReadMachineState().driverPackages[0].drivers, std::vector<std::string>{"Card Printer"});
}

TEST(DriverPackage, ProgramsOfThePackageStayRunnableWhereTheyAreInstalled) {
  // cardmon.dll is a program of the package; the other files are not.
  const std::string package = PackageCopy();
  // Permissions are set on both files explicitly, so the outcome does not depend on how the
  // fixture was checked out. Neither name ends in ".exe", so the execute bit alone decides.
  fs::permissions(package + "/AMD64/cardmon.dll", fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::permissions(package + "/card.gpd", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  ASSERT_EQ(sys::InstallDriverFromInf(kModel, win32::Utf8ToUtf16(package + "/card.inf")), 0u);
  auto runnable = [](const std::string& path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  const std::string store = StoreFolderOf(sys::ReadMachineState().driverPackages.at(0).publishedName);
  // Covers the places a file is copied to: the store, the driver folder and, for the monitor's
  // module, the system folder.
  const struct {
    std::string path;
    bool program;
  } cases[] = {
      {DriverFolder() + "/cardmon.dll", true},
      {win32::MapPath(u"C:\\Windows\\system32\\cardmon.dll"), true},
      {store + "/AMD64/cardmon.dll", true},
      {DriverFolder() + "/card.gpd", false},
      {store + "/card.gpd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(runnable(c.path), c.program) << c.path;
}

// A program of the package (a file not marked runnable where it comes from) can be started from
// the driver folder, as the driver's programs are (the uninstaller of the Start-menu shortcut).
TEST(DriverPackage, AProgramOfThePackageCanBeStartedFromTheDriverFolder) {
  const std::string folder = PackageCopy();
  std::string text = ReadText(folder + "/card.inf");
  // The new program has to be named twice, in the list that copies cardui.dll and in its source
  // entry. The counts 12 and 13 are the lengths of the texts searched for, line breaks included,
  // so the edits rely on the fixture having plain line feeds; otherwise the search finds nothing
  // and the replacement throws.
  text.replace(text.find("\ncardui.dll\n"), 12, "\ncardui.dll\ncardtool.exe\n");
  text.replace(text.find("cardui.dll=1\n"), 13, "cardui.dll=1\ncardtool.exe=1\n");
  std::ofstream(folder + "/card.inf", std::ios::binary | std::ios::trunc) << text;
  std::ofstream(folder + "/cardtool.exe", std::ios::binary | std::ios::trunc) << "#!/bin/sh\nexit 7\n";
  // Takes away execute permission, so it is the ".exe" ending that must make the installed copy
  // runnable. The file is a shell script, which is enough to show that it can be started.
  fs::permissions(folder + "/cardtool.exe", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  ASSERT_EQ(sys::InstallDriverFromInf(kModel, win32::Utf8ToUtf16(folder + "/card.inf")), 0u);
  ASSERT_TRUE(fs::exists(DriverFolder() + "/cardtool.exe"));
  // CreateProcessW takes a command line it may write to, so this is a string of its own and not a
  // literal.
  std::u16string commandLine = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\cardtool.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &process))
      << GetLastError();
  // The exit code is final only once the process has ended; before that the query reports it as
  // still active.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The script ends with 7, so this value shows that the script itself ran and not merely that a
  // process was created.
  EXPECT_EQ(code, 7u);
}

// The cases are refused at different checks: the model lookup, the reading of the INF, the reading
// of the files, the class and the pipeline configuration. After each one the driver folder, the
// published INFs, the spooler and the registry must be untouched.
TEST(DriverPackage, InstallChangesNothingForABadRequest) {
  struct Case {
    const char* name;
    std::u16string model;
    std::function<std::string(const std::string& folder)> make;
    std::uint32_t error;
  } cases[] = {
      {"model not in the package", u"Other Printer", [](const std::string& f) { return f + "/card.inf"; },
       ERROR_UNKNOWN_PRINTER_DRIVER},
      {"missing INF", kModel, [](const std::string& f) { return f + "/none.inf"; }, ERROR_FILE_NOT_FOUND},
      {"missing file", kModel,
       [](const std::string& f) {
         fs::remove(f + "/cardui.dll");
         return f + "/card.inf";
       },
       ERROR_FILE_NOT_FOUND},
      {"not a printer package", kModel,
       [](const std::string& f) {
         std::string text = ReadText(f + "/card.inf");
         // Thirteen is the length of "Class=Printer". The INF remains well formed, so the class is
         // the reason for the refusal.
         text.replace(text.find("Class=Printer"), 13, "Class=Net");
         std::ofstream(f + "/card.inf", std::ios::binary | std::ios::trunc) << text;
         return f + "/card.inf";
       },
       ERROR_INVALID_PARAMETER},
      {"malformed pipeline configuration", kModel,
       [](const std::string& f) {
         // The INF and its files are all present, so the package is read without error and the
         // fault shows only when the configuration is parsed. This guards the rule that parsing
         // comes before the first copy.
         std::ofstream(f + "/testpipeline.xml", std::ios::binary | std::ios::trunc) << "<Filters><Filter";
         return f + "/card.inf";
       },
       ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sys::InstallDriverFromInf(c.model, win32::Utf8ToUtf16(c.make(PackageCopy()))), c.error);
    EXPECT_TRUE(FilesIn(DriverFolder()).empty());
    EXPECT_TRUE(FilesIn(InfFolder()).empty());
    spooler::DriverRecord driver;
    EXPECT_NE(spooler::SpoolerStore::GetDriver(kModel, spooler::kDefaultEnvironment, driver), 0u);
    // "(no key)" is stricter than a missing value: not even the key may have been created.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Card", u"Name"), u"(no key)");
  }
}

TEST(DriverPackage, DeleteIsRefusedWhileADriverOfThePackageIsInstalledUnlessForced) {
  ASSERT_EQ(sys::InstallDriverFromInf(kModel, win32::Utf8ToUtf16(Fixture() + "/card.inf")), 0u);
  ProgramRun run = RunSystemProgram(u"pnputil.exe", "-d oem1.inf");
  // The exit code is the Win32 error again: 5, access denied.
  EXPECT_EQ(run.exitCode, 5) << run.output;
  EXPECT_NE(run.output.find("Failed to delete driver package: One or more devices are presently installed using the "
                            "specified INF."),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(fs::exists(InfFolder() + "/oem1.inf"));

  run = RunSystemProgram(u"pnputil.exe", "-f -d oem1.inf");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Driver package deleted successfully."), std::string::npos) << run.output;
  EXPECT_TRUE(FilesIn(InfFolder()).empty());
  EXPECT_TRUE(FilesIn(win32::MapPath(u"C:\\Windows\\system32\\DriverStore")).empty());
  spooler::DriverRecord driver;
  // Forcing removes the package but leaves the driver in the spooler.
  EXPECT_EQ(spooler::SpoolerStore::GetDriver(kModel, spooler::kDefaultEnvironment, driver), 0u);

  // Once the driver is gone, the package (added again) goes without force.
  EXPECT_TRUE(DeletePrinterDriverW(nullptr, nullptr, kModel));
  // The forced deletion freed the number, so the package is published as oem1.inf again, the name
  // the next command uses.
  EXPECT_EQ(RunSystemProgram(u"pnputil.exe", "-a '" + Fixture() + "/card.inf'").exitCode, 0);
  EXPECT_EQ(RunSystemProgram(u"pnputil.exe", "/delete-driver oem1.inf").exitCode, 0);
}

TEST(DriverPackage, PrintUiRunsItsCommandsThroughRundll32) {
  const std::string inf = Fixture() + "/card.inf";
  ProgramRun run =
      RunSystemProgram(u"rundll32.exe", "printui.dll,PrintUIEntry /ia /m \"Card Printer\" /f '" + inf + "'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  spooler::DriverRecord driver;
  EXPECT_EQ(spooler::SpoolerStore::GetDriver(kModel, spooler::kDefaultEnvironment, driver), 0u);

  // The queue created next needs this port as well as the driver installed above; the test after
  // this one shows the errors when either is missing.
  ASSERT_EQ(spooler::AddTcpPort(u"IP_127.0.0.9", u"127.0.0.9", 9100, u""), 0u);
  run = RunSystemProgram(u"rundll32.exe",
                         "printui.dll,PrintUIEntry /if /b \"Card Queue\" /r IP_127.0.0.9 /m \"Card Printer\" /q");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  spooler::PrinterRecord queue;
  ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Card Queue", queue), 0u);
  EXPECT_EQ(win32::Utf16ToUtf8(queue.driver), "Card Printer");
  EXPECT_EQ(win32::Utf16ToUtf8(queue.ports), "IP_127.0.0.9");

  run = RunSystemProgram(u"rundll32.exe", "printui.dll,PrintUIEntry /p /n \"Card Queue\" /t2");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::string> journal = sys::ReadJournal();
  // The journal entry is matched as a whole, and the queue's name stands in it without the quotes
  // of the command line.
  EXPECT_NE(std::find(journal.begin(), journal.end(), "printui /p /n Card Queue /t2"), journal.end());
}

// The entry's result for each request, called as a module's export.
TEST(DriverPackage, PrintUiEntryAnswersEachRequest) {
  HMODULE module = LoadLibraryW(u"printui.dll");
  ASSERT_NE(module, nullptr);
  using Entry = DWORD (*)(HWND, HINSTANCE, LPCWSTR, int);
  const auto entry = reinterpret_cast<Entry>(GetProcAddress(module, "PrintUIEntryW"));
  ASSERT_NE(entry, nullptr);
  const std::u16string inf = u"\"" + win32::Utf8ToUtf16(Fixture()) + u"/card.inf\"";
  // The order of the cases matters: the queue without a driver has to come before the case that
  // installs the driver, and the queue on a missing port after it, or they would fail for another
  // reason.
  struct Case {
    const char* name;
    std::u16string line;
    DWORD result;
  } cases[] = {
      {"unknown argument", u"/ia /zz /m \"Card Printer\" /f " + inf, ERROR_INVALID_PARAMETER},
      {"value missing", u"/ia /f " + inf + u" /m", ERROR_INVALID_PARAMETER},
      {"no action", u"/m \"Card Printer\" /f " + inf, ERROR_INVALID_PARAMETER},
      {"two actions", u"/ia /if /m \"Card Printer\" /f " + inf, ERROR_INVALID_PARAMETER},
      {"model not in the package", u"/ia /q /m \"Other\" /f " + inf, ERROR_UNKNOWN_PRINTER_DRIVER},
      {"queue with a driver not installed", u"/if /b Q /r IP_127.0.0.9 /m \"Card Printer\" /q",
       ERROR_UNKNOWN_PRINTER_DRIVER},
      {"properties of a missing queue", u"/p /n \"No Queue\" /t2", ERROR_INVALID_PRINTER_NAME},
      {"driver installed", u"/ia /m \"Card Printer\" /f " + inf, ERROR_SUCCESS},
      {"queue on a missing port", u"/if /b Q /r IP_127.0.0.8 /m \"Card Printer\" /q", ERROR_UNKNOWN_PORT},
  };
  ASSERT_EQ(spooler::AddTcpPort(u"IP_127.0.0.9", u"127.0.0.9", 9100, u""), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry(nullptr, nullptr, c.line.c_str(), 0), c.result);
  }
  std::vector<spooler::PrinterRecord> printers;
  ASSERT_EQ(spooler::SpoolerStore::ListPrinters(printers), 0u);
  // Both queue requests were refused, so no queue may be left behind.
  EXPECT_TRUE(printers.empty());
  FreeLibrary(module);
}
