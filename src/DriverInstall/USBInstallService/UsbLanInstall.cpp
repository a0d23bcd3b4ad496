/*
 * Sets up a TCP/IP port and a print queue for a printer reached over its USB-LAN function, all
 * through one WMI session. InstallUsbPrinter connects, ends early for a serial number that is
 * installed already, refreshes the driver package, then makes the port, its values and the queue
 * in that order, because the values and the queue both refer to the port by its chosen name.
 * GetUsbLanAddressForDevice fills in the address when the caller passes none. Each return after
 * the null check releases the session first; the object itself remains the caller's to delete.
 */
#include "UsbLanInstall.h"

#include <map>
#include <memory>
#include <new>

#include "DriverRefresh.h"
#include "PostInstallSettings.h"
#include "PrintQueueCreation.h"
#include "TcpIpPortValues.h"
#include "WmiOperations.h"
#include "common/NetworkAdapterHelper.h"
#include "common/system/HrError.h"
#include "trace/Trace.h"

namespace {

constexpr char16_t kUsbLanQueueBaseName[] = u"Orvanta";
constexpr char16_t kUsbLanDriverName[] = u"Orvanta";
constexpr char16_t kUsbLanPortBaseName[] = u"VLQ07 USB Port";
constexpr char16_t kNoUsbLanAddress[] = u"0.0.0.0";
constexpr char16_t kUsbLanSoapPort[] = u"9100";

}  // namespace

bool GetUsbLanAddressForDevice(std::u16string serialNumber, std::u16string& address) {
  address.clear();
  try {
    // The helper, the map and the string copies can all run out of memory, so they sit inside the
    // try; an exception of another type goes on to the caller.
    auto helper = std::make_unique<NetworkAdapterHelper>();
    std::map<std::u16string, std::u16string> addresses;
    if (!helper->GetUSBIPAddress(addresses)) {
      TRACE_INFO("GetUsbLanAddressForDevice: the USB-LAN driver reports no address");
      return false;
    }
    for (const auto& [serial, ip] : addresses) {
      if (serial == serialNumber) {
        address = ip;
        TRACE_INFO(u"GetUsbLanAddressForDevice: %s is at %s", serialNumber.c_str(), address.c_str());
        return true;
      }
    }
  } catch (const std::bad_alloc&) {
    TRACE_ERROR("GetUsbLanAddressForDevice: out of memory");
    address.clear();
    return false;
  }
  TRACE_INFO(u"GetUsbLanAddressForDevice: no address for %s", serialNumber.c_str());
  return false;
}

bool InstallUsbPrinter(CWmiSession* session, std::u16string infPath, std::u16string serialNumber,
                       std::u16string address, bool, bool, bool) {
  if (!session) {
    TRACE_ERROR("InstallUsbPrinter: no session");
    return false;
  }
  std::u16string queueName = kUsbLanQueueBaseName;
  const std::u16string driverName = kUsbLanDriverName;
  std::u16string portName = kUsbLanPortBaseName;
  TRACE_INFO(u"InstallUsbPrinter: serial %s, address %s, INF %s", serialNumber.c_str(), address.c_str(),
             infPath.c_str());
  // Ends the flow for a failed step: it traces, releases the session and yields false, so a step
  // can simply return its result.
  auto fail = [session](const char* step, HRESULT hr) {
    TRACE_ERROR("InstallUsbPrinter: %s failed (0x%08X)", step, static_cast<unsigned>(hr));
    session->Release();
    return false;
  };
  if (!session->IsUsable()) {
    TRACE_ERROR("InstallUsbPrinter: COM cannot be used on this thread; nothing installed");
    session->Release();
    return true;
  }
  HRESULT hr = session->Connect();
  if (FAILED(hr)) return fail("the WMI connection", hr);
  IWbemServices* services = session->services;

  // Without a serial number there is nothing to recognise an earlier install by, so the check is
  // skipped.
  if (!serialNumber.empty() && IsUsbLanPrinterInstalled(services, serialNumber)) {
    TRACE_INFO(u"InstallUsbPrinter: %s has its port and queue already", serialNumber.c_str());
    session->Release();
    return true;
  }
  // The refresh's outcome does not change the install's; an error it raises (a system folder
  // that cannot be named) is contained here, so the session is still released.
  try {
    RefreshDriverPackage(session, services, driverName, infPath);
  } catch (...) {
    TRACE_ERROR("InstallUsbPrinter: the driver refresh failed (0x%08X)",
                static_cast<unsigned>(HresultFromCaughtException()));
  }
  // The refresh stands before this check, so it also runs for a call that then installs nothing.
  if (infPath.empty() && serialNumber.empty()) {
    TRACE_INFO("InstallUsbPrinter: no serial number and no INF: nothing to install");
    session->Release();
    return true;
  }
  // Both names go in as the base name and come out free to use: a second printer gets "VLQ07 USB
  // Port (Copy 1)" and "Orvanta (Copy 1)". The two are numbered separately, so their copy numbers
  // can differ.
  hr = MakeUniquePortName(services, portName);
  if (FAILED(hr)) return fail("the port name", hr);
  hr = MakeUniquePrinterName(services, queueName);
  if (FAILED(hr)) return fail("the queue name", hr);
  hr = CreateTcpIpPrinterPort(services, portName, serialNumber);
  if (FAILED(hr)) return fail("the port's creation", hr);

  if (!serialNumber.empty()) {
    // The connection is kept in the session so that its Release covers it too. A failure from here
    // to the end of the block is only traced; the queue is still made and the result can still be
    // true.
    hr = ConnectWmiNamespace(u"root\\default", session->locator, &session->registryServices);
    if (SUCCEEDED(hr)) {
      if (address == kNoUsbLanAddress || address.empty()) GetUsbLanAddressForDevice(serialNumber, address);
      hr = SetStandardTcpIpPortValues(session->registryServices, portName, serialNumber, address, kUsbLanSoapPort);
      if (FAILED(hr))
        TRACE_ERROR(u"InstallUsbPrinter: the values of %s not written (0x%08X)", portName.c_str(),
                    static_cast<unsigned>(hr));
    } else {
      TRACE_ERROR("InstallUsbPrinter: root\\default not connected (0x%08X); the port has no values",
                  static_cast<unsigned>(hr));
    }
  }
  // InstallPrintQueue reports success as 0 and gives no HRESULT, so E_FAIL here only fills the
  // trace.
  if (InstallPrintQueue(services, driverName, queueName, portName) != 0)
    return fail("the print queue's creation", E_FAIL);
  TRACE_INFO(u"InstallUsbPrinter: %s on %s", queueName.c_str(), portName.c_str());
  ApplyPostInstallSettings(queueName);
  session->Release();
  return true;
}
