// The registry's change notification: one-shot watches on a key (or its subtree), fired by the
// next matching change that any process of the machine makes. One thread per process follows the
// store's change journal; it wakes when the store's files are written (inotify) and looks again
// at short intervals in any case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "win32/RegistryStore.h"

namespace win32::registry {

// Arms a watch owned by a key handle: `signal` runs once (on the watch thread) at the first
// change after this call to the key at `path` (or below it, with subtree) whose kind is in
// `filter`. Returns a Win32 error code.
DWORD ArmWatch(const std::shared_ptr<Store>& store, std::uintptr_t owner, std::u16string path, bool subtree,
               DWORD filter, std::function<void()> signal);

// Ends the watches of a key handle that is being closed; each of them is signalled, as on
// Windows, where closing the key sets the event.
void EndWatches(std::uintptr_t owner);

}  // namespace win32::registry
