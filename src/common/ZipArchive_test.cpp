/*
 * Tests the archive class from both sides: what it writes is opened with plain libzip, and what it
 * reads includes damaged archives and one built by libzip itself. CardArchive supplies a
 * repeatable two-member archive that several tests compare, list or patch at known header offsets.
 * ErrorOf turns an expected exception into its text, so error cases become string comparisons.
 * Tests that write files use a fixture with a folder named after the test, emptied before and
 * removed after.
 */
#include "common/ZipArchive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "win32/WinError.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// What plain libzip finds in an archive: name, bytes, compression method and DOS date and time.
struct PlainMember {
  std::string name;
  std::string bytes;
  zip_uint16_t method;
  std::time_t mtime;
};

std::vector<PlainMember> ReadWithLibzip(const std::string& archive) {
  zip_error_t error;
  zip_error_init(&error);
  // The source refers to the caller's bytes without copying them, so they must outlive the archive
  // handle; both uses end within this function.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  zip_error_fini(&error);
  if (za == nullptr) {
    if (source) zip_source_free(source);
    // ADD_FAILURE records the error and goes on, because the ASSERT_ macros cannot be used in a
    // function that returns a value.
    ADD_FAILURE() << "libzip cannot open the archive";
    return {};
  }
  std::vector<PlainMember> members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    EXPECT_EQ(zip_fread(f, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
    zip_fclose(f);
    members.push_back({st.name, bytes, st.comp_method, st.mtime});
  }
  zip_discard(za);
  return members;
}

// Repeatable bytes that hardly compress, from a linear congruential generator whose unsigned
// arithmetic wraps. Bits 16 to 23 are taken because the lowest bits repeat after short periods.
// Seed 1 becomes 1103527590, and shifted by 16 that is 16838, so the first byte is 0xC6.
std::string Noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  return s;
}

std::string CardArchive() {
  auto archive = ZipArchive::CreateInMemory();
  // The noise stays near its 5000 bytes while the 20000 equal letters almost vanish, so deflated
  // output is far smaller than the 25000 bytes put in. The two members also go through the two
  // AddMem forms.
  archive->AddMem("Color.png", Noise(5000, 1) + std::string(20000, 'c'));
  const std::string manifest = "<?xml version='1.0'?><manifest/>";
  EXPECT_EQ(archive->AddMem(manifest.data(), static_cast<std::uint32_t>(manifest.size()), "manifest.xml"), S_OK);
  archive->Finalize();
  return archive->ResultBytes();
}

// Returns a fixed text when nothing is thrown, so a missing error fails the comparison. Exceptions
// other than std::runtime_error pass through and fail the test by themselves.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

class ZipArchiveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps tests of this fixture from sharing files.
    dir_ = fs::path(::testing::TempDir()) /
           ("ZipArchive_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST(ZipArchive, InMemoryArchiveReadsBackWithPlainLibzip) {
  const std::string bytes = CardArchive();
  const auto members = ReadWithLibzip(bytes);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "Color.png");
  EXPECT_EQ(members[0].bytes, Noise(5000, 1) + std::string(20000, 'c'));
  EXPECT_EQ(members[1].name, "manifest.xml");
  EXPECT_EQ(members[1].bytes, "<?xml version='1.0'?><manifest/>");
  for (const auto& m : members) EXPECT_EQ(m.method, ZIP_CM_DEFLATE) << m.name;
  EXPECT_EQ(members[0].mtime, members[1].mtime);
  EXPECT_LT(bytes.size(), 10000u);  // deflated, not stored
}

TEST(ZipArchive, EqualInputGivesEqualBytes) {
  const std::string first = CardArchive();
  // A zone 14 hours ahead of UTC: if member times went through local time, the second archive
  // would differ from the first.
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  const std::string second = CardArchive();
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(first, second);
}

TEST(ZipArchive, ReadsBackListAndEntries) {
  const std::string bytes = CardArchive();
  auto reader = ZipArchive::OpenMemory(bytes.data(), bytes.size());
  const auto entries = reader->List();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Color.png");
  EXPECT_EQ(entries[0].uncompressedSize, 25000u);
  EXPECT_FALSE(entries[0].isDirectory);
  EXPECT_EQ(entries[1].fileIndex, 1u);
  EXPECT_EQ(reader->ReadEntry(entries[1].fileIndex), "<?xml version='1.0'?><manifest/>");
  EXPECT_EQ(reader->ReadEntry(0).size(), 25000u);
  // The archive holds indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(ErrorOf([&] { reader->ReadEntry(2); }), "file #2 not in zip!");
  EXPECT_EQ(ErrorOf([&] { reader->AddMem("x", "y"); }), "zip not opened for writing!");
  reader->Finalize();  // nothing to finish on an archive being read
}

