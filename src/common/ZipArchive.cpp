/*
 * Writes and reads zip archives through libzip in three modes: writing to memory, writing to a
 * file, and reading from a private copy of the bytes. Added members are only queued; libzip
 * compresses them when Finalize closes the handle, so compression and output errors show up there
 * and not at the add. The handle zip_ becomes null once finishing has been tried, whether it
 * worked or not, and together with writing_ and finalized_ it decides which calls are allowed.
 * Reading checks the claimed sizes before it allocates, then reads past the last byte to have the
 * checksum compared.
 */
#include "common/ZipArchive.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "trace/Trace.h"
#include "win32/WinError.h"

namespace {

// The time of every member, 2000-01-01 00:00:00 in the zip's own date and time fields, so that
// neither the clock nor the time zone reaches the bytes.
constexpr zip_uint16_t kMemberDosTime = 0;
// DOS date: years since 1980 from bit 9, month from bit 5, day in the low bits. Here (20 << 9) |
// (1 << 5) | 1 = 10240 + 32 + 1 = 10273.
constexpr zip_uint16_t kMemberDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;

// The end-of-central-directory record alone: a zip with no member. libzip writes nothing for an
// archive without members; the reader of a card archive still expects a zip.
constexpr unsigned char kEmptyZip[22] = {'P', 'K', 5, 6};

// Deflate emits at least one byte for every 1032 it encodes; more than that from a member's
// compressed size is a forged header.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

std::string ReadSource(zip_source_t* source) {
  // An empty result stands for a source that cannot be opened; FinishWriting turns it into an
  // error, because a finished archive with members is never empty.
  if (zip_source_open(source) < 0) return {};
  std::string bytes;
  char chunk[65536];
  zip_int64_t n;
  while ((n = zip_source_read(source, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  zip_source_close(source);
  if (n < 0) Fail("mz_zip_writer_finalize_archive failed!");
  return bytes;
}

}  // namespace

std::shared_ptr<ZipArchive> ZipArchive::CreateInMemory(std::string* target) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<ZipArchive> archive(new ZipArchive);
  archive->writing_ = true;
  archive->target_ = target;
  zip_error_t error;
  zip_error_init(&error);
  // A growing buffer with no first content. The archive handle takes over one reference; the
  // second one lets FinishWriting read the result after zip_close and is released in the
  // destructor.
  archive->memory_ = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (archive->memory_ != nullptr) {
    zip_source_keep(archive->memory_);  // outlives the archive handle, which zip_close releases
    archive->zip_ = zip_open_from_source(archive->memory_, ZIP_CREATE | ZIP_TRUNCATE, &error);
  }
  zip_error_fini(&error);
  // Throwing destroys the half-made object. Its destructor tries Finalize, which throws on the
  // null zip_, and that second error is caught and traced there.
  if (archive->zip_ == nullptr) Fail("mz_zip_writer_init_heap() failed!");
  return archive;
}

std::shared_ptr<ZipArchive> ZipArchive::CreateInFile(const std::string& path) {
  std::shared_ptr<ZipArchive> archive(new ZipArchive);
  archive->writing_ = true;
  archive->path_ = path;
  // Created at once, so that a path that cannot be written fails here rather than at the end.
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("mz_zip_writer_init_file() failed!");
  std::fclose(file);
  int error = 0;
  archive->zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive->zip_ == nullptr) Fail("mz_zip_writer_init_file() failed!");
  return archive;
}

std::shared_ptr<ZipArchive> ZipArchive::OpenMemory(const void* bytes, std::size_t length) {
  std::shared_ptr<ZipArchive> archive(new ZipArchive);
  // Shorter than an end-of-central-directory record is no zip at all.
  if (bytes == nullptr || length < sizeof kEmptyZip) Fail("mz_zip_reader_init_mem() failed!");
  // The source created below does not copy the data (its third argument is 0), so readBytes_ must
  // stay unchanged for as long as zip_ is open.
  archive->readBytes_.assign(static_cast<const char*>(bytes), length);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive->readBytes_.data(), archive->readBytes_.size(), 0, &error);
  if (source != nullptr) {
    archive->zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // Only a successful open hands the source to the archive; after a failure it still has to be
    // freed here.
    if (archive->zip_ == nullptr) zip_source_free(source);
  }
  zip_error_fini(&error);
  if (archive->zip_ == nullptr) Fail("mz_zip_reader_init_mem() failed!");
  return archive;
}

