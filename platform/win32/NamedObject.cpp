#include "win32/NamedObject.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "win32/Errno.h"
#include "win32/SharedKernel.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace win32::kernel {

namespace {

constexpr std::uint32_t kObjectMagic = 0x4f4c5137;  // "7QLO"
constexpr std::size_t kHeaderSize = 64;             // keeps the state block cache-line aligned

struct ObjectHeader {
  std::uint32_t magic;
  std::uint32_t type;
  std::uint32_t stateSize;
  std::uint32_t reserved;
};

// The process's open named objects, so that a second open of a name gives the same object.
struct Directory {
  std::mutex mutex;
  struct Entry {
    std::weak_ptr<KernelObject> object;
    ObjectType type;
  };
  std::map<std::u16string, Entry> entries;
};

Directory& TheDirectory() {
  static Directory* directory = new Directory;  // lives until exit: handles may close in late destructors
  return *directory;
}

std::u16string_view StripNamespace(std::u16string_view name) {
  for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
    if (name.size() >= prefix.size()) {
      bool same = true;
      for (std::size_t i = 0; i < prefix.size() && same; ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        char16_t p = prefix[i];
        if (p >= u'A' && p <= u'Z') p = static_cast<char16_t>(p - u'A' + u'a');
        same = c == p;
      }
      if (same) return name.substr(prefix.size());
    }
  }
  return name;
}

void* MapFile(int fd, std::size_t size) {
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return base == MAP_FAILED ? nullptr : base;
}

bool SameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes a fresh object file in place of a stale one. Called with the names lock held.
std::shared_ptr<NamedMapping> CreateFresh(const std::string& path, ObjectType type, std::size_t stateSize,
                                          const std::function<void(void*)>& initState, DWORD& error) {
  // A new file (not the stale one reused), so a mapping some process kept of the old one never
  // sees it initialised again.
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = Win32ErrorFromErrno(errno);
    return nullptr;
  }
  const std::size_t size = kHeaderSize + stateSize;
  void* base = nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      !(base = MapFile(fd, size))) {
    error = Win32ErrorFromErrno(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return nullptr;
  }
  auto* header = static_cast<ObjectHeader*>(base);
  initState(static_cast<char*>(base) + kHeaderSize);
  header->type = static_cast<std::uint32_t>(type);
  header->stateSize = static_cast<std::uint32_t>(stateSize);
  __atomic_store_n(&header->magic, kObjectMagic, __ATOMIC_RELEASE);
  ::flock(fd, LOCK_SH);  // from exclusive to shared: this process now holds it like any other
  return std::make_shared<NamedMapping>(fd, base, size, path);
}

// Opens the object file of a name. Called with the names lock held.
std::shared_ptr<NamedMapping> MapNamed(const std::string& path, ObjectType type, std::size_t stateSize, bool create,
                                       const std::function<void(void*)>& initState, bool& existed, DWORD& error) {
  existed = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      error = Win32ErrorFromErrno(errno);
      return nullptr;
    }
    if (!create) {
      error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    return CreateFresh(path, type, stateSize, initState, error);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds the object: the file is left over from holders that are gone.
    ::close(fd);
    if (!create) {
      ::unlink(path.c_str());
      error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    return CreateFresh(path, type, stateSize, initState, error);
  }
  // Held by another process. Only an opener inside the names lock ever holds it exclusively.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    error = Win32ErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  const std::size_t size = kHeaderSize + stateSize;
  struct stat st {};
  void* base = nullptr;
  if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < size || !(base = MapFile(fd, size))) {
    // Too short for this type: another kind of object, or a damaged file.
    ::close(fd);
    error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  const auto* header = static_cast<const ObjectHeader*>(base);
  if (__atomic_load_n(&header->magic, __ATOMIC_ACQUIRE) != kObjectMagic ||
      header->type != static_cast<std::uint32_t>(type) || header->stateSize != stateSize) {
    ::munmap(base, size);
    ::close(fd);
    error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  existed = true;
  return std::make_shared<NamedMapping>(fd, base, size, path);
}

}  // namespace

NamedMapping::NamedMapping(int fd, void* base, std::size_t size, std::string path)
    : m_fd(fd), m_base(base), m_size(size), m_path(std::move(path)) {}

NamedMapping::~NamedMapping() {
  LockNames();
  ::munmap(m_base, m_size);
  // The last holder removes the file; a later opener would treat it as gone anyway.
  if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && SameFile(m_fd, m_path)) ::unlink(m_path.c_str());
  ::close(m_fd);
  UnlockNames();
}

void* NamedMapping::State() const { return static_cast<char*>(m_base) + kHeaderSize; }

std::string NamedObjectFileName(std::u16string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = Utf16ToUtf8(StripNamespace(name));
  std::string escaped;
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      escaped.push_back(static_cast<char>(c));
    } else {
      escaped.push_back('%');
      escaped.push_back(kHex[c >> 4]);
      escaped.push_back(kHex[c & 15]);
    }
  }
  constexpr std::size_t kLongest = 200;  // file names stop at 255 bytes
  if (escaped.size() > kLongest) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : utf8) hash = (hash ^ c) * 1099511628211ull;
    std::string tail = "~";
    for (int shift = 60; shift >= 0; shift -= 4) tail.push_back(kHex[(hash >> shift) & 15]);
    escaped = escaped.substr(0, 160) + tail;
  }
  return escaped + ".obj";
}

std::shared_ptr<KernelObject> OpenNamedObject(std::u16string_view name, ObjectType type, std::size_t stateSize,
                                              bool create, const std::function<void(void*)>& initState,
                                              const MakeNamedObject& makeObject, bool& existed) {
  existed = false;
  const std::u16string key(StripNamespace(name));
  Directory& directory = TheDirectory();
  std::lock_guard<std::mutex> lock(directory.mutex);
  auto found = directory.entries.find(key);
  if (found != directory.entries.end()) {
    if (std::shared_ptr<KernelObject> object = found->second.object.lock()) {
      if (found->second.type != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      existed = true;
      return object;
    }
    directory.entries.erase(found);
  }
  const std::string& folder = ObjectsFolder();
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  const std::string path = folder + "/" + NamedObjectFileName(name);
  DWORD error = ERROR_SUCCESS;
  LockNames();
  std::shared_ptr<NamedMapping> mapping = MapNamed(path, type, stateSize, create, initState, existed, error);
  UnlockNames();
  if (!mapping) {
    SetLastError(error);
    return nullptr;
  }
  std::shared_ptr<KernelObject> object = makeObject(std::move(mapping));
  // Forget the names whose objects are gone, so the directory does not grow without end.
  for (auto it = directory.entries.begin(); it != directory.entries.end();)
    it = it->second.object.expired() ? directory.entries.erase(it) : std::next(it);
  directory.entries[key] = Directory::Entry{object, type};
  return object;
}

}  // namespace win32::kernel
