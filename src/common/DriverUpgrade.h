// The driver-upgrade events ("Global\VLQ07UPGRADE" + queue name, manual reset;
// "Global\VLQ07MireldaDriverUpgrade", auto reset) and the refresh of a printer's default device
// mode to the card size of its form. Every text argument is a BSTR the routine takes over.
#pragma once

#include "com/OleAuto.h"
#include "win32/WinTypes.h"

// "Global\VLQ07UPGRADE" followed by the queue name (alone for an empty name); the caller frees it.
BSTR GetUpgradeEventName(BSTR printerName);
// The per-printer event, created or opened; null (traced) on failure. The caller owns it.
HANDLE CreateUpgradeEvent(BSTR printerName);
HANDLE CreateDriverUpgradeEvent();
// Sets both events; the handles stay open for the life of the process.
void SignalDriverUpgrade(BSTR printerName);
// Opens both events and closes what it opened; the handles kept since the printer's
// initialisation stay open.
void ReleaseUpgradeEvents(BSTR printerName);
// Writes the form's name and card size into the printer's default device mode and tells every
// window of the change. Forms: "ISO ID-1 (85.60 x 53.98 mm)" (541 x 859) and "ISO ID-1 Retransfer"
// (567 x 891); any other form changes nothing.
void UpdatePrinterDefaultDevmode(BSTR printerName, BSTR formName);