ZipArchive::~ZipArchive() {
  if (writing_ && !finalized_) {
    // An exception that leaves a destructor ends the program, so a failed finish is only traced.
    try {
      Finalize();
    } catch (const std::exception& e) {
      TRACE_ERROR("~ZipArchive: %s", e.what());
    }
  }
  // Only an archive being read still has a handle here, since FinishWriting clears it on success
  // and on failure. Discarding frees it without writing anything.
  if (zip_ != nullptr) zip_discard(zip_);
  if (memory_ != nullptr) zip_source_free(memory_);
}

void ZipArchive::CheckWritable() const {
  if (!writing_) Fail("zip not opened for writing!");
  if (finalized_) Fail("zip already finalized!");
  if (zip_ == nullptr) Fail("mz_zip_writer_finalize_archive failed!");  // a finish that failed
}

void ZipArchive::AddBuffer(const std::string& memberName, const void* bytes, std::size_t size,
                           const std::string& failure) {
  // libzip reads the member's bytes when the archive is finished: it gets a copy of its own.
  void* copy = nullptr;
  // With size 0 the copy stays null, which libzip accepts as a source without data, giving an
  // empty member.
  if (size > 0) {
    copy = std::malloc(size);
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, bytes, size);
  }
  // The last argument makes libzip free the copy along with the source. If no source was made, the
  // copy is still ours to free.
  zip_source_t* source = zip_source_buffer(zip_, copy, size, 1);
  if (source == nullptr) {
    std::free(copy);
    Fail(failure);
  }
  // Without the overwrite flag a name already in the archive is refused. The source passes to the
  // archive only on success, so the failure branch frees it.
  const zip_int64_t index = zip_file_add(zip_, memberName.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    Fail(failure);
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  // The member is already queued and owns its source at this point. Deleting it keeps a member
  // without the fixed level and time out of the archive.
  if (zip_set_file_compression(zip_, entry, ZIP_CM_DEFLATE, kLevel) < 0 ||
      zip_file_set_dostime(zip_, entry, kMemberDosTime, kMemberDosDate, 0) < 0) {
    zip_delete(zip_, entry);
    Fail(failure);
  }
}

void ZipArchive::AddFile(const std::string& sourcePath, const std::string& memberName) {
  // The state is checked before the file is touched, so a finalized archive reports its state even
  // when the path is unreadable as well.
  CheckWritable();
  const std::string failure = "mz_zip_writer_add_file('" + sourcePath + "', '" + memberName + "') failed!";
  std::ifstream file(sourcePath, std::ios::binary);
  if (!file) Fail(failure);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) Fail(failure);
  AddBuffer(memberName, bytes.data(), bytes.size(), failure);
}

HRESULT ZipArchive::AddMem(const std::string& memberName, const std::string& bytes) {
  CheckWritable();
  AddBuffer(memberName, bytes.data(), bytes.size(), "mz_zip_writer_add_mem('" + memberName + "') failed!");
  return S_OK;
}

HRESULT ZipArchive::AddMem(const void* bytes, std::uint32_t size, const std::string& memberName) {
  // Comes before the state check: a size of 0 gives E_INVALIDARG even on a finalized archive,
  // where real bytes would throw.
  if (bytes == nullptr || size == 0) return E_INVALIDARG;
  try {
    CheckWritable();
  } catch (const std::runtime_error& e) {
    TRACE_INFO("ZipArchive::AddMem('%s'): %s", memberName.c_str(), e.what());
    throw;
  }
  const std::string failure = "mz_zip_writer_add_mem('" + memberName + "') failed!";
  try {
    AddBuffer(memberName, bytes, size, failure);
  } catch (const std::runtime_error&) {
    TRACE_ERROR("%s", failure.c_str());
    throw;
  }
  return S_OK;
}

void ZipArchive::Finalize() {
  if (!writing_ || finalized_) return;
  FinishWriting();
  // Reached only on success. After a failed finish zip_ is null and finalized_ false, so a further
  // Finalize throws again instead of passing for done.
  finalized_ = true;
}

