// Named kernel objects, shared by every process of the machine root.
//
// "Global\" and "Local\" name one namespace here: the machine root holds one session, so the
// prefixes are dropped and "Global\X", "Local\X" and "X" are the same object. Names are
// case-sensitive. A named object's state lives in a file of the machine root's "objects" folder
// (named from the escaped name), mapped by every process that holds a handle to it; each such
// process keeps a shared flock on that file. The object exists while some process holds one:
// an opener whose exclusive, non-blocking flock succeeds knows no holder is left (a holder killed
// by a signal loses its flock with its life) and treats the file as gone.
//
// Used by the object implementations of this folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "win32/Handle.h"

namespace win32::kernel {

enum class ObjectType : std::uint32_t { Event = 1, Mutex = 2, Semaphore = 3 };

// One process's mapping of a named object's state. Dropping the last reference closes the
// process's hold on the object (and removes its file when no other process holds it).
class NamedMapping {
 public:
  NamedMapping(int fd, void* base, std::size_t size, std::string path);
  ~NamedMapping();
  NamedMapping(const NamedMapping&) = delete;
  NamedMapping& operator=(const NamedMapping&) = delete;

  // The object's state block (zero-filled, then initialised by its creator).
  void* State() const;

 private:
  int m_fd;
  void* m_base;
  std::size_t m_size;
  std::string m_path;
};

using MakeNamedObject = std::function<std::shared_ptr<KernelObject>(std::shared_ptr<NamedMapping>)>;

// Opens the named object, or with `create` makes it when it does not exist (`initState` fills a
// new state block of `stateSize` bytes). A name this process already has open gives the same
// object. `existed` tells whether it existed before. On failure returns nullptr with the last
// error set: ERROR_FILE_NOT_FOUND (open of a missing name), ERROR_INVALID_HANDLE (the name belongs
// to an object of another type), or an error of the file system.
std::shared_ptr<KernelObject> OpenNamedObject(std::u16string_view name, ObjectType type, std::size_t stateSize,
                                              bool create, const std::function<void(void*)>& initState,
                                              const MakeNamedObject& makeObject, bool& existed);

// The file name a named object's state is kept under (exposed for tests).
std::string NamedObjectFileName(std::u16string_view name);

}  // namespace win32::kernel
