/*
 * These tests drive the Win32 file calls and the wide C runtime calls against real files under the
 * machine root. Most of them make a folder of their own, prepare files through the local file
 * system, act through the Windows call, then check the result from the local side again, so an
 * error shared by two Windows calls does not hide itself. Error codes are read straight after the
 * call that sets them, because a later call may change them. The helpers turn handles, byte counts
 * and listings into plain strings and vectors that one comparison can check.
 */
#include "win32/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Synchronization.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// A folder of its own under the machine's drive c: for each test, as a Windows path.
std::u16string TestFolder(const char16_t* name) {
  // MapPath turns the Windows path into the local one that CreateFolders takes. The check is
  // EXPECT and not ASSERT because ASSERT can only be used in a function that returns void.
  const std::u16string folder = std::u16string(u"c:\\FilesTest\\") + name;
  EXPECT_TRUE(win32::CreateFolders(win32::MapPath(folder)));
  return folder;
}

// The local name of a Windows path, for the calls that go round the Windows layer.
std::string Local(const std::u16string& windowsPath) { return win32::MapPath(windowsPath); }

std::string ReadLocal(const std::u16string& windowsPath) { return testsupport::ReadFileBytes(Local(windowsPath)); }

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are in the file before the next call. Binary mode keeps "\r\n" as given, and old content is
// replaced.
void WriteLocal(const std::u16string& windowsPath, const std::string& bytes) {
  std::ofstream(Local(windowsPath), std::ios::binary) << bytes;
}

// The security attributes and the template handle are null here; a test that needs attributes
// calls CreateFileW itself.
HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// A short write counts as a failure, even when WriteFile reports success.
bool Write(HANDLE h, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// A failed read gives "<fail>", while the end of the file gives an empty string, so a test can
// tell the two apart. A short read gives just the bytes that came.
std::string Read(HANDLE h, DWORD count) {
  std::string buffer(count, '\0');
  DWORD read = 0;
  if (!ReadFile(h, buffer.data(), count, &read, nullptr)) return "<fail>";
  buffer.resize(read);
  return buffer;
}

// Collects the names in the order of the listing. The error is either the one that kept the search
// from starting or the one that ended it, which is set after a full listing too.
std::vector<std::u16string> Find(const std::u16string& pattern, DWORD* error = nullptr) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileW(h, &data));
  // Taken before FindClose, which may set an error of its own.
  if (error) *error = GetLastError();
  EXPECT_TRUE(FindClose(h));
  return names;
}

}  // namespace

TEST(Files, CreateWriteAppendReadAndSeek) {
  const std::u16string path = TestFolder(u"rw") + u"\\log.txt";
  HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "hello"));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadLocal(path), "hello");  // the file is under the machine root

  // An append-only handle writes at the end wherever its pointer is.
  h = Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The open succeeded; OPEN_ALWAYS uses this code to tell that the file was there already.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  EXPECT_TRUE(Write(h, "!\r\n"));
  CloseHandle(h);
  EXPECT_EQ(ReadLocal(path), "hello!\r\n");

  h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // "hello" and "!\r\n" are 5 and 3 bytes. If the append had followed the pointer that was set to
  // 0, the file would still hold 5.
  EXPECT_EQ(GetFileSize(h, nullptr), 8u);
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), 1u);
  EXPECT_EQ(Read(h, 3), "ell");
  // Two back from the end of 8 bytes is 6, where the line end starts.
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 6u);
  EXPECT_EQ(Read(h, 100), "\r\n");
  EXPECT_EQ(Read(h, 100), "");  // the end: success with nothing read
  // The pointer is at 8, so this would lead to -92. A seek before the start is refused.
  EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // With a high part given, the offset has 64 bits and the upper half of the new position comes
  // back through the pointer.
  LONG high = 0;
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 0);
  // The file is cut at the pointer, now 5, which drops the "!\r\n" added above.
  EXPECT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  CloseHandle(h);
  EXPECT_EQ(ReadLocal(path), "hello");
}