void ZipArchive::FinishWriting() {
  if (zip_ == nullptr) Fail("mz_zip_writer_finalize_archive failed!");
  // Counted before zip_close, which frees the handle when it succeeds. When it fails the handle
  // survives and must be discarded.
  const bool empty = zip_get_num_entries(zip_, 0) == 0;
  if (zip_close(zip_) < 0) {
    zip_discard(zip_);
    zip_ = nullptr;
    Fail("mz_zip_writer_finalize_archive failed!");
  }
  zip_ = nullptr;
  std::string bytes;
  // An archive without members gets the 22-byte end record instead: written to path_ for a file
  // archive, handed on as the result for one in memory.
  if (empty) {
    bytes.assign(reinterpret_cast<const char*>(kEmptyZip), sizeof kEmptyZip);
    if (memory_ == nullptr) {
      std::ofstream file(path_, std::ios::binary | std::ios::trunc);
      if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        Fail("mz_zip_writer_finalize_archive failed!");
      }
    }
  } else if (memory_ != nullptr) {
    bytes = ReadSource(memory_);
    if (bytes.empty()) Fail("mz_zip_writer_finalize_archive failed!");
  }
  if (memory_ == nullptr) return;  // a file archive keeps no bytes
  // The target gets its copy first, because the next line moves the bytes away.
  if (target_ != nullptr) *target_ = bytes;
  result_ = std::move(bytes);
}

std::vector<ZipEntryInfo> ZipArchive::List() const {
  if (writing_) Fail("zip opened for writing!");
  std::vector<ZipEntryInfo> entries;
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, index, 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME)) {
      Fail("mz_zip_reader_file_stat() failed!");
    }
    ZipEntryInfo info;
    info.name = st.name;
    info.isDirectory = !info.name.empty() && info.name.back() == '/';
    if (info.isDirectory) continue;
    info.time = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    zip_uint32_t commentLength = 0;
    if (const char* comment = zip_file_get_comment(zip_, index, &commentLength, ZIP_FL_ENC_RAW)) {
      info.comment.assign(comment, commentLength);
    }
    info.uncompressedSize = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // The index counts directories too, so it can differ from the position in this list. With
    // "Front/" at 0 and "Front/K.png" at 1, the single listed entry has fileIndex 1, the value
    // ReadEntry expects.
    info.fileIndex = static_cast<std::uint32_t>(index);
    entries.push_back(std::move(info));
  }
  return entries;
}

std::string ZipArchive::ReadEntry(std::uint32_t index) const {
  if (writing_) Fail("zip opened for writing!");
  const std::string number = std::to_string(index);
  if (static_cast<zip_int64_t>(index) >= zip_get_num_entries(zip_, 0)) Fail("file #" + number + " not in zip!");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, index, 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
    Fail("mz_zip_reader_file_stat() failed!");
  }
  const std::size_t nameLength = std::strlen(st.name);
  if (nameLength > 0 && st.name[nameLength - 1] == '/') Fail("zip entry #" + number + " is a directory, not a file!");
  const bool deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE;
  const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  // Checked before the buffer is allocated. A deflated member of 10 compressed bytes may claim up
  // to 10 * 1032 + 1024 = 11344 bytes; the extra 1024 leaves room for tiny members. Members stored
  // by another method meet only the fixed limit.
  if (st.size > kMaxEntrySize || (deflated && st.size > compressed * kMaxDeflateRatio + 1024)) {
    Fail("zip entry #" + number + " is too large!");
  }
  const std::string failure = "mz_zip_reader_extract_to_mem_no_alloc() failed!";
  zip_file_t* file = zip_fopen_index(zip_, index, 0);
  if (file == nullptr) Fail(failure);
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  std::size_t got = 0;
  bool ok = true;
  while (got < bytes.size()) {
    // One read may return less than was asked for, hence the loop. A result of 0 here means the
    // data ended before the stated size, which counts as damage just like an error.
    const zip_int64_t n = zip_fread(file, bytes.data() + got, bytes.size() - got);
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Reading on to the end makes libzip check the checksum, and shows data beyond the stated size.
  char extra;
  if (ok && zip_fread(file, &extra, 1) != 0) ok = false;
  zip_fclose(file);
  if (!ok) Fail(failure);
  return bytes;
}
