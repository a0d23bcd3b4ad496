// A zip archive, written or read in one piece: the card archives that the renderer writes after
// each card record, and that the language monitor reads back from the bytes it received.
// Built over libzip. Every member is deflated at level 6 and stamped with one fixed time, so the
// same members in the same order always give the same bytes. Failures are std::runtime_error with
// the texts below; nothing in here trusts a size that an archive's headers claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "win32/WinTypes.h"

struct zip;
struct zip_source;

// One file listed from an archive being read.
struct ZipEntryInfo {
  std::string name;
  bool isDirectory = false;
  std::time_t time = 0;
  std::string comment;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t fileIndex = 0;
};

class ZipArchive {
 public:
  // Deflate level of every member.
  static constexpr int kLevel = 6;
  // The largest member ReadEntry extracts: far beyond any card panel, small enough that a forged
  // size cannot exhaust memory.
  static constexpr std::uint64_t kMaxEntrySize = 256u << 20;

  // An archive written in memory; after Finalize its bytes are ResultBytes(). With a target
  // string, Finalize also copies the finished bytes into it (the string must outlive the archive).
  // Throws "mz_zip_writer_init_heap() failed!" when libzip cannot start.
  static std::shared_ptr<ZipArchive> CreateInMemory(std::string* target = nullptr);
  // An archive written into the file at path, complete on disk after Finalize.
  // Throws "mz_zip_writer_init_file() failed!" when the file cannot be created.
  static std::shared_ptr<ZipArchive> CreateInFile(const std::string& path);
  // An archive read from a copy of the bytes. Throws "mz_zip_reader_init_mem() failed!" for
  // anything that is not a well-formed zip.
  static std::shared_ptr<ZipArchive> OpenMemory(const void* bytes, std::size_t length);

  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  // Finishes an archive being written if that was not done (a failure is swallowed here), then
  // releases everything.
  ~ZipArchive();

  // Adds a member with the bytes of the file at sourcePath. Throws "zip not opened for writing!",
  // "zip already finalized!", or "mz_zip_writer_add_file('<path>', '<name>') failed!" (a file that
  // cannot be read, a name already in the archive).
  void AddFile(const std::string& sourcePath, const std::string& memberName);
  // Adds a member from memory (empty bytes give an empty member). Returns 0; throws the two state
  // texts or "mz_zip_writer_add_mem('<name>') failed!".
  HRESULT AddMem(const std::string& memberName, const std::string& bytes);
  // Adds a member from memory. A null pointer or a size of 0 returns E_INVALIDARG and adds
  // nothing; otherwise as the form above.
  HRESULT AddMem(const void* bytes, std::uint32_t size, const std::string& memberName);

  // Finishes an archive being written, once; a second call, or a call on an archive being read,
  // does nothing. Throws "mz_zip_writer_finalize_archive failed!".
  void Finalize();

  bool IsWriting() const { return writing_; }
  bool IsFinalized() const { return finalized_; }
  // The finished in-memory archive; empty before Finalize and for an archive written to a file.
  const std::string& ResultBytes() const { return result_; }
  std::uint32_t ResultSize() const { return static_cast<std::uint32_t>(result_.size()); }

  // The archive's files, directories left out, in the archive's order. Throws "zip opened for
  // writing!" or "mz_zip_reader_file_stat() failed!".
  std::vector<ZipEntryInfo> List() const;
  // The uncompressed bytes of the file at index. Throws "zip opened for writing!", "file #<i> not
  // in zip!", "zip entry #<i> is a directory, not a file!", "mz_zip_reader_file_stat() failed!",
  // "zip entry #<i> is too large!" (beyond kMaxEntrySize, or more than deflate can give from its
  // compressed size) or "mz_zip_reader_extract_to_mem_no_alloc() failed!" (bad data or checksum).
  std::string ReadEntry(std::uint32_t index) const;

 private:
  ZipArchive() = default;
  void CheckWritable() const;
  void AddBuffer(const std::string& memberName, const void* bytes, std::size_t size, const std::string& failure);
  void FinishWriting();

  zip* zip_ = nullptr;
  zip_source* memory_ = nullptr;  // the in-memory target of an archive being written
  bool writing_ = false;
  bool finalized_ = false;
  std::string path_;  // the file of an archive written to a file
  std::string* target_ = nullptr;
  std::string result_;
  std::string readBytes_;  // the bytes of an archive being read
};
