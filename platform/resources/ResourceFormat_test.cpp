/*
 * Checks the blob format by building blobs and parsing them back, then by damaging single fields
 * of a good blob and expecting a refusal. The ELF reader is run on a real shared library from the
 * test binaries' folder, then on shortened or altered copies of its bytes held in memory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources/ElfSection.h"
#include "resources/ResourceFormat.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/WinError.h"

using resources::ResourceEntry;

// Two blobs in one section must read as a single list, in order. The second entry has no data, and
// the third has 13 bytes, which forces padding that must not show up in the data read back.
TEST(ResourceFormat, BlobsRoundTripAndConcatenate) {
  std::vector<ResourceEntry> first = {{6, 100, {'a', 0, 'b', 0}}, {2, 180, {}}};
  std::vector<ResourceEntry> second = {{16, 1, std::vector<std::uint8_t>(13, 7)}};
  std::vector<std::uint8_t> section = resources::BuildResourceBlob(first);
  EXPECT_EQ(section.size() % 8, 0u);
  std::vector<std::uint8_t> blob2 = resources::BuildResourceBlob(second);
  // Eight zeros keep the second blob aligned, and the parser has to skip them to find its magic.
  section.insert(section.end(), 8, 0);  // padding a linker may put between blobs
  section.insert(section.end(), blob2.begin(), blob2.end());

  std::vector<ResourceEntry> read;
  std::string error;
  ASSERT_TRUE(resources::ParseResourceSection(section, read, error)) << error;
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].id, 100u);
  EXPECT_EQ(read[0].data, first[0].data);
  EXPECT_TRUE(read[1].data.empty());
  EXPECT_EQ(read[2].type, 16u);
  EXPECT_EQ(read[2].data, second[0].data);
}

// A numbered entry sits between two named ones, so a name offset assigned to the wrong entry would
// show.
TEST(ResourceFormat, NamedTypesRoundTrip) {
  ResourceEntry png{0, 103, {1, 2, 3}, u"PNG"};
  ResourceEntry other{0, 7, {}, u"MASKDATA"};
  const std::vector<std::uint8_t> blob = resources::BuildResourceBlob({png, {6, 5, {'x', 0}, {}}, other});
  std::vector<ResourceEntry> read;
  std::string error;
  ASSERT_TRUE(resources::ParseResourceSection(blob, read, error)) << error;
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].typeName, u"PNG");
  EXPECT_EQ(read[0].type, 0u);
  EXPECT_EQ(read[0].id, 103u);
  EXPECT_EQ(read[0].data, png.data);
  EXPECT_TRUE(read[1].typeName.empty());
  EXPECT_EQ(read[1].type, 6u);
  EXPECT_EQ(read[2].typeName, u"MASKDATA");

  // A name offset past the blob, or an empty name, is refused.
  auto broken = blob;
  // This is the third byte of the first type field. The name offset 0x40 becomes 0x7F0040, far
  // past the blob.
  broken[16 + 2] = 0x7F;
  EXPECT_FALSE(resources::ParseResourceSection(broken, read, error));
  broken = resources::BuildResourceBlob({png});
  // The blob is 48 bytes: the name lies at 32 and the data at 40. The offset is turned to 40 while
  // the top bit, in the field's last byte, stays set; with the data zeroed below, the name starts
  // with its terminator and is empty.
  broken[16] = static_cast<std::uint8_t>(broken.size() - 8);  // points at the zero padding of the data
  broken[16 + 1] = 0;
  std::fill(broken.end() - 8, broken.end(), 0);
  EXPECT_FALSE(resources::ParseResourceSection(broken, read, error));
}

TEST(ResourceFormat, MalformedSectionsAreRefused) {
  // A 40-byte blob: 16 for the header, 16 for the entry and 2 data bytes padded to 8.
  std::vector<std::uint8_t> good = resources::BuildResourceBlob({{6, 1, {'x', 0}}});
  // Changes one byte in a copy, so the cases do not affect each other.
  auto with = [&](std::size_t at, std::uint8_t v) {
    auto b = good;
    b[at] = v;
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // The changed bytes give a blob size of 40 + 0x1000, a blob size of 4, nine entries where one
  // fits, and an entry length of 2 + 256 with 8 bytes left after offset 32. The last case is
  // shorter than the 16-byte header.
  for (const Case& c : {Case{"bad magic", with(0, 'X')}, Case{"size beyond the section", with(9, 0x10)},
                        Case{"size below the header", with(8, 4)}, Case{"too many entries", with(12, 9)},
                        Case{"entry beyond its blob", with(16 + 13, 0x01)},
                        Case{"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 12)}}) {
    std::vector<ResourceEntry> read;
    std::string error;
    EXPECT_FALSE(resources::ParseResourceSection(c.bytes, read, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(ElfSection, FindsTheResourceSectionAndRefusesBrokenFiles) {
  std::string module = testsupport::BinaryFolder() + "/libvlq07restest.so";
  std::vector<std::uint8_t> section;
  ASSERT_EQ(resources::ReadElfSection(module, resources::kSectionName, section), ERROR_SUCCESS);
  EXPECT_EQ(std::string(section.begin(), section.begin() + 8), "VLQ7RSRC");
  EXPECT_EQ(resources::ReadElfSection(module, ".no_such_section", section), ERROR_NOT_FOUND);
  EXPECT_EQ(resources::ReadElfSection(module + ".missing", resources::kSectionName, section), ERROR_FILE_NOT_FOUND);

  const std::string bytes = testsupport::ReadFileBytes(module);
  std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
  // Makes sure that the cuts below stay inside the file.
  ASSERT_GT(file.size(), 4096u);
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(file.begin(), file.begin() + n); };
  auto shoff = [&](std::uint8_t v) {
    auto f = file;
    // With all eight bytes 0xFF the offset exceeds the file's size and is refused before it is
    // used for a read.
    for (int i = 0; i < 8; ++i) f[0x28 + i] = v;  // e_shoff
    return f;
  };
  // The 64-byte cut holds a complete ELF header, so it passes the identity checks and fails
  // because the section headers it points to are gone.
  for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'n', 'o', 't'}, cut(64),
                            cut(file.size() - 100), shoff(0xFF)}) {
    EXPECT_EQ(resources::ParseElfSection(bytes, resources::kSectionName, section), ERROR_BAD_FORMAT) << bytes.size();
  }
}
