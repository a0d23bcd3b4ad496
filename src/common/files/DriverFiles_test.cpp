/*
 * Checks the path, file and print-queue helpers against a fake spooler store and a mapped folder
 * tree. A queue test installs a queue, opens it by name and compares the helper's answer with a
 * table. Where a helper can fail, a trace capture also checks that the failure is traced. The
 * fixture clears the store before a test runs, but not the files and folders made under the
 * machine root.
 */
#include "common/files/DriverFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/files/ConfigFile.h"
#include "spooler/FakeSpooler.h"
#include "trace/TraceCapture.h"
#include "win32/GlobalMemory.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

using spooler::FakeQueue;
using spooler::InstallFakeQueue;
using spooler::SpoolerStore;

namespace {

// Each test starts from an empty spooler store.
class DriverFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string db = SpoolerStore::DatabasePath();
    // The two suffixes name the side files SQLite keeps beside a database in write-ahead mode;
    // left behind, they could meet a new database. Removing a file that is not there fails
    // harmlessly.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  }
};

// Takes over the BSTR: its text is copied by its stored length before the string is freed. Null
// becomes "<null>", so a test can tell a null result from an empty one.
std::u16string TakeBstr(BSTR text) {
  std::u16string s = text ? std::u16string(text, SysStringLen(text)) : u"<null>";
  SysFreeString(text);
  return s;
}

HANDLE Open(const char16_t* name) {
  HANDLE h = nullptr;
  return OpenPrinterW(name, &h, nullptr) ? h : nullptr;
}

// The "DsDriver" value of a queue: its type and bytes.
std::pair<DWORD, std::vector<BYTE>> DsValue(const char16_t* printer, const char16_t* value) {
  HANDLE h = Open(printer);
  DWORD type = 0, needed = 0;
  std::vector<BYTE> data(256);
  DWORD rc = GetPrinterDataExW(h, u"DsDriver", value, &type, data.data(), static_cast<DWORD>(data.size()), &needed);
  ClosePrinter(h);
  // Type 0 with no bytes matches neither REG_MULTI_SZ nor REG_DWORD, so a missing value fails the
  // caller's type check.
  if (rc != ERROR_SUCCESS) return {0, {}};
  data.resize(needed);
  return {type, data};
}

}  // namespace

TEST_F(DriverFilesTest, DriverFilePathIsInSubfolder3OfTheDriverDirectory) {
  EXPECT_EQ(TakeBstr(GetDriverFilePath(SysAllocString(u"vlq07ui.dll"))),
            u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlq07ui.dll");

  // The directory ends in a backslash here, and the expected path still has a single one before
  // "3".
  ASSERT_EQ(SpoolerStore::SetDriverDirectory(u"Windows x64", u"D:\\Drivers\\"), ERROR_SUCCESS);
  EXPECT_EQ(TakeBstr(GetDriverFilePath(SysAllocString(u"vlq07enu.dll"))), u"D:\\Drivers\\3\\vlq07enu.dll");

  // A driver directory that does not fit the 260-character buffer cannot be named.
  ASSERT_EQ(SpoolerStore::SetDriverDirectory(u"Windows x64", u"C:\\" + std::u16string(300, u'd')), ERROR_SUCCESS);
  trace::TraceCapture capture;
  EXPECT_EQ(TakeBstr(GetDriverFilePath(SysAllocString(u"vlq07ui.dll"))), u"<null>");
  EXPECT_TRUE(capture.HasError());
}

TEST_F(DriverFilesTest, PrinterSettingsFileIsConfigurationFile4) {
  std::u16string path = GetPrinterSettingsFilePath();
  EXPECT_TRUE(path.ends_with(u"\\Mirelda\\Orvanta\\PrinterSettings.ini")) << win32::Utf16ToUtf8(path);
  EXPECT_EQ(path, GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS));
}

