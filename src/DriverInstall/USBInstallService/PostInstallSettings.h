// After an install flow has made a print queue: the "Printer Dashboard" shortcuts to the printer
// toolbox, the printer's web page when the driver's settings ask for it, and then the sample card
// when they ask for that.
#pragma once

#include <string>

// Reads "PrintSampleCard" and "DisplayDashboard" of section "Global" of the driver's
// PrinterSettings.ini (0 when missing), sets up the dashboard (its page opened when
// "DisplayDashboard" is not 0) and then, when "PrintSampleCard" is not 0, prints the sample card
// on the queue. Nothing fails to the caller: each step is traced.
void ApplyPostInstallSettings(std::u16string printerName);

// Saves "Printer Dashboard.LNK" on the all-users desktop and in the all-users Start menu's
// "Orvanta" folder when the desktop one is missing; then, when asked, opens the queue's web page
// when it has one. Always true.
bool SetUpPrinterDashboard(std::u16string printerName, bool openWebPage);
