// A key of the registry whose values another store keeps: the spooler keeps each queue's driver
// data ("...\Print\Printers\<queue>\PrinterDriverData" under HKEY_LOCAL_MACHINE) with the queue,
// so that a value written through the registry reads back through the spooler's printer-data
// calls and the other way round, and follows the queue's renames and deletion. The layer that
// owns such values installs a route; the registry calls then open the key and read, write,
// delete and list its values through the route. The route's keys have no subkeys here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/RegistryStore.h"
#include "win32/WinTypes.h"

namespace win32::registry {

class KeyRoute {
 public:
  virtual ~KeyRoute() = default;
  // Whether the key at `machinePath` (the names below HKEY_LOCAL_MACHINE) is one of the route's;
  // `owner` receives what names it to the calls below.
  virtual bool Claims(const std::vector<std::u16string>& machinePath, std::u16string& owner) = 0;
  virtual DWORD QueryValue(const std::u16string& owner, std::u16string_view name, Value& value) = 0;
  virtual DWORD SetValue(const std::u16string& owner, std::u16string_view name, DWORD type, const BYTE* data,
                         std::size_t size) = 0;
  virtual DWORD DeleteValue(const std::u16string& owner, std::u16string_view name) = 0;
  // The values in a stable order; past the end ERROR_NO_MORE_ITEMS.
  virtual DWORD EnumValue(const std::u16string& owner, DWORD index, Value& value) = 0;
};

// Installs the route (one per process; nullptr removes it).
void SetKeyRoute(std::shared_ptr<KeyRoute> route);

// Decides whether a key may be deleted, by its folded full path ("hkey_local_machine\\system\\...");
// a key it refuses answers ERROR_ACCESS_DENIED to every delete call, as one whose security
// forbids it would. One per process; an empty guard allows everything.
using DeletionGuard = std::function<bool(const std::u16string& foldedPath)>;
void SetDeletionGuard(DeletionGuard guard);

}  // namespace win32::registry