TEST_F(DriverFilesTest, FileExistsAndFolderContainsAnyFile) {
  std::string folder = win32::MapPath(u"C:\\CardPrinter");
  ASSERT_TRUE(win32::CreateFolders(folder + "/CRDPortTopcoatFront.bmp"));  // a folder, not a file
  std::ofstream(folder + "/crdlandtopcoatfront.BMP") << "BM";
  std::ofstream(folder + "/.hidden.bmp") << "BM";
  // The target is not created, so the link is listed in the folder yet leads to no file.
  std::filesystem::create_symlink(folder + "/gone.bmp", folder + "/CRDPortTopcoatBack.bmp");

  EXPECT_TRUE(FileExists(u"C:\\CardPrinter"));
  EXPECT_TRUE(FileExists(u"C:\\CardPrinter\\crdlandtopcoatfront.BMP"));
  EXPECT_FALSE(FileExists(u"C:\\CardPrinter\\missing.bmp"));

  struct Case {
    std::u16string folder;
    std::vector<std::u16string> names;
    bool found;
  };
  // The first case matches the file despite its different letter case. The second asks for the
  // folder's name alone, so a hit there would mean that folders are counted.
  for (const Case& c :
       {Case{u"C:\\CardPrinter", {u"CRDLandTopcoatFront.bmp", u"CRDPortTopcoatFront.bmp"}, true},
        Case{u"C:\\CardPrinter", {u"CRDPortTopcoatFront.bmp"}, false},
        Case{u"C:\\CardPrinter", {u".hidden.bmp"}, false},
        Case{u"C:\\CardPrinter", {u"CRDPortTopcoatBack.bmp"}, false} /* a dangling link */,
        Case{u"C:\\CardPrinter", {}, false}, Case{u"C:\\NoSuchFolder", {u"CRDLandTopcoatFront.bmp"}, false}}) {
    EXPECT_EQ(FolderContainsAnyFile(c.folder, c.names), c.found)
        << win32::Utf16ToUtf8(c.folder) << " " << (c.names.empty() ? "" : win32::Utf16ToUtf8(c.names[0]));
  }
}

TEST_F(DriverFilesTest, QueueQueries) {
  struct Case {
    FakeQueue queue;
    bool pooled;
    bool bidi;
  };
  const DWORD bidiOn = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  // The last three queues have the bidirectional attribute set, so their false can come from the
  // port name alone. "USB003," names one port, yet its comma makes the queue pooled.
  for (const Case& c : {Case{{u"USB bidi", u"USB001", u"Orvanta", bidiOn}, false, true},
                        Case{{u"USB plain", u"USB002", u"Orvanta", PRINTER_ATTRIBUTE_LOCAL}, false, false},
                        Case{{u"Pool comma", u"USB003,", u"Orvanta", bidiOn}, true, true},
                        Case{{u"Pool two", u"USB004,USB005", u"Orvanta", bidiOn}, true, true},
                        Case{{u"To XPS file", u"C:\\OUT.XPS", u"Orvanta", bidiOn}, false, false},
                        Case{{u"To zip file", u"C:\\cards.zip", u"Orvanta", bidiOn}, false, false},
                        Case{{u"Null port", u"nul:", u"Orvanta", bidiOn}, false, false}}) {
    ASSERT_EQ(InstallFakeQueue(c.queue), ERROR_SUCCESS) << win32::Utf16ToUtf8(c.queue.name);
    HANDLE h = Open(c.queue.name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(IsPrinterPooled(h), c.pooled) << win32::Utf16ToUtf8(c.queue.name);
    ClosePrinter(h);
    // IsBidiPrinter frees the name it is given, hence a new BSTR for the call.
    EXPECT_EQ(IsBidiPrinter(SysAllocString(c.queue.name.c_str())), c.bidi) << win32::Utf16ToUtf8(c.queue.name);
  }

  trace::TraceCapture capture;
  // The two queries fall to opposite sides on failure: an unknown queue counts as bidirectional, a
  // null handle as not pooled.
  EXPECT_TRUE(IsBidiPrinter(SysAllocString(u"Removed Printer")));
  EXPECT_TRUE(capture.HasError());
  EXPECT_FALSE(IsPrinterPooled(nullptr));
}

TEST_F(DriverFilesTest, UncNamesBeginWithTwoBackslashes) {
  EXPECT_TRUE(IsUncPrinterName(u"\\\\server\\Card Printer"));
  EXPECT_FALSE(IsUncPrinterName(u"Card Printer\\\\server"));
  EXPECT_FALSE(IsUncPrinterName(u"\\server"));
  EXPECT_FALSE(IsUncPrinterName(u""));
}

TEST_F(DriverFilesTest, GetPrinterInfo2GivesAGlobalBlock) {
  ASSERT_EQ(InstallFakeQueue({u"Card Printer", u"USB001,USB002"}), ERROR_SUCCESS);
  HANDLE h = Open(u"Card Printer");
  PRINTER_INFO_2W* info = GetPrinterInfo2(h);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::u16string(info->pPortName), u"USB001,USB002");
  EXPECT_EQ(std::u16string(info->pDriverName), u"Orvanta");
  EXPECT_GE(GlobalSize(info), sizeof(PRINTER_INFO_2W));
  EXPECT_EQ(GlobalFree(info), nullptr);
  ClosePrinter(h);

  trace::TraceCapture capture;
  EXPECT_EQ(GetPrinterInfo2(nullptr), nullptr);
  EXPECT_TRUE(capture.HasError());
}

