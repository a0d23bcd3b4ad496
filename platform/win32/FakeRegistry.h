// Test double of the registry for other layers' and the product's tests: keys whose deletion is
// refused (ERROR_ACCESS_DENIED), as keys whose security forbids it are. Process-wide, for the
// test's own process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "win32/RegistryRoute.h"
#include "win32/WideString.h"

namespace win32 {

// Refuses the deletion of the key (a path below HKEY_LOCAL_MACHINE, letters compared without
// case) from now on; RestoreKeyDeletion allows every deletion again.
inline void DenyKeyDeletion(const std::u16string& machinePath) {
  static std::mutex lock;
  static std::vector<std::u16string> denied;
  std::u16string folded = u"hkey_local_machine\\" + machinePath;
  for (WCHAR& c : folded) c = FoldCase(c);
  std::lock_guard guard(lock);
  denied.push_back(folded);
  registry::SetDeletionGuard([list = denied](const std::u16string& path) {
    for (const std::u16string& d : list)
      if (d == path) return false;
    return true;
  });
}

inline void RestoreKeyDeletion() { registry::SetDeletionGuard(nullptr); }

}  // namespace win32