TEST(ZipArchive, StateErrorsAndEmptyMembers) {
  std::string target;
  auto archive = ZipArchive::CreateInMemory(&target);
  EXPECT_EQ(ErrorOf([&] { archive->List(); }), "zip opened for writing!");
  EXPECT_EQ(ErrorOf([&] { archive->ReadEntry(0); }), "zip opened for writing!");
  const char byte = 'b';
  EXPECT_EQ(archive->AddMem(&byte, 0, "zero.bin"), E_INVALIDARG);
  EXPECT_EQ(archive->AddMem(nullptr, 1, "null.bin"), E_INVALIDARG);
  archive->AddMem("one.bin", std::string(1, byte));
  // Refused calls must leave the archive usable. The count at the end shows that neither the
  // duplicate nor the unreadable file left a member behind.
  EXPECT_EQ(ErrorOf([&] { archive->AddMem("one.bin", "again"); }), "mz_zip_writer_add_mem('one.bin') failed!");
  EXPECT_EQ(ErrorOf([&] { archive->AddFile("/no/such/file.png", "K.png"); }),
            "mz_zip_writer_add_file('/no/such/file.png', 'K.png') failed!");
  archive->Finalize();
  const std::string bytes = archive->ResultBytes();
  EXPECT_EQ(target, bytes);
  EXPECT_EQ(archive->ResultSize(), bytes.size());
  archive->Finalize();  // a second call does nothing
  EXPECT_EQ(archive->ResultBytes(), bytes);
  EXPECT_EQ(ErrorOf([&] { archive->AddMem("late", "x"); }), "zip already finalized!");
  EXPECT_EQ(ErrorOf([&] { archive->AddFile("/etc/hostname", "late"); }), "zip already finalized!");
  // One real byte gets past the argument check and meets the state check, unlike the size of 0 on
  // the next line.
  EXPECT_THROW(archive->AddMem(&byte, 1, "late"), std::runtime_error);
  EXPECT_EQ(archive->AddMem(&byte, 0, "late"), E_INVALIDARG);  // checked before the state
  // Only the one member went in.
  const auto members = ReadWithLibzip(bytes);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "one.bin");
}

TEST(ZipArchive, ArchiveWithoutMembersIsStillAZip) {
  auto archive = ZipArchive::CreateInMemory();
  archive->Finalize();
  EXPECT_EQ(archive->ResultSize(), 22u);
  EXPECT_TRUE(ReadWithLibzip(archive->ResultBytes()).empty());
  auto reader = ZipArchive::OpenMemory(archive->ResultBytes().data(), archive->ResultSize());
  EXPECT_TRUE(reader->List().empty());
}

TEST_F(ZipArchiveFiles, FileArchiveFromFilesAndMemory) {
  std::ofstream(dir_ / "panel.png", std::ios::binary) << Noise(3000, 7);
  const fs::path zipPath = dir_ / "card_job0001_0000.zip";
  auto archive = ZipArchive::CreateInFile(zipPath.string());
  archive->AddFile((dir_ / "panel.png").string(), "K.png");
  archive->AddMem("Emboss.xml", "<emboss/>");
  archive->Finalize();
  // The bytes of a file archive exist only on disk, so the result in memory stays empty.
  EXPECT_EQ(archive->ResultSize(), 0u);
  const auto members = ReadWithLibzip(Slurp(zipPath));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "K.png");
  EXPECT_EQ(members[0].bytes, Noise(3000, 7));
  EXPECT_EQ(members[1].bytes, "<emboss/>");
}

TEST_F(ZipArchiveFiles, DestructorFinishesAnUnfinishedArchive) {
  const fs::path full = dir_ / "full.zip";
  const fs::path empty = dir_ / "empty.zip";
  {
    auto archive = ZipArchive::CreateInFile(full.string());
    archive->AddMem("Color.png", "pixels");
    // Neither archive is finalized; leaving the block drops the last references and the
    // destructors do it. The second one has no members and must still leave the 22-byte end record
    // in its file.
    auto none = ZipArchive::CreateInFile(empty.string());
  }
  const auto members = ReadWithLibzip(Slurp(full));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].bytes, "pixels");
  EXPECT_EQ(Slurp(empty).size(), 22u);
}

TEST_F(ZipArchiveFiles, FileThatCannotBeCreated) {
  // The parent folder does not exist, so creating the file fails at once and not at Finalize.
  EXPECT_EQ(ErrorOf([&] { ZipArchive::CreateInFile((dir_ / "missing" / "card.zip").string()); }),
            "mz_zip_writer_init_file() failed!");
  EXPECT_EQ(ErrorOf([&] { ZipArchive::CreateInFile(""); }), "mz_zip_writer_init_file() failed!");
}

