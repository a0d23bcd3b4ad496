/*
 * Runs SHCreateStreamOnFileEx and the stream it returns against real files, then checks the
 * results on disk with ordinary file reads. Temporary folders serve the plain paths, while drive
 * paths are mapped below the test machine root. Streams are released before their files are read
 * back, and the creation rules run from a table whose files are reset for each row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/Stream.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

std::u16string W(const std::string& s) { return win32::Utf8ToUtf16(s); }

std::string FileText(const std::string& path) { return testsupport::ReadFileBytes(path); }

TEST(FileStream, WritesAndReadsAFile) {
  const std::string path = testsupport::MakeTempFolder("stream") + "/ticket.xml";
  {
    CComPtr<IStream> out;
    ASSERT_EQ(SHCreateStreamOnFileEx(W(path).c_str(), STGM_CREATE | STGM_WRITE, 0, TRUE, nullptr, &out), S_OK);
    EXPECT_EQ(out->Write("<Ticket/>", 9, nullptr), S_OK);
    char c;
    EXPECT_EQ(out->Read(&c, 1, nullptr), STG_E_ACCESSDENIED);
    EXPECT_EQ(out->Commit(STGC_DEFAULT), S_OK);
  }
  // The block above has released the last reference, so the descriptor is closed by now.
  EXPECT_EQ(FileText(path), "<Ticket/>");

  CComPtr<IStream> in;
  ASSERT_EQ(SHCreateStreamOnFileEx(W(path).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr, &in), S_OK);
  STATSTG stat{};
  ASSERT_EQ(in->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 9u);
  // Stat gives back the name as it was passed in, not the mapped path.
  EXPECT_EQ(std::u16string(stat.pwcsName), W(path));
  CoTaskMemFree(stat.pwcsName);
  LARGE_INTEGER at;
  at.QuadPart = 1;
  EXPECT_EQ(in->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
  char text[16] = {};
  ULONG got = 0;
  EXPECT_EQ(in->Read(text, sizeof text, &got), S_OK);
  // Nine bytes less the one skipped by Seek leave 8; a short read at the end of the file is still
  // S_OK.
  EXPECT_EQ(got, 8u);
  // The zero-filled array supplies the terminator, which Read does not write.
  EXPECT_STREQ(text, "Ticket/>");
  EXPECT_EQ(in->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  IStream* clone = nullptr;
  EXPECT_EQ(in->Clone(&clone), E_NOTIMPL);
}

TEST(FileStream, FollowsTheCreationRules) {
  const std::string folder = testsupport::MakeTempFolder("rules");
  const std::string existing = folder + "/existing.bin";
  const std::string missing = folder + "/missing.bin";
  // Each row gives the call's arguments, its expected result and the file content afterwards,
  // which also shows whether a failed call left the file alone.
  const struct {
    const char* what;
    const std::string* path;
    DWORD mode;
    BOOL create;
    HRESULT expected;
    const char* contentAfter;  // null: the file does not exist afterwards
  } cases[] = {
      {"create truncates", &existing, STGM_CREATE | STGM_READWRITE, FALSE, S_OK, ""},
      {"create makes a new file", &missing, STGM_CREATE | STGM_WRITE, FALSE, S_OK, ""},
      {"open an existing file", &existing, STGM_READ, FALSE, S_OK, "old"},
      {"open a missing file", &missing, STGM_READ, FALSE, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr},
      {"new file wanted, one exists", &existing, STGM_WRITE, TRUE, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "old"},
      {"new file wanted, none exists", &missing, STGM_READWRITE, TRUE, S_OK, ""},
      {"bad access bits", &existing, 3, FALSE, E_INVALIDARG, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting both files makes the rows independent of their order; otherwise the file created
    // by the second row would still exist when the fourth expects it missing.
    std::filesystem::remove(missing);
    // The temporary ofstream closes at the end of this statement, so "old" is on disk before the
    // stream opens the file.
    std::ofstream(existing, std::ios::binary) << "old";
    IStream* stream = nullptr;
    EXPECT_EQ(SHCreateStreamOnFileEx(W(*c.path).c_str(), c.mode, 0, c.create, nullptr, &stream), c.expected);
    // The out pointer must be set on success and stay null on failure.
    EXPECT_EQ(stream != nullptr, SUCCEEDED(c.expected));
    if (stream) stream->Release();
    if (c.contentAfter) {
      EXPECT_EQ(FileText(*c.path), c.contentAfter);
    } else {
      EXPECT_FALSE(std::filesystem::exists(*c.path));
    }
  }
}

TEST(FileStream, MapsDrivePathsAndReportsMissingFolders) {
  // Opening with STGM_CREATE creates the file but not its parent folder, so the folder has to
  // exist first.
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("c:\\XPSDriverLog"))));
  CComPtr<IStream> stream;
  ASSERT_EQ(SHCreateStreamOnFileEx(u"c:\\XPSDriverLog\\page.bin", STGM_CREATE | STGM_WRITE, 0, TRUE, nullptr, &stream),
            S_OK);
  stream->Write("1", 1, nullptr);
  stream.Release();
  EXPECT_EQ(FileText(testsupport::TestMachineRoot() + "/c/XPSDriverLog/page.bin"), "1");

  IStream* none = nullptr;
  // The open fails with ENOENT here as for a missing file; the absent parent folder is what
  // selects ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(SHCreateStreamOnFileEx(u"c:\\NoSuchFolder\\page.bin", STGM_READ, 0, FALSE, nullptr, &none),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(SHCreateStreamOnFileEx(u"c:\\XPSDriverLog", STGM_READ, 0, FALSE, nullptr, &none),
            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));  // a folder
  EXPECT_EQ(SHCreateStreamOnFileEx(u"", STGM_READ, 0, FALSE, nullptr, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
