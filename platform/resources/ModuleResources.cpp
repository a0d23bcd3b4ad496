/*
 * Resolves a module name or handle to a file and returns its parsed resources from a cache shared
 * by the process. Both public functions end in Load, which sets `error` just when it returns null.
 */
#include "resources/ModuleResources.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <tuple>

#include "resources/ElfSection.h"
#include "win32/Module.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace resources {
namespace {

// A file is read again when it was replaced or changed: its inode, size or time differ.
using Key = std::tuple<std::string, std::uint64_t, std::int64_t, std::int64_t, std::int64_t>;

// Held through reading and parsing as well, so two threads asking for the same file do not load it
// twice.
std::mutex cacheLock;
std::map<Key, std::shared_ptr<const ModuleResources>>& Cache() {
  // Never deleted, so the cached modules outlive static destruction at exit. A changed file gets a
  // new key, and its older entry stays.
  static auto* cache = new std::map<Key, std::shared_ptr<const ModuleResources>>;
  return *cache;
}

std::shared_ptr<const ModuleResources> Load(const std::string& file, DWORD& error) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  Key key{file, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  std::lock_guard lock(cacheLock);
  if (auto it = Cache().find(key); it != Cache().end()) return it->second;

  auto module = std::make_shared<ModuleResources>();
  module->file = file;
  std::vector<std::uint8_t> section;
  DWORD rc = ReadElfSection(file, kSectionName, section);
  if (rc == ERROR_NOT_FOUND) {
    // The empty section parses to an empty list, which is cached like another result.
    section.clear();  // a module without resources
  } else if (rc != ERROR_SUCCESS) {
    error = rc == ERROR_FILE_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ERROR_BAD_FORMAT;
    return nullptr;
  }
  std::string why;
  if (!ParseResourceSection(section, module->entries, why)) {
    error = ERROR_BAD_FORMAT;
    return nullptr;
  }
  // Failures return before this point, so they are tried again on the next call.
  Cache().emplace(key, module);
  return module;
}

}  // namespace

// The first match wins. The pointer refers into `entries`, so the caller must keep the module's
// shared_ptr alive.
const ResourceEntry* ModuleResources::Find(std::uint32_t type, std::uint32_t id) const {
  for (const auto& e : entries)
    if (e.type == type && e.id == id) return &e;
  return nullptr;
}

const ResourceEntry* ModuleResources::Find(std::u16string_view typeName, std::uint32_t id) const {
  for (const auto& e : entries)
    if (e.id == id && !e.typeName.empty() && win32::EqualIgnoreCaseOrdinal(e.typeName, typeName)) return &e;
  return nullptr;
}

std::shared_ptr<const ModuleResources> ResourcesOfFile(std::u16string_view nameOrPath, DWORD& error) {
  if (nameOrPath.empty()) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return Load(win32::ModuleFilePath(nameOrPath), error);
}

std::shared_ptr<const ModuleResources> ResourcesOfModule(HMODULE module, DWORD& error) {
  if (!module) return Load("/proc/self/exe", error);
  WCHAR name[4096];
  DWORD n = GetModuleFileNameW(module, name, static_cast<DWORD>(std::size(name)));
  // A length equal to the buffer size means that the path was cut off, so it is not used.
  if (n == 0 || n >= std::size(name)) {
    error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return ResourcesOfFile(std::u16string_view(name, n), error);
}

}  // namespace resources
