// The resources of a module file, read once from its resource section and kept for the rest of
// the process (a changed file is read again), so that handles to resources stay valid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "resources/ResourceFormat.h"
#include "win32/WinTypes.h"

namespace resources {

struct ModuleResources {
  std::string file;  // the Linux file the resources were read from
  std::vector<ResourceEntry> entries;

  const ResourceEntry* Find(std::uint32_t type, std::uint32_t id) const;
  // A resource of a named type; the name compares without regard to case, as on Windows.
  const ResourceEntry* Find(std::u16string_view typeName, std::uint32_t id) const;
};

// The resources of a module given by Windows module name or path, or Linux path (found by the
// module naming rule of win32/Module.h). Null with `error` ERROR_FILE_NOT_FOUND (no such
// file) or ERROR_BAD_FORMAT (not a module, or a malformed resource section). A module without
// resources has an empty list.
std::shared_ptr<const ModuleResources> ResourcesOfFile(std::u16string_view nameOrPath, DWORD& error);

// The resources of a loaded module (LoadLibrary, LoadLibraryEx as data file, or null for the
// program).
std::shared_ptr<const ModuleResources> ResourcesOfModule(HMODULE module, DWORD& error);

}  // namespace resources