TEST_F(DriverFilesTest, RewindStreamSeeksToTheStart) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("abcd", 4, &written), S_OK);
  // The write left the position at 4, behind the last byte; without the rewind the read below
  // would not give 'a'.
  EXPECT_EQ(RewindStream(stream), S_OK);
  char first = 0;
  ULONG read = 0;
  EXPECT_EQ(stream->Read(&first, 1, &read), S_OK);
  EXPECT_EQ(first, 'a');
  stream->Release();
}

TEST_F(DriverFilesTest, PublishDsDriverPropertiesByEngineKind) {
  ASSERT_EQ(InstallFakeQueue({u"Card Printer"}), ERROR_SUCCESS);
  struct Case {
    DWORD kind;
    bool color600, mono600;
    std::u16string medium;
    DWORD dpi;
    bool warning;
  };
  const std::u16string id1 = u"ISO ID-1 (85.60 x 53.98 mm)";
  // Kind 1 gives 600 dpi whatever the flags say. Kind 0 gives 600 when either flag is set and 300
  // when neither is. Kind 5 is unknown: it gets the medium of kind 0 and 300 dpi in spite of both
  // flags, with a warning.
  for (const Case& c : {Case{1, false, false, u"ISO ID-1 Retransfer", 600, false},
                        Case{1, true, true, u"ISO ID-1 Retransfer", 600, false}, Case{0, false, true, id1, 600, false},
                        Case{0, true, false, id1, 600, false}, Case{0, false, false, id1, 300, false},
                        Case{5, true, true, id1, 300, true}}) {
    trace::TraceCapture capture;
    PublishDsDriverProperties(c.kind, u"Card Printer", c.color600, c.mono600);
    auto [type, medium] = DsValue(u"Card Printer", u"printMediaReady");
    EXPECT_EQ(type, REG_MULTI_SZ);
    // A REG_MULTI_SZ list ends with an empty string, so its one entry is followed by two NULs. The
    // 19 characters of "ISO ID-1 Retransfer" thus take (19 + 2) * 2 = 42 bytes.
    std::u16string expected = c.medium + u'\0' + u'\0';
    ASSERT_EQ(medium.size(), (c.medium.size() + 2) * 2) << c.kind;
    EXPECT_EQ(std::memcmp(medium.data(), expected.data(), medium.size()), 0) << c.kind;
    auto [dwordType, dpi] = DsValue(u"Card Printer", u"printMaxResolutionSupported");
    EXPECT_EQ(dwordType, REG_DWORD);
    ASSERT_EQ(dpi.size(), 4u);
    DWORD value;
    std::memcpy(&value, dpi.data(), 4);
    EXPECT_EQ(value, c.dpi) << c.kind << c.color600 << c.mono600;
    EXPECT_EQ(capture.Contains("unknown print engine kind"), c.warning);
  }
  // The last case of the loop left the longer medium in the store: (27 + 2) * 2 = 58.
  EXPECT_EQ(DsValue(u"Card Printer", u"printMediaReady").second.size(), 58u);  // 27 characters, 2 NULs

  trace::TraceCapture capture;
  // The function returns nothing, so the trace is the one sign of the failure.
  PublishDsDriverProperties(0, u"No Such Printer", false, false);
  EXPECT_TRUE(capture.Contains("invalid printer name"));
}
