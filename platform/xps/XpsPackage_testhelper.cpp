/*
 * Packs a folder or a list of named byte strings into a zip held in memory, and reads such a zip
 * back into a map. Folder contents pass through a sorted member list into libzip, which writes to
 * a growable buffer source, so no temporary file is needed. The member sources borrow their bytes
 * instead of copying them, so the bytes have to outlive the closing of the archive.
 */
#include "xps/XpsPackage_testhelper.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/TestRoot.h"

namespace xps::test {

Members ReadFolder(const std::string& folder) {
  Members members;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    members.emplace_back(std::filesystem::relative(entry.path(), folder).generic_string(), bytes.str());
  }
  // Directory iteration has no specified order; sorting gives the same member order on every run.
  std::sort(members.begin(), members.end());
  return members;
}

std::string ZipMembers(const Members& members, const std::map<std::string, int>& splitIntoPieces) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  // Closing the archive drops its reference to the source. This extra one keeps the written buffer
  // readable until zip_source_free.
  zip_source_keep(target);
  std::vector<std::string> pieces;  // kept alive until the archive is written
  // A reallocation would move strings whose data pointers libzip already holds, so the total
  // number of pieces has to fit this reservation.
  pieces.reserve(members.size() * 8);
  for (const auto& [name, bytes] : members) {
    auto split = splitIntoPieces.find(name);
    if (split == splitIntoPieces.end()) {
      zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8);
      continue;
    }
    const int count = split->second;
    // Division rounded up: 10 bytes in 3 pieces give a step of 4 and pieces of 4, 4 and 2 bytes.
    const std::size_t step = (bytes.size() + count - 1) / count;
    for (int i = 0; i < count; ++i) {
      // Clamped so that substr stays in range when rounding uses up the bytes early: 5 bytes in 4
      // pieces give lengths 2, 2, 1 and 0.
      const std::size_t from = std::min(bytes.size(), i * step);
      pieces.push_back(bytes.substr(from, std::min(step, bytes.size() - from)));
      const std::string member = name + "/[" + std::to_string(i) + "]" + (i + 1 == count ? ".last.piece" : ".piece");
      zip_file_add(zip, member.c_str(), zip_source_buffer(zip, pieces.back().data(), pieces.back().size(), 0),
                   ZIP_FL_ENC_UTF_8);
    }
  }
  zip_close(zip);
  std::string out;
  zip_source_open(target);
  zip_source_seek(target, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(zip_source_tell(target)));
  zip_source_seek(target, 0, SEEK_SET);
  zip_source_read(target, out.data(), out.size());
  zip_source_close(target);
  zip_source_free(target);
  return out;
}

std::string BuildXpsPackage(const std::string& folder, const std::map<std::string, int>& splitIntoPieces) {
  return ZipMembers(ReadFolder(folder), splitIntoPieces);
}

std::map<std::string, std::string> UnzipMembers(const std::string& bytes) {
  std::map<std::string, std::string> members;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!zip) {
    // The archive takes over the source only when opening succeeds, so after a failure it is still
    // ours to free.
    if (source) zip_source_free(source);
    return members;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    std::string content;
    char buffer[4096];
    zip_int64_t got;
    // An entry that can't be opened skips the loop and is listed with empty content.
    while (file && (got = zip_fread(file, buffer, sizeof buffer)) > 0)
      content.append(buffer, static_cast<std::size_t>(got));
    if (file) zip_fclose(file);
    members[zip_get_name(zip, static_cast<zip_uint64_t>(i), 0)] = content;
  }
  zip_discard(zip);
  return members;
}

std::string XpsTestData(const std::string& name) {
  return testsupport::SourceFolder() + "/platform/xps/testdata/" + name;
}

}  // namespace xps::test
