// Devices: the control devices that CreateFileW opens under the name "\\.\<device>", and
// DeviceIoControl. A layer that provides a device registers an opener for its name; a name
// without one fails with ERROR_FILE_NOT_FOUND, as a device whose driver is not loaded does.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "win32/IoObject.h"
#include "win32/WinTypes.h"

namespace win32 {

class DeviceObject : public IoObject {
 public:
  // As DeviceIoControl: TRUE with *returned set, or FALSE with the last error set.
  virtual BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) = 0;

  BOOL Read(void*, DWORD, DWORD*, OVERLAPPED*) override;
  BOOL Write(const void*, DWORD, DWORD*, OVERLAPPED*) override;
  BOOL Flush() override { return TRUE; }
  DWORD FileType() const override { return FILE_TYPE_UNKNOWN; }
};

// Opens the device for the access asked, or returns null with the last error set.
using DeviceOpener = std::function<std::shared_ptr<DeviceObject>(DWORD desiredAccess)>;

// Registers the opener of "\\.\<name>" (name compared without regard to case). Safe from static
// initialisers; returns true.
bool RegisterDevice(const std::u16string& name, DeviceOpener opener);

// What CreateFileW does with a "\\.\" name: the handle, or INVALID_HANDLE_VALUE with the last error.
HANDLE OpenDevice(std::u16string_view name, DWORD desiredAccess);

// Device interface paths ("\\?\USB#VID_2B4C&PID_0310#SN1#{...}", anything after "\\?\" that is
// not a drive path): the layer that knows the machine's devices registers the one opener, which
// answers the device object or null with the last error set. Without one such a path fails with
// ERROR_FILE_NOT_FOUND.
using InterfacePathOpener = std::function<std::shared_ptr<DeviceObject>(std::u16string_view path, DWORD desiredAccess)>;
bool RegisterInterfacePathOpener(InterfacePathOpener opener);
// Whether CreateFileW takes the name for a device interface path, and what it does with one.
bool IsInterfacePath(std::u16string_view name);
HANDLE OpenInterfacePath(std::u16string_view path, DWORD desiredAccess);

}  // namespace win32

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