// Offsets of the first local header's and the first central directory header's fields.
std::size_t Find(const std::string& s, const char* signature) { return s.find(std::string(signature, 4)); }
// Zip header fields are little-endian, lowest byte first: 24999 is 0x61A7 and is stored as A7 61
// 00 00.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(ZipArchive, BadArchivesGiveAnError) {
  const std::string good = CardArchive();
  const std::size_t central = Find(good, "PK\1\2");
  ASSERT_NE(central, std::string::npos);

  std::string badCrc = good;
  // The local header has 30 fixed bytes and the name "Color.png" 9, so the data starts at offset
  // 39 and this changes the byte 100 further on.
  badCrc[30 + 9 + 100] ^= 0x55;  // inside Color.png's deflated data
  std::string hugeSize = good;   // both headers claim 4 GB uncompressed
  // The uncompressed size is at offset 22 of the local header and 24 of the central one. Both are
  // patched alike so that the consistency check on opening passes and ReadEntry has to object. The
  // value stays below 0xFFFFFFFF, which would announce a zip64 size.
  Put32(hugeSize, 22, 0xFFFFFFF0u);
  Put32(hugeSize, central + 24, 0xFFFFFFF0u);
  std::string bigRatio = good;  // 200 MB from a few kilobytes
  // 200 MB is under the fixed limit of 256 MB, so the ratio check must catch it. The whole archive
  // is below 10000 bytes, which allows at most 10000 * 1032 + 1024, about 10 MB.
  Put32(bigRatio, 22, 200u << 20);
  Put32(bigRatio, central + 24, 200u << 20);
  std::string lyingSize = good;  // claims one byte fewer than it holds
  // The 24999 claimed bytes read without trouble; the extra one-byte read in ReadEntry then finds
  // the 25000th and rejects the entry.
  Put32(lyingSize, 22, 24999);
  Put32(lyingSize, central + 24, 24999);
  std::string entryCount = good;  // end record claims 60000 entries
  const std::size_t end = Find(good, "PK\5\6");
  // The end record holds its entry count twice, at offsets 8 and 10. The bytes 60 EA are 0xEA60,
  // which is 60000.
  entryCount[end + 8] = entryCount[end + 10] = static_cast<char>(0x60);
  entryCount[end + 9] = entryCount[end + 11] = static_cast<char>(0xEA);

  const std::string open = "mz_zip_reader_init_mem() failed!";
  const std::string extract = "mz_zip_reader_extract_to_mem_no_alloc() failed!";
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // of opening, or of reading the first entry
  } cases[] = {
      {"empty", "", open},
      {"shorter than an end record", "PK\5\6", open},
      {"not a zip", Noise(4000, 3), open},
      {"cut in the middle", good.substr(0, good.size() / 2), open},
      {"cut before the end record", good.substr(0, good.size() - 1), open},
      {"wrong entry count", entryCount, open},
      {"bad checksum", badCrc, extract},
      {"claims 4 GB", hugeSize, "zip entry #0 is too large!"},
      {"claims too much for its data", bigRatio, "zip entry #0 is too large!"},
      {"holds more than it claims", lyingSize, extract},
  };
  for (const Case& c : cases) {
    // Opening, listing and reading run in one call, so the first step to throw supplies the text
    // compared with the table.
    EXPECT_EQ(ErrorOf([&] {
                auto reader = ZipArchive::OpenMemory(c.bytes.data(), c.bytes.size());
                for (const auto& e : reader->List()) reader->ReadEntry(e.fileIndex);
              }),
              c.error)
        << c.what;
  }
  EXPECT_EQ(ErrorOf([] { ZipArchive::OpenMemory(nullptr, 100); }), open);
}

TEST(ZipArchive, DirectoriesAreNotListedNorRead) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The extra reference keeps the buffer alive after zip_close, so the finished archive can be
  // read from it below.
  zip_source_keep(source);
  zip_t* za = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  // libzip appends the slash to the name, which makes entry 0 "Front/", a directory by the
  // trailing-slash rule.
  zip_dir_add(za, "Front", 0);
  const char text[] = "abc";
  // The source points at the local array without copying it, so the text must still exist when
  // zip_close compresses it.
  zip_file_add(za, "Front/K.png", zip_source_buffer(za, text, 3, 0), 0);
  ASSERT_EQ(zip_close(za), 0);
  zip_source_open(source);
  std::string bytes(4096, '\0');
  // The archive is much smaller than the 4096-byte buffer, so one read fetches it and the string
  // shrinks to its real length.
  bytes.resize(static_cast<std::size_t>(zip_source_read(source, bytes.data(), bytes.size())));
  zip_source_close(source);
  zip_source_free(source);
  zip_error_fini(&error);

  auto reader = ZipArchive::OpenMemory(bytes.data(), bytes.size());
  const auto entries = reader->List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Front/K.png");
  // The skipped directory keeps index 0, so the file remains number 1 although it is the first in
  // the list.
  EXPECT_EQ(entries[0].fileIndex, 1u);
  EXPECT_EQ(reader->ReadEntry(1), "abc");
  EXPECT_EQ(ErrorOf([&] { reader->ReadEntry(0); }), "zip entry #0 is a directory, not a file!");
}

}  // namespace
