// The service's one owner of the USB web proxy: it finds the landing page's files, fixes the port
// plan and the USB id filter, makes and starts the printer router (the landing server, one
// reverse proxy per USB printer and the USB printer discovery), destroys it on stop, and hands
// the service's device events to the router's USB device enumerator.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "UsbDevice.h"
#include "system/winsvc.h"
#include "win32/WinTypes.h"

namespace usb_web_proxy {

class PrinterRouter;

inline constexpr int kLandingPort = 8630;
inline constexpr int kFirstProxyPort = 8631;
inline constexpr int kLastProxyPort = 8730;
inline constexpr char kListenAddress[] = "127.0.0.1";

// %ProgramData%\Mirelda\Orvanta\USBLandingPage. Throws std::runtime_error "Failed to retrieve
// ProgramData folder path: HRESULT " and the HRESULT as a signed decimal number when the
// ProgramData folder cannot be obtained.
std::filesystem::path GetLandingPageFolder();

class UsbWebProxyHost {
 public:
  // `status`: the service's status handle, the recipient of the device notifications.
  explicit UsbWebProxyHost(SERVICE_STATUS_HANDLE status);
  // Stops the host first.
  ~UsbWebProxyHost();
  UsbWebProxyHost(const UsbWebProxyHost&) = delete;
  UsbWebProxyHost& operator=(const UsbWebProxyHost&) = delete;

  // Makes the router and starts it; true when it runs. Every failure (no ProgramData folder, the
  // landing port taken, the enumerator refusing to start, any exception) is traced and leaves
  // the host without a router.
  bool Start();
  // Destroys the router, if there is one. Harmless twice, and without a Start.
  void Stop();
  // The service's SERVICE_CONTROL_DEVICEEVENT: ERROR_CALL_NOT_IMPLEMENTED (120) without a router
  // or when the router's enumerator is not the Windows one; otherwise an arrival or a
  // removal-complete of a device interface goes to the enumerator, and the result is NO_ERROR.
  DWORD OnDeviceEvent(DWORD eventType, LPVOID eventData);

 private:
  // Makes the router over the landing files, the status handle and the filter (moved in).
  std::unique_ptr<PrinterRouter> CreateRouter(const std::string& landingPagePath, const std::string& landingFolder,
                                              UsbIdFilter filter);

  SERVICE_STATUS_HANDLE status;
  // Serialises Start with Stop and OnDeviceEvent: a stop that comes while Start runs waits for it.
  std::mutex lock;
  std::unique_ptr<PrinterRouter> router;
};

}  // namespace usb_web_proxy
