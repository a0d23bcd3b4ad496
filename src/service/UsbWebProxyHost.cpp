/*
 * Runs the printer router inside the Windows service. Start works out the landing page paths under
 * ProgramData and creates the router with a filter for one vendor, OnDeviceEvent passes device
 * arrivals and removals to the router's enumerator, and Stop destroys the router. All three hold
 * the same mutex, so a device event never meets a router that is half started or half destroyed.
 * Once the lock is released, a router is present only if its start succeeded.
 */
#include "UsbWebProxyHost.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "DeviceEventRecord.h"
#include "PrinterRouter.h"
#include "UsbDevice.h"
#include "WindowsUsbDeviceEnumerator.h"
#include "com/ComBase.h"
#include "common/PrinterUsbIds.h"
#include "common/text/StringRoutines.h"
#include "system/Dbt.h"
#include "trace/Trace.h"
#include "win32/KnownFolders.h"
#include "win32/ShellPath.h"
#include "win32/WinError.h"

namespace usb_web_proxy {

namespace {

// The path with the parts appended by the shell's path joining; throws when it grows too long.
std::u16string JoinPath(const std::u16string& base, std::initializer_list<const char16_t*> parts) {
  WCHAR path[MAX_PATH] = {};
  // At most 259 characters are copied into the 260 zeroed ones, which keeps the path terminated
  // for the appending below.
  if (base.size() >= MAX_PATH) throw std::runtime_error("the landing folder's path is too long");
  std::copy(base.begin(), base.end(), path);
  for (const char16_t* part : parts)
    if (!PathAppendW(path, part)) throw std::runtime_error("the landing folder's path is too long");
  return path;
}

std::string Narrow(const std::u16string& text) { return WideToAnsi(text.c_str(), text.size()); }

}  // namespace

std::filesystem::path GetLandingPageFolder() {
  PWSTR programData = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &programData);
  if (FAILED(hr) || !programData) {
    // The shell's buffer is the caller's to free even when the call fails, and freeing a null
    // pointer does nothing.
    CoTaskMemFree(programData);
    throw std::runtime_error("Failed to retrieve ProgramData folder path: HRESULT " +
                             std::to_string(static_cast<long>(hr)));
  }
  // Copied before the shell's buffer is freed. With the usual C:\ProgramData the result is
  // C:\ProgramData\Mirelda\Orvanta\USBLandingPage.
  const std::u16string folder(programData);
  CoTaskMemFree(programData);
  return std::filesystem::path(JoinPath(folder, {u"Mirelda", u"Orvanta", u"USBLandingPage"}));
}

UsbWebProxyHost::UsbWebProxyHost(SERVICE_STATUS_HANDLE status) : status(status) {}

// Stop returns at once when no router is left, so destruction after an explicit Stop is harmless.
UsbWebProxyHost::~UsbWebProxyHost() { Stop(); }

bool UsbWebProxyHost::Start() {
  std::lock_guard<std::mutex> hold(lock);
  // Finding the folder, joining the paths and starting the router can all throw; every exception
  // ends here as a trace and a false result, and none reaches the caller.
  try {
    const std::u16string landingPagePath =
        JoinPath(GetLandingPageFolder().u16string(), {u"html", u"landing_page.html"});
    const std::u16string landingFolder = GetLandingPageFolder().u16string();
    UsbIdFilter filter{UsbId{kMakerVendorId, 0}};
    router = CreateRouter(Narrow(landingPagePath), Narrow(landingFolder), std::move(filter));
    if (router->Start()) {
      TRACE_INFO("USB web proxy started, landing page on port %d", kLandingPort);
      return true;
    }
    TRACE_ERROR("USB web proxy: the printer router did not start (landing port %d)", kLandingPort);
  } catch (const std::exception& e) {
    TRACE_ERROR("USB web proxy start failed: %s", e.what());
  } catch (...) {
    TRACE_ERROR("USB web proxy start failed with an unknown exception");
  }
  // Reached by a refused start as well as by an exception. Dropping the router makes Stop and
  // OnDeviceEvent treat the host as not started.
  router.reset();
  return false;
}

void UsbWebProxyHost::Stop() {
  std::lock_guard<std::mutex> hold(lock);
  if (!router) return;
  TRACE_INFO("USB web proxy stopping");
  // The router is shut down by its destructor, which the reset runs before "stopped" is traced.
  // The mutex is held meanwhile and is not recursive, so nothing in that shutdown may wait for a
  // call into this host.
  std::unique_ptr<PrinterRouter> stopping = std::move(router);
  stopping.reset();
  TRACE_INFO("USB web proxy stopped");
}

DWORD UsbWebProxyHost::OnDeviceEvent(DWORD eventType, LPVOID eventData) {
  std::lock_guard<std::mutex> hold(lock);
  if (!router) {
    TRACE_WARNING("device event 0x%X without a printer router", eventType);
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  // Only the Windows enumerator has the two device event methods; for another kind, or for none,
  // the cast gives null.
  auto* windows = dynamic_cast<WindowsUsbDeviceEnumerator*>(router->Enumerator().get());
  if (!windows) {
    TRACE_WARNING("device event 0x%X: the router's enumerator takes no device events", eventType);
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  TRACE_VERBOSE("device event 0x%X", eventType);
  // The record's size is taken from the event data itself and limits what is read. An event that
  // is neither arrival nor removal is ignored but still answered with NO_ERROR.
  const DeviceInterfaceEvent event = ReadDeviceInterfaceEvent(eventType, static_cast<const std::uint8_t*>(eventData),
                                                              DeviceEventRecordSize(eventData));
  if (event.action == DeviceEventAction::Arrival) windows->OnUsbDeviceArrival(event.path);
  if (event.action == DeviceEventAction::Removal) windows->OnUsbDeviceRemoval(event.path);
  return NO_ERROR;
}

// The ports and the listen address are fixed constants, so calls differ only in paths and filter.
// The caller owns the router, which is not yet started.
std::unique_ptr<PrinterRouter> UsbWebProxyHost::CreateRouter(const std::string& landingPagePath,
                                                             const std::string& landingFolder, UsbIdFilter filter) {
  return std::make_unique<PrinterRouter>(kLandingPort, PrinterRouter::PortRange{kFirstProxyPort, kLastProxyPort},
                                         landingPagePath, landingFolder, status, std::move(filter), kListenAddress);
}

}  // namespace usb_web_proxy
