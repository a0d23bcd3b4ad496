// A machine root of the fuzz process's own (registry, spooler store, configuration files), in a
// temporary folder that is removed when the process ends, so that a target never reads or writes
// the state of the user's machine root.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Sets VLQ07_ROOT once, before the first call of the code under test; gives the folder.
inline const std::string& UseOwnMachineRoot(const char* target) {
  static const std::string root = [target] {
    std::string folder = (std::filesystem::temp_directory_path() /
                          ("vlq07-fuzz-" + std::string(target) + "-" + std::to_string(::getpid())))
                             .string();
    std::filesystem::create_directories(folder);
    ::setenv("VLQ07_ROOT", folder.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::getenv("VLQ07_ROOT"), ignored);
    });
    return folder;
  }();
  return root;
}

}  // namespace fuzz
