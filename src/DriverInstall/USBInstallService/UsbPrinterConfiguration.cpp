/*
 * Chooses the install for an arrived printer from its interface path: class 1 is installed by
 * serial number and network address, class 0 by a device instance id rebuilt from the path. Both
 * branches create a session, lend it to the install call and delete it afterwards. Results go to
 * the trace alone, so a caller cannot tell success from failure.
 */
#include "UsbPrinterConfiguration.h"

#include <map>
#include <memory>

#include "RegistryCleanup.h"
#include "UsbLanInstall.h"
#include "UsbPrintInstall.h"
#include "WmiSession.h"
#include "common/NetworkAdapterHelper.h"
#include "common/PrinterUsbIds.h"
#include "trace/Trace.h"

namespace {

void ConfigureUsbLanPrinter(const std::u16string& serial) {
  // Stays in place when the lookup fails or does not list the serial; the install goes ahead with
  // it all the same.
  std::u16string address = u"0.0.0.0";
  {
    // The inner block destroys the helper before the install begins.
    NetworkAdapterHelper helper;
    std::map<std::u16string, std::u16string> addresses;
    if (helper.GetUSBIPAddress(addresses)) {
      const auto found = addresses.find(serial);  // the serial number exactly
      if (found != addresses.end()) address = found->second;
    }
    TRACE_INFO(u"ConfigureUsbPrinter: USB-LAN address of %s: %s", serial.c_str(), address.c_str());
  }
  auto* session = new CWmiSession;
  TRACE_INFO(u"ConfigureUsbPrinter: installing the USB-LAN printer %s at %s", serial.c_str(), address.c_str());
  const bool installed = InstallUsbPrinter(session, u"", serial, address, true, false, false);
  TRACE_INFO(u"ConfigureUsbPrinter: USB-LAN printer %s %s", serial.c_str(), installed ? u"SUCCESS" : u"FAILURE");
  delete session;
}

void ConfigurePrintingClassPrinter(const std::u16string& path, const std::u16string& serial) {
  const auto vidPid = GetDeviceIdSegment(path);
  if (!vidPid) {
    TRACE_ERROR(u"ConfigureUsbPrinter: %s has no VID/PID part", path.c_str());
    return;
  }
  // VID_2B4C&PID_0310 and serial CONF1 give USB\VID_2B4C&PID_0310\CONF1, the form both calls below
  // expect.
  const std::u16string instance = u"USB\\" + *vidPid + u"\\" + serial;
  auto* session = new CWmiSession;
  TRACE_INFO(u"ConfigureUsbPrinter: installing the printing-class printer %s", instance.c_str());
  if (InstallUsbPrintDevice(session, instance, 0)) {
    std::u16string port;
    // The install reports only true or false, so the port name has to be looked up separately.
    if (FAILED(FindUsbPortForDevice(instance, port)) || port.empty()) {
      TRACE_ERROR(u"ConfigureUsbPrinter: no USB port of %s", instance.c_str());
    } else {
      // The web proxy service serves this printer's dashboard.
      SetDwordOnMatchingSubkeys(
          kUsbMonitorPortsKey, u"DisableProxy", 0,
          [&](HKEY, const std::u16string&, const std::u16string& subkey) { return subkey == port; });
      TRACE_INFO(u"ConfigureUsbPrinter: %s on %s SUCCESS", instance.c_str(), port.c_str());
    }
  } else {
    TRACE_ERROR(u"ConfigureUsbPrinter: %s FAILURE", instance.c_str());
  }
  // The install ends with the session's Release but does not free the object, so it is deleted
  // here on success and failure alike.
  delete session;
}

}  // namespace

void ConfigureUsbPrinter(std::u16string path) {
  const auto serial = GetSerialSegment(path);
  if (!serial) {
    TRACE_ERROR(u"ConfigureUsbPrinter: no serial number in %s", path.c_str());
    return;
  }
  const int deviceClass = ClassifyDeviceId(path);
  if (deviceClass == 2) {
    TRACE_INFO(u"ConfigureUsbPrinter: %s is not a printer of the driver", path.c_str());
    return;
  }
  if (deviceClass == 1)
    ConfigureUsbLanPrinter(*serial);
  else
    ConfigurePrintingClassPrinter(path, *serial);
}
