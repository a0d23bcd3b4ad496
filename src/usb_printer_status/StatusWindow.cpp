// The status program's hidden window: made with its five device-notification registrations, then
// the first refresh and the refresh worker; its procedure hands device changes (and the event
// sink's message 0xFFFF) to OnDeviceChange.
#include <atomic>
#include <cstddef>
#include <thread>

#include "USBPrinterStatus.h"
#include "common/PrinterUsbIds.h"
#include "common/text/TextFormat.h"
#include "trace/Trace.h"
#include "win32/WideString.h"

namespace {

std::atomic<HWND> g_window{nullptr};

// The interface classes registered for, in this order: USB devices, disks, HID devices, network
// adapters, USB printing. Each registration asks for the events of every interface class, so the
// window gets each event once per registration; the handling is the same each time.
constexpr GUID kNotificationClasses[] = {
    {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}},
    {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}},
    {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}},
    {0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}},
    {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}},
};
constexpr const GUID& kUsbPrintInterfaceClass = kNotificationClasses[4];

}  // namespace

HWND StatusWindow() { return g_window.load(); }

bool IsUsbPrintInterface(const std::u16string& name) {
  return UpperText(name).find(u"{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}") != std::u16string::npos;
}

bool IsUsbLanDeviceName(const std::u16string& name) {
  for (const char16_t* id : kUsbLanIdsW)
    if (name.find(id) != std::u16string::npos) return true;
  return false;
}

bool InitInstance(HINSTANCE instance) {
  WCHAR title[100] = {}, windowClass[100] = {};
  LoadStringW(instance, 103, title, 100);
  LoadStringW(instance, 109, windowClass, 100);
  HWND window = CreateWindowExW(0, windowClass, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr,
                                nullptr, instance, nullptr);
  if (!window) {
    TRACE_ERROR("InitInstance: CreateWindowExW failed (error %u)", GetLastError());
    return false;
  }
  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);
  g_window.store(window);

  for (const GUID& interfaceClass : kNotificationClasses) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    if (!RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) {
      // The program runs in session 0, where nobody could close a message box: the text goes to
      // the trace and the program ends, so that the web proxy service starts it again.
      const DWORD error = GetLastError();
      TRACE_ERROR(u"Can't register device notification: %s", FormatSystemMessage(error).c_str());
      return false;
    }
  }

  USBPrinterStatus& status = *TheStatus();
  {
    std::lock_guard hold(status.m_printerMapLock);
    CollectPrinterAddresses(status.m_printerMap);
  }
  UpdateUsbLanIpAddresses(status);
  UpdateAllPrinterStates(status);
  std::thread(StatusWorkerThread, std::ref(status)).detach();
  return true;
}

LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_DEVICECHANGE: OnDeviceChange(wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam)); return 0;
    case kWmiChangeMessage:
      // A network adapter, its configuration or a device changed: the device-change handling
      // looks (it acts on device-interface events only), and the refresh worker publishes an
      // address that changed without a device event.
      TRACE_INFO("WndProc: WMI change (0x%X)", kWmiChangeMessage);
      OnDeviceChange(kWmiChangeMessage, nullptr);
      WakeRefreshWorker();
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void OnDeviceChange(WPARAM event, const DEV_BROADCAST_HDR* header) {
  if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || !header ||
      header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
    return;
  constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (header->dbch_size < kNameOffset) return;  // no room for the class and the name
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  // The name fills the record after its fixed part, up to its NUL within the record's size.
  const std::size_t room = (header->dbch_size - kNameOffset) / sizeof(WCHAR);
  std::u16string full(record->dbcc_name, ::wcsnlen(record->dbcc_name, room));
  if (full.size() < 4) {
    TRACE_WARNING(u"OnDeviceChange: interface name too short: %s", full.c_str());
    return;
  }
  const std::u16string name = full.substr(4);
  const bool usbPrint = record->dbcc_classguid == kUsbPrintInterfaceClass || IsUsbPrintInterface(full);
  if (usbPrint) {
    ScanPrinterDevices(name, event);
    return;
  }
  if (IsUsbLanDeviceName(name) || name.find(u"PRINTENUM") != std::u16string::npos) {
    ScanPrinterDevices(name, event);
    TRACE_INFO(u"OnDeviceChange: wakes the refresh worker for %s", name.c_str());
    WakeRefreshWorker();
  }
}
