/*
 * Keeps a process-wide registry of device openers and turns device names into handles. Opening
 * looks up the opener under the registry's mutex, calls it outside the lock, and wraps the object
 * it returns in a handle. DeviceIoControl later gets that object back from the handle and passes
 * the request to its Control.
 */
#include "win32/Devices.h"

#include <map>
#include <mutex>

#include "win32/WideString.h"
#include "win32/WinError.h"

namespace win32 {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::u16string, DeviceOpener> openers;  // keys folded to small letters
  InterfacePathOpener interfaces;
};

// Built on first use, so static initialisers can register in any order; not deleted, so it
// outlives the destruction of statics.
Registry& Devices() {
  static Registry* registry = new Registry();
  return *registry;
}

std::u16string Folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = FoldCase(c);
  return out;
}

}  // namespace

BOOL DeviceObject::Read(void*, DWORD, DWORD*, OVERLAPPED*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL DeviceObject::Write(const void*, DWORD, DWORD*, OVERLAPPED*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

bool RegisterDevice(const std::u16string& name, DeviceOpener opener) {
  Registry& r = Devices();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A second registration under the same folded name replaces the first.
  r.openers[Folded(name)] = std::move(opener);
  return true;
}

HANDLE OpenDevice(std::u16string_view name, DWORD desiredAccess) {
  // Copied out so that the opener runs without the mutex and may itself use the registry.
  DeviceOpener opener;
  {
    Registry& r = Devices();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.openers.find(Folded(name));
    if (it != r.openers.end()) opener = it->second;
  }
  if (!opener) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<DeviceObject> device = opener(desiredAccess);
  if (!device) return INVALID_HANDLE_VALUE;
  HANDLE handle = InsertHandle(device);
  // A failed open is INVALID_HANDLE_VALUE, as for CreateFileW, not null.
  return handle ? handle : INVALID_HANDLE_VALUE;
}

bool RegisterInterfacePathOpener(InterfacePathOpener opener) {
  Registry& r = Devices();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.interfaces = std::move(opener);
  return true;
}

bool IsInterfacePath(std::u16string_view name) {
  if (name.substr(0, 4) != u"\\\\?\\") return false;
  const std::u16string_view rest = name.substr(4);
  // \\?\C:\data leaves C:\data, whose second character is a colon, so it counts as a drive path;
  // \\?\USB#... does not.
  const bool drive = rest.size() >= 2 && rest[1] == u':';
  return !rest.empty() && !drive;
}

HANDLE OpenInterfacePath(std::u16string_view path, DWORD desiredAccess) {
  InterfacePathOpener opener;
  {
    Registry& r = Devices();
    std::lock_guard<std::mutex> lock(r.mutex);
    opener = r.interfaces;
  }
  if (!opener) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<DeviceObject> device = opener(path, desiredAccess);
  if (!device) return INVALID_HANDLE_VALUE;
  HANDLE handle = InsertHandle(device);
  return handle ? handle : INVALID_HANDLE_VALUE;
}

}  // namespace win32

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED) {
  auto device = win32::ReferenceHandleAs<win32::DeviceObject>(hDevice);
  if (!device) return FALSE;
  // Stays 0 unless Control sets it, and is handed back on failure too.
  DWORD returned = 0;
  const BOOL ok = device->Control(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned);
  if (lpBytesReturned) *lpBytesReturned = returned;
  return ok;
}