// Each disposition is tried on a missing and on an existing file. Each row gives whether the open
// works, the error left behind and what the file holds afterwards; a null content means that no
// file may exist.
TEST(Files, Dispositions) {
  const std::u16string folder = TestFolder(u"dispositions");
  const struct {
    DWORD disposition;
    bool existing;
    bool opens;
    DWORD error;  // GetLastError after the call
    const char* content;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  // Each case has a file of its own, f0, f1 and so on, so no case sees what another left. The
  // messages print i after its increment: a failure in the case of f0 shows 1.
  int i = 0;
  for (const auto& c : cases) {
    const std::u16string path = folder + u"\\f" + win32::Utf8ToUtf16(std::to_string(i++));
    if (c.existing) WriteLocal(path, "old");
    // A value that none of the cases expects. It shows that a successful open sets ERROR_SUCCESS
    // itself and does not leave the old code standing.
    SetLastError(12345);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << i;
    EXPECT_EQ(GetLastError(), c.error) << i;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Read after the handle is closed. "old" shows that the open kept the content, an empty string
    // that it made or emptied the file.
    if (c.content)
      EXPECT_EQ(ReadLocal(path), c.content) << i;
    else
      EXPECT_EQ(access(Local(path).c_str(), F_OK), -1) << i;
  }
  // A missing parent folder gives another code than a missing file in a folder that exists, and
  // CREATE_ALWAYS does not make the parent.
  EXPECT_EQ(Open(folder + u"\\missing\\f", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(folder + u"\\missing\\f", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(u"", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(folder, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);  // a folder holds no data
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The dispositions have the values 1 to 5, so 9 is refused as a parameter before the missing
  // file matters.
  EXPECT_EQ(Open(folder + u"\\x", GENERIC_READ, 0, 9), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Files, NewFilesAreOwnerWritableAndWorldReadable) {
  const std::u16string path = TestFolder(u"mode") + u"\\PrinterSettings.ini";
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  // The mode of a new file depends on the umask of the process, so the test fixes it for this one
  // call. It is put back before the ASSERT, which could leave the test early and pass the changed
  // mask on to later tests.
  const mode_t old = ::umask(022);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ::umask(old);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  struct stat st {};
  ASSERT_EQ(::stat(Local(path).c_str(), &st), 0);
  // The mask 0777 leaves out the file type bits. Read and write for all, 0666, without the bits of
  // 022 gives 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Files, HandleAndAccessErrors) {
  const std::u16string path = TestFolder(u"handles") + u"\\f";
  WriteLocal(path, "data");
  HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // The file itself may be written; it is the handle, opened for reading, that lacks the right.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Flushing needs write access on the handle, so it fails here as well.
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
  EXPECT_TRUE(CloseHandle(h));
  // The value no longer names an object. No handle is opened between the two closes, so the number
  // cannot have been given out again.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  char buffer[4];
  EXPECT_FALSE(ReadFile(h, buffer, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A kernel object that is no file.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The handle is valid but names an event, and the file calls answer as they do for a handle that
  // does not exist.
  EXPECT_FALSE(ReadFile(event, buffer, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST(Files, ShareModesWithinTheProcess) {
  const std::u16string path = TestFolder(u"share") + u"\\f";
  WriteLocal(path, "data");
  HANDLE exclusive = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // Both sides must agree: this open shares reading and writing, but the first handle shares
  // nothing, so it is refused.
  EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Deleting counts as an access too and is held off by a handle that does not share it.
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(exclusive);

  // Shared readers and a shared appender, as the logs open.
  HANDLE a = Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  HANDLE b = Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  HANDLE r = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // Each appender writes at the end as it is at that moment, so "2" lands behind "1" and not over
  // it, though both handles were opened when the file had 4 bytes.
  EXPECT_TRUE(Write(a, "1"));
  EXPECT_TRUE(Write(b, "2"));
  EXPECT_EQ(Read(r, 10), "data12");
  // A reader that does not share writing is refused while writers are open.
  EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // The reader's own share mode is at fault here: it allows no writers while a and b hold the file
  // for appending.
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // None of the three handles shares deletion, so all must be closed before DeleteFileW can
  // succeed.
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(r);
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(Files, PositionedTransfers) {
  const std::u16string path = TestFolder(u"overlapped") + u"\\f";
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "0123456789"));
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED o{};
  // Four bytes from offset 3 of "0123456789" are "3456", though the pointer stands at 10 after the
  // write.
  o.Offset = 3;
  o.hEvent = done;
  char buffer[4] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h, buffer, 4, &n, &o));
  EXPECT_EQ(std::string(buffer, n), "3456");
  // InternalHigh receives the number of bytes moved, the same as n.
  EXPECT_EQ(o.InternalHigh, 4u);
  // A timeout of 0 only asks for the state: the event is already set when ReadFile returns, since
  // the transfer is done by then.
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
  // The read ended at 3 + 4 = 7, so a plain read goes on with "78".
  EXPECT_EQ(Read(h, 2), "78");  // the pointer follows the positioned read
  // The same structure serves again with a new offset. The write replaces two bytes in place and
  // leaves the other eight.
  o.Offset = 0;
  EXPECT_TRUE(WriteFile(h, "ab", 2, &n, &o));
  CloseHandle(h);
  CloseHandle(done);
  EXPECT_EQ(ReadLocal(path), "ab23456789");
}

TEST(Files, AttributesOfFilesAndFolders) {
  const std::u16string folder = TestFolder(u"attributes");
  const std::u16string file = folder + u"\\f.txt";
  WriteLocal(file, "abc");
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW((folder + u"\\missing.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW((folder + u"\\missing\\f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A file stands where the path needs a folder; this counts as a missing path, not as a missing
  // file.
  EXPECT_EQ(GetFileAttributesW((file + u"\\below").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  // The narrow call takes its path as UTF-8 and must agree with the wide one.
  EXPECT_EQ(GetFileAttributesA(win32::Utf16ToUtf8(file).c_str()), GetFileAttributesW(file.c_str()));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 3u);
  // A file time counts steps of 100 nanoseconds from the year 1601, so a present-day time always
  // reaches into the upper 32 bits. Zero would mean that the time was not filled in.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);

  // The read-only attribute blocks both opening for writing and deletion, and has to be cleared
  // before the file can go.
  EXPECT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Open(file, GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, FindWithPatterns) {
  const std::u16string folder = TestFolder(u"find");
  // The names mix upper and lower case, and README has no dot, to try the folding of case, the
  // order of the list and the rule for "*.*".
  for (const char16_t* name : {u"a.txt", u"B.TXT", u"c.bmp", u"README", u"CRDLandTopcoatFront.bmp"})
    WriteLocal(folder + u"\\" + name, "x");
  ASSERT_TRUE(CreateDirectoryW((folder + u"\\sub").c_str(), nullptr));
  using Names = std::vector<std::u16string>;
  // The order goes by capitals: "c.bmp" comes before "CRDLandTopcoatFront.bmp" because after the
  // equal first letter '.' sorts before 'R'. README is listed although the pattern has a dot.
  EXPECT_EQ(Find(folder + u"\\*.*"),
            (Names{u".", u"..", u"a.txt", u"B.TXT", u"c.bmp", u"CRDLandTopcoatFront.bmp", u"README", u"sub"}));
  EXPECT_EQ(Find(folder + u"\\*"), Find(folder + u"\\*.*"));
  EXPECT_EQ(Find(folder + u"\\*.txt"), (Names{u"a.txt", u"B.TXT"}));
  EXPECT_EQ(Find(folder + u"\\*.BMP"), (Names{u"c.bmp", u"CRDLandTopcoatFront.bmp"}));
  EXPECT_EQ(Find(folder + u"\\crdlandtopcoatfront.bmp"), (Names{u"CRDLandTopcoatFront.bmp"}));
  // 'r' matches 'R' without regard to case, '?' takes 'E', "adm" matches "ADM" and '*' takes the
  // last 'E'.
  EXPECT_EQ(Find(folder + u"\\r?adm*"), (Names{u"README"}));
  DWORD error = 0;
  EXPECT_EQ(Find(folder + u"\\*.txt", &error).size(), 2u);
  // Three endings have three codes: a list that ran out, a folder where nothing matches, and a
  // folder that does not exist.
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  EXPECT_TRUE(Find(folder + u"\\*.xyz", &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Find(folder + u"\\nowhere\\*.*", &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);

  // A pattern without wildcards looks up a single entry and describes the folder itself, not what
  // is in it.
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileW((folder + u"\\sub").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  h = FindFirstFileW((folder + u"\\a.txt").c_str(), &data);
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  EXPECT_FALSE(FindClose(h));
  HANDLE file = Open(folder + u"\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // The refused close must leave the file handle open, which the CloseHandle below confirms.
  EXPECT_FALSE(FindClose(file));  // not a find handle
  EXPECT_TRUE(CloseHandle(file));
}

TEST(Files, DeleteMoveCopyAndFolders) {
  const std::u16string folder = TestFolder(u"names");
  const std::u16string a = folder + u"\\a", b = folder + u"\\b", c = folder + u"\\c";
  WriteLocal(a, "A");
  WriteLocal(b, "B");
  // Without the replace flag an existing target stops the move, and both files stay as they are.
  EXPECT_FALSE(MoveFileExW(a.c_str(), b.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadLocal(b), "A");
  // A move leaves nothing under the old name, so the next move from it finds no source.
  EXPECT_EQ(GetFileAttributesW(a.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(MoveFileExW(a.c_str(), c.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(MoveFileW(b.c_str(), a.c_str()));
  EXPECT_EQ(ReadLocal(a), "A");

  // TRUE as the last argument makes the copy fail when the target exists; FALSE lets it overwrite.
  EXPECT_TRUE(CopyFileW(a.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(ReadLocal(c), "A");
  EXPECT_FALSE(CopyFileW(a.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // The source is changed first, so that the overwrite can be seen in the content of c.
  WriteLocal(a, "AA");
  EXPECT_TRUE(CopyFileW(a.c_str(), c.c_str(), FALSE));
  EXPECT_EQ(ReadLocal(c), "AA");
  EXPECT_FALSE(CopyFileW((folder + u"\\none").c_str(), c.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  const std::u16string sub = folder + u"\\sub";
  EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Just the last folder of the path is made; the missing "x" is not created on the way.
  EXPECT_FALSE(CreateDirectoryW((folder + u"\\x\\y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  WriteLocal(sub + u"\\f", "");
  // The file inside keeps the folder from being removed. Even an empty file counts.
  EXPECT_FALSE(RemoveDirectoryW(sub.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // Files and folders have separate delete calls, and each refuses the other kind with its own
  // code.
  EXPECT_FALSE(DeleteFileW(sub.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW((sub + u"\\f").c_str()));
  EXPECT_FALSE(RemoveDirectoryW(a.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
  EXPECT_FALSE(RemoveDirectoryW(sub.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A copy over a file that a process has mapped, as a loaded module is, replaces the file and
// leaves the mapping with the old bytes (writing into the mapped file would change code that runs).
TEST(Files, ACopyOverAMappedFileLeavesTheMappingWhole) {
  const std::u16string folder = TestFolder(u"mapped");
  const std::u16string module = folder + u"\\module.so", update = folder + u"\\update.so";
  // The old module spans two pages of 4096 bytes and the update is much shorter. If the copy cut
  // the file in place, touching the second page of the mapping would end the process with a bus
  // error.
  WriteLocal(module, std::string(8192, 'o'));
  WriteLocal(update, std::string(100, 'n'));
  const int fd = ::open(win32::MapPath(module).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The mapping stays valid after the descriptor is closed and keeps referring to the old file,
  // even when the name comes to mean a new one.
  void* mapped = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_TRUE(CopyFileW(update.c_str(), module.c_str(), FALSE));
  // The name gives the new bytes, while the comparison below reads all 8192 old ones through the
  // mapping.
  EXPECT_EQ(ReadLocal(module), std::string(100, 'n'));
  EXPECT_EQ(std::string(static_cast<const char*>(mapped), 8192), std::string(8192, 'o'));
  ::munmap(mapped, 8192);
  for (const std::u16string& name : Find(folder + u"\\*"))
    EXPECT_EQ(name.find(u".copy-"), std::u16string::npos) << "no temporary file stays beside the copy";
}

TEST(Files, NoFollowRefusesSymbolicLinks) {
  const std::u16string folder = TestFolder(u"nofollow");
  const std::u16string secret = folder + u"\\secret.txt";
  const std::u16string log = folder + u"\\log.txt";
  WriteLocal(secret, "keep");
  // Made with the system call, so that the log name is a real symbolic link to the other file.
  ASSERT_EQ(::symlink(Local(secret).c_str(), Local(log).c_str()), 0);
  // CREATE_ALWAYS is the case that matters most: had the link been followed, the target would have
  // been emptied before any write.
  for (DWORD disposition : {OPEN_ALWAYS, CREATE_ALWAYS, OPEN_EXISTING}) {
    EXPECT_EQ(Open(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, FILE_FLAG_OPEN_NO_FOLLOW),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  }
  EXPECT_EQ(ReadLocal(secret), "keep");
  // Without the flag the link is followed, as on Windows.
  HANDLE h = Open(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "!"));
  CloseHandle(h);
  EXPECT_EQ(ReadLocal(secret), "keep!");
  // A real file opens with the flag.
  const std::u16string plain = folder + u"\\plain.txt";
  // There is no such file yet, so this also shows that the flag does not hinder creating one.
  h = Open(plain, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, FILE_FLAG_OPEN_NO_FOLLOW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(Files, DeleteOnClose) {
  const std::u16string path = TestFolder(u"deleteonclose") + u"\\f";
  HANDLE h = Open(path, GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The name stays visible while the handle is open; the file goes with the close.
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Files, TemporaryFiles) {
  WCHAR temp[MAX_PATH];
  // With a buffer too small the result counts the terminator, 17. On success it does not:
  // "C:\Windows\Temp\" has 16 characters.
  EXPECT_EQ(GetTempPathW(2, temp), 17u);  // the size with its terminator
  ASSERT_EQ(GetTempPathW(MAX_PATH, temp), 16u);
  EXPECT_EQ(std::u16string(temp), u"C:\\Windows\\Temp\\");
  EXPECT_TRUE(GetFileAttributesW(temp) & FILE_ATTRIBUTE_DIRECTORY);

  WCHAR name[MAX_PATH];
  // Three characters of the prefix are used at most, so "vlqtmp" gives "vlq". The number 0 asks
  // the call to find a free name and to create the file, which reserves it.
  const UINT unique = GetTempFileNameW(temp, u"vlqtmp", 0, name);
  ASSERT_NE(unique, 0u);
  const std::u16string created(name);
  // A search backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(created.rfind(u"C:\\Windows\\Temp\\vlq", 0), 0u);
  EXPECT_EQ(created.substr(created.size() - 4), u".TMP");
  EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // made, empty
  // The first file still exists, so the second call has to arrive at another name.
  EXPECT_NE(GetTempFileNameW(temp, u"vlq", 0, name), 0u);
  EXPECT_NE(std::u16string(name), created);
  // A number given by the caller is used as it is and written in hexadecimal.
  EXPECT_EQ(GetTempFileNameW(temp, u"ab", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::u16string(name), u"C:\\Windows\\Temp\\ab1A2B.TMP");
  EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // a given number makes no file
  EXPECT_EQ(GetTempFileNameW(u"c:\\no\\such\\folder", u"x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST(Files, RuntimeStatusAndStreams) {
  const std::u16string folder = TestFolder(u"crt");
  const std::u16string path = folder + u"\\f.txt";
  FILE* f = _wfopen(path.c_str(), u"wt");
  ASSERT_NE(f, nullptr);
  std::fputs("12345", f);
  std::fclose(f);
  struct _stat st {};
  ASSERT_EQ(_wstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_TRUE(st.st_mode & _S_IFREG);
  ASSERT_EQ(_stat(win32::Utf16ToUtf8(folder).c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & _S_IFDIR);
  // Cleared first, so that ENOENT can only come from the call below.
  errno = 0;
  EXPECT_EQ(_wstat((folder + u"\\none").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // Append mode keeps the five characters and adds the sixth at the end.
  FILE* a = _wfsopen(path.c_str(), u"a", _SH_DENYNO);
  ASSERT_NE(a, nullptr);
  std::fputs("6", a);
  std::fclose(a);
  EXPECT_EQ(ReadLocal(path), "123456");
  // A mode that names an encoding is refused with null, though the file exists.
  EXPECT_EQ(_wfopen(path.c_str(), u"r, ccs=UTF-8"), nullptr);
  EXPECT_EQ(_fsopen("c:\\FilesTest\\crt\\none\\x", "r", _SH_DENYNO), nullptr);
}

TEST(Files, CurrentDirectory) {
  WCHAR buffer[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  ASSERT_GT(n, 0u);
  // A buffer too small gives the size needed with the terminator, one more than the length
  // returned on success.
  EXPECT_EQ(GetCurrentDirectoryW(1, buffer), n + 1);
  // Given no buffer, the call allocates one, which the caller must free.
  WCHAR* copy = _wgetcwd(nullptr, 0);
  ASSERT_NE(copy, nullptr);
  std::free(copy);
}

TEST(Files, NamesIgnoreLetterCase) {
  const std::u16string folder = TestFolder(u"case");
  ASSERT_TRUE(win32::CreateFolders(Local(folder + u"\\System32\\Drivers")));
  WriteLocal(folder + u"\\System32\\Drivers\\x.sys", "driver");
  // Each component is found whatever its case; one that exists nowhere keeps its own.
  const struct {
    std::u16string path;
    std::string local;
  } cases[] = {
      {folder + u"\\system32\\drivers\\x.sys", "/System32/Drivers/x.sys"},
      {folder + u"\\SYSTEM32\\DRIVERS\\X.SYS", "/System32/Drivers/x.sys"},
      {folder + u"\\system32\\drivers\\New.sys", "/System32/Drivers/New.sys"},
      {folder + u"\\system32\\Spool\\a\\b.txt", "/System32/Spool/a/b.txt"},
  };
  // The expected part starts below the test folder, so the local path of the folder is put before
  // it. "New.sys" and "Spool" exist nowhere and keep their spelling, while the folders above them
  // take the one on disk.
  for (const auto& c : cases) EXPECT_EQ(Local(c.path), Local(folder) + c.local) << win32::Utf16ToUtf8(c.path);
  EXPECT_EQ(ReadLocal(folder + u"\\system32\\drivers\\x.sys"), "driver");
  // Opening either spelling reaches the one file; a write through one is read through the other.
  HANDLE h = Open(folder + u"\\system32\\drivers\\X.sys", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "new"));
  CloseHandle(h);
  EXPECT_EQ(ReadLocal(folder + u"\\System32\\Drivers\\x.sys"), "new");
  // A count of 4 would mean that the create above made a second file, "X.sys", beside the first.
  EXPECT_EQ(Find(folder + u"\\System32\\Drivers\\*.*").size(), 3u);  // ".", ".." and x.sys
  // When two entries differ only in case (made on the Linux side), the exact name wins.
  std::ofstream(Local(folder) + "/System32/Drivers/X.SYS") << "other";
  // From here on both spellings exist, and each must reach its own file.
  EXPECT_EQ(ReadLocal(folder + u"\\System32\\Drivers\\X.SYS"), "other");
  EXPECT_EQ(ReadLocal(folder + u"\\System32\\Drivers\\x.sys"), "new");
}

TEST(Files, ShortPathsAndSixtyFourBitStatus) {
  const std::u16string folder = TestFolder(u"short path");
  WriteLocal(folder + u"\\a b.inf", "12345");
  WCHAR buffer[MAX_PATH];
  const std::u16string path = folder + u"\\a b.inf";
  // The short name is the long path unchanged, even with spaces in it. The result leaves out the
  // terminator when the buffer is large enough and counts it when it is not.
  EXPECT_EQ(GetShortPathNameW(path.c_str(), buffer, MAX_PATH), path.size());
  EXPECT_EQ(std::u16string(buffer), path);
  EXPECT_EQ(GetShortPathNameW(path.c_str(), buffer, 4), path.size() + 1);
  EXPECT_EQ(GetShortPathNameW((folder + u"\\none.inf").c_str(), buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  struct _stat64 status {};
  EXPECT_EQ(_wstat64(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 5);
  EXPECT_EQ(_wstat64(folder.c_str(), &status), 0);
  EXPECT_TRUE(status.st_mode & _S_IFDIR);
  errno = 0;
  EXPECT_EQ(_wstat64((folder + u"\\none").c_str(), &status), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_wstat64(u"", &status), -1);
}

TEST(Files, WideLinesReadInPieces) {
  const std::u16string folder = TestFolder(u"fgetws");
  // A long line in pieces of 99, as the installers read published INF files.
  std::string longLine(250, 'a');
  // Index 98 is the last character of the first piece, since a buffer of 100 holds 99 and the
  // terminator. A byte order mark passed on as text would push the 'Z' into the second piece.
  longLine[98] = 'Z';
  longLine += "\r\nnext";
  // The mark U+FEFF comes first. Each unit is then stored low byte first, so the file starts with
  // FF FE.
  std::u16string utf16 = u"\xFEFF" + win32::Utf8ToUtf16(longLine);
  std::string utf16Bytes;
  for (char16_t c : utf16) utf16Bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  const struct {
    const char16_t* name;
    std::string bytes;
  } files[] = {{u"\\utf8.inf", longLine}, {u"\\bom8.inf", "\xEF\xBB\xBF" + longLine}, {u"\\utf16.inf", utf16Bytes}};
  for (const auto& f : files) {
    WriteLocal(folder + f.name, f.bytes);
    FILE* in = _wfopen((folder + f.name).c_str(), u"r");
    ASSERT_NE(in, nullptr);
    std::vector<std::u16string> pieces;
    WCHAR buffer[100];
    while (fgetws(buffer, 100, in)) pieces.push_back(buffer);
    std::fclose(in);
    // The 250 letters split into 99, 99 and 52, and "next" makes the fourth piece. All three
    // encodings must give the same pieces.
    ASSERT_EQ(pieces.size(), 4u) << win32::Utf16ToUtf8(f.name);
    EXPECT_EQ(pieces[0].size(), 99u);
    EXPECT_EQ(pieces[0].back(), u'Z');
    EXPECT_EQ(pieces[1].size(), 99u);
    // The "\r\n" in the file arrives as a single "\n".
    EXPECT_EQ(pieces[2], std::u16string(52, u'a') + u"\n");  // the line end ends a piece
    EXPECT_EQ(pieces[3], u"next");
  }
  // Characters beyond ASCII, a character of two units that does not fit, a byte that is not UTF-8.
  WriteLocal(folder + u"\\text.inf", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x96\xA8\n\xE9!");
  FILE* in = _wfopen((folder + u"\\text.inf").c_str(), u"rt");
  ASSERT_NE(in, nullptr);
  // Room for five units and the terminator.
  WCHAR buffer[6];
  ASSERT_NE(fgetws(buffer, 6, in), nullptr);
  // Four units are used and one is free, but the next character needs two. It is kept whole for
  // the next call and not split between the pieces.
  EXPECT_EQ(std::u16string(buffer), u"\u00E9t\u00E9 ");
  ASSERT_NE(fgetws(buffer, 6, in), nullptr);
  EXPECT_EQ(std::u16string(buffer), u"\U0001F5A8\n");
  ASSERT_NE(fgetws(buffer, 6, in), nullptr);
  // The lone byte E9 is not valid UTF-8 and is read as the character with the same number, U+00E9.
  EXPECT_EQ(std::u16string(buffer), u"\u00E9!");
  EXPECT_EQ(fgetws(buffer, 6, in), nullptr);
  std::fclose(in);
}
