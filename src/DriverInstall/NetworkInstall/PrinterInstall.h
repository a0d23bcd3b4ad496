// The network installer's printer install step: the driver package refreshed from the medium
// (forced on an upgrade), a Standard TCP/IP port and a print queue of the driver, the printer's
// properties dialog and the post-install settings.
#pragma once

#include <string>

#include "system/Wbemidl.h"

class CFileDeployer;
class CWmiSession;

// Stores the two post-install choices in the printer settings file and runs the flow below with
// the medium's printer INF. The session belongs to the caller, who deletes it after the step.
bool InstallPrinter(CWmiSession* session, bool skipPropertiesDialog, bool usb, std::string address, bool reinstall,
                    bool printSampleCard, bool displayDashboard);

// The install flow: refresh the driver package, then (not on a reinstall, and only with an
// address) make the port and the queue; show the properties of a network queue when asked; apply
// the post-install settings to a queue made here or reinstalled. Releases the session's
// interfaces; true when no step failed.
bool InstallPrinterForConnection(CWmiSession* session, std::u16string infPath, std::u16string deviceName,
                                 std::string address, bool usb, bool skipPropertiesDialog, bool reinstall);

// The driver package refresh of the install flows, with a force input: only when the installed
// driver is older than the medium's, both drivers are installed again (forced: even when queues
// use their ports) and the superseded published packages are removed.
void RefreshDriverPackage(CWmiSession* session, IWbemServices* services, std::u16string modelName,
                          std::u16string infPath, bool force);
// The installer library's driver installs; forced, the test whether a queue uses the driver's
// port (which makes them report success without installing) is left out.
bool EnsureNetworkDriverInstalled(CWmiSession* session, IWbemServices* services, std::u16string modelName,
                                  std::u16string infPath, bool force);
bool EnsureUsbDriverInstalled(CWmiSession* session, CFileDeployer& deployer, bool force);

// The spooler's printer-properties dialog of the queue on its third tab, waited for; true when it
// ended with 0.
bool ShowPrinterProperties(const std::u16string& queueName);
