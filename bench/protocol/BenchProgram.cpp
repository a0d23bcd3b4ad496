/*
 * Strips the program's own number options from the argument list in place, and makes a temporary
 * folder that serves as machine root until its object is destroyed.
 */
#include "BenchProgram.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace benchprogram {

void TakeOptions(int& argc, char** argv, std::initializer_list<NumberOption> options) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const NumberOption* match = nullptr;
    for (const NumberOption& option : options)
      if (std::strncmp(argv[i], option.prefix, std::strlen(option.prefix)) == 0) match = &option;
    // Text that is no number reads as 0 and is raised like any low value: with least 1, both
    // --name=0 and --name=x give 1.
    if (match)
      *match->value = std::max(match->least, std::atol(argv[i] + std::strlen(match->prefix)));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
}

ScratchRoot::ScratchRoot(const std::string& name) {
  std::string pattern = "/tmp/vlq07-" + name + "-XXXXXX";
  // mkdtemp needs a writable, null-terminated buffer, since it fills in the X's in place.
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!::mkdtemp(folder.data())) return;
  path_ = folder.data();
  ::setenv("VLQ07_ROOT", path_.c_str(), 1);
}

ScratchRoot::~ScratchRoot() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace benchprogram
