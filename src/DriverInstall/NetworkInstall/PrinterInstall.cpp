/*
 * Installs or refreshes the driver packages and, on a first install, makes a printer port and a
 * queue through WMI. InstallPrinter stores the two user choices and hands over to
 * InstallPrinterForConnection, which connects the session, refreshes the drivers, creates port and
 * queue, and then opens the properties and applies the settings. The session is released on both
 * ways out, so a caller must not count on its connection afterwards.
 */
#include "PrinterInstall.h"

#include "DriverPackages.h"
#include "DriverRefresh.h"
#include "FileDeployer.h"
#include "InstallMode.h"
#include "PostInstallSettings.h"
#include "PrintQueueCreation.h"
#include "ProcessStarters.h"
#include "UsbInstallServiceSetup.h"
#include "WmiOperations.h"
#include "WmiSession.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

const std::u16string kModelName = u"Orvanta";
const std::u16string kQueueBaseName = u"Orvanta";
const std::u16string kNetworkPortBaseName = u"VLQ07 Network Port";
const std::u16string kUsbPortBaseName = u"VLQ07 USB Port";
const std::u16string kDefaultHostAddress = u"0.0.0.0";

}  // namespace

// Drops the session and calls the overload with four parameters; the argument count keeps this
// from calling itself.
bool EnsureNetworkDriverInstalled(CWmiSession*, IWbemServices* services, std::u16string modelName,
                                  std::u16string infPath, bool force) {
  return EnsureNetworkDriverInstalled(services, std::move(modelName), std::move(infPath), force);
}

bool EnsureUsbDriverInstalled(CWmiSession*, CFileDeployer& deployer, bool force) {
  return EnsureUsbDriverInstalled(deployer, force);
}

// Installs the medium's drivers only when they are newer, then removes the packages they replace.
// With 5.1.2 installed and 5.1.3 on the medium it goes on; with 5.1.3 on both it returns early,
// even when force is set.
void RefreshDriverPackage(CWmiSession* session, IWbemServices* services, std::u16string modelName,
                          std::u16string infPath, bool force) {
  CFileDeployer deployer;
  DriverVersion installed, media;
  GetInstalledDriverVersion(deployer, installed);
  GetMediaProductVersion(deployer, media);
  if (!(installed < media)) {
    TRACE_INFO("RefreshDriverPackage: the installed driver is as new as the medium's; nothing to refresh");
    return;
  }
  std::u16string printerPackage;
  // The old package is looked up before the install, since afterwards the same marker could match
  // the new one. An empty name means there is nothing to remove.
  if (!FindPublishedInf(kPrinterInfMarker, kPrinterInfSection, printerPackage)) printerPackage.clear();
  EnsureNetworkDriverInstalled(session, services, modelName, infPath, force);
  // The install's own result is not used; the old package goes only if the driver's files can be
  // found afterwards.
  if (!GetPrinterDriverFiles(modelName))
    TRACE_WARNING("RefreshDriverPackage: the installed driver is incomplete; no package is removed");
  else if (!printerPackage.empty())
    DeleteDriverPackage(printerPackage);
  std::u16string usbPackage;
  if (!FindPublishedInf(kUsbLanInfMarker, kUsbLanInfDescription, usbPackage)) usbPackage.clear();
  // Here the result of the install decides: after a failure the old USB package stays.
  if (EnsureUsbDriverInstalled(session, deployer, force) && !usbPackage.empty()) DeleteDriverPackage(usbPackage);
}

bool InstallPrinter(CWmiSession* session, bool skipPropertiesDialog, bool usb, std::string address, bool reinstall,
                    bool printSampleCard, bool displayDashboard) {
  std::u16string folder, file;
  FindNetworkDriverInf(folder, file);
  const std::u16string infPath = folder + file;
  const std::u16string settings = GetPrinterSettingsFilePath();
  // Both choices are written before the install starts, so they remain in the settings file even
  // if it fails.
  WriteIniInt(settings, u"Global", u"PrintSampleCard", printSampleCard ? 1 : 0);
  WriteIniInt(settings, u"Global", u"DisplayDashboard", displayDashboard ? 1 : 0);
  return InstallPrinterForConnection(session, infPath, std::u16string(), std::move(address), usb, skipPropertiesDialog,
                                     reinstall);
}

bool InstallPrinterForConnection(CWmiSession* session, std::u16string infPath, std::u16string deviceName,
                                 std::string address, bool usb, bool skipPropertiesDialog, bool reinstall) {
  std::u16string queueName = kQueueBaseName;
  const bool usbPort = usb || !deviceName.empty();
  std::u16string portName = usbPort ? kUsbPortBaseName : kNetworkPortBaseName;
  std::u16string hostAddress = kDefaultHostAddress;
  if (!usbPort && !address.empty()) hostAddress = win32::Utf8ToUtf16(address);

  bool ok = true;
  bool queueCreated = false;
  if (session->IsUsable()) {
    // Connect enables the token's privileges (a failure only traced), creates the locator and
    // connects "root\cimv2".
    const HRESULT hr = session->Connect();
    if (FAILED(hr)) {
      TRACE_ERROR("InstallPrinterForConnection: WMI cannot be reached (0x%08X)", static_cast<unsigned>(hr));
      session->Release();
      return false;
    }
    IWbemServices* services = session->services;
    // The drivers come first because the queue made below names this model as its driver.
    RefreshDriverPackage(session, services, kModelName, infPath, reinstall);
    // An upgrade keeps the existing queues and makes none. A first install with neither address
    // nor device name stops at the drivers too.
    if (!reinstall && (!address.empty() || !deviceName.empty())) {
      // The order matters: both names are made unique first, and the port must exist before the
      // queue that uses it. The chain stops at the first failure, and a port already created is
      // not removed here.
      ok = SUCCEEDED(MakeUniquePortName(services, portName)) && SUCCEEDED(MakeUniquePrinterName(services, queueName)) &&
           SUCCEEDED(CreateTcpIpPrinterPort(services, portName, hostAddress)) &&
           InstallPrintQueue(services, kModelName, queueName, portName) >= 0;
      queueCreated = ok;
      if (!ok)
        TRACE_ERROR(u"InstallPrinterForConnection: the port %s or the queue %s failed", portName.c_str(),
                    queueName.c_str());
    }
  } else {
    TRACE_WARNING("InstallPrinterForConnection: COM is not usable; nothing is installed");
  }
  if (ok) {
    // The dialog is for network runs only and is waited for, so the settings below are applied
    // after it closes. Its result is ignored: a dialog that fails does not fail the install.
    if (!usbPort && !skipPropertiesDialog) ShowPrinterProperties(queueName);
    // A run that only refreshed drivers gets no queue settings. An upgrade made no new name, so it
    // uses the base name.
    if (queueCreated || reinstall) ApplyPostInstallSettings(reinstall ? kQueueBaseName : queueName);
  }
  session->Release();
  return ok;
}

// The queue name is one this step made ("Orvanta", "Orvanta (Copy n)"): it holds no quote.
bool ShowPrinterProperties(const std::u16string& queueName) {
  // The quotes keep a name with blanks, such as "Orvanta (Copy 2)", together as one argument.
  const DWORD code = RunProcessAndWait(u"rundll32 printui.dll,PrintUIEntry /p /n \"" + queueName + u"\" /t2");
  TRACE_INFO(u"ShowPrinterProperties: %s ended with %u", queueName.c_str(), code);
  return code == 0;
}
