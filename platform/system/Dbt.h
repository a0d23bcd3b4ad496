// Device notifications: a process registers a recipient (a service's status handle, or a window
// the window layer knows: ui's plain windows) for the arrival and removal of device
// interfaces of one class, or of every class. One thread per process with registrations follows
// the device tree's journal (MachineState.h), so plugging and unplugging in any process of the
// machine root reaches it; each event goes to every matching registration once, in registration
// order, with a DEV_BROADCAST_DEVICEINTERFACE_W record (size, type 5, class, path) that stays
// valid while the recipient handles it. A service gets SERVICE_CONTROL_DEVICEEVENT on its
// dispatcher thread, the event as the event type and the record as the event data; a window gets
// WM_DEVICECHANGE (wParam the event, lParam the record) on its own thread, inside its GetMessageW,
// and a window whose thread is out of its loop misses the event instead of holding up the others.
#pragma once

#include <functional>
#include <memory>

#include "com/Unknwn.h"
#include "win32/WinTypes.h"

using HDEVNOTIFY = void*;

constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;

constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x00000001;
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

typedef struct _DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
} DEV_BROADCAST_HDR, *PDEV_BROADCAST_HDR;

typedef struct _DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_W, *PDEV_BROADCAST_DEVICEINTERFACE_W;

static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32, "the filter record has Windows' size");

// The filter must be a DEV_BROADCAST_DEVICEINTERFACE_W of 32 bytes; another size or type, other
// flags or an unknown recipient give null with ERROR_INVALID_PARAMETER.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);

namespace sys {

// Who gets the events of a registration.
class DeviceEventRecipient {
 public:
  virtual ~DeviceEventRecipient() = default;
  // Called on the delivery thread; `record` is valid until it returns.
  virtual void DeliverDeviceEvent(DWORD event, const DEV_BROADCAST_HDR* record) = 0;
};

// How a window handle becomes a recipient (set by the window layer; without it the window form is
// refused as an unknown recipient). The resolver answers null for a handle that is no window.
using WindowRecipientResolver = std::function<std::shared_ptr<DeviceEventRecipient>(HANDLE window)>;
void SetWindowRecipientResolver(WindowRecipientResolver resolver);

}  // namespace sys
