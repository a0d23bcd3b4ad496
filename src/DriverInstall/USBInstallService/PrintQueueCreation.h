// Before a print queue or a Standard TCP/IP port is made: the free names ("Orvanta",
// "Orvanta (Copy 1)", ...), the queue on a port, and whether a USB-LAN printer has its port and
// queue already (WMI queries of "root\cimv2"). Then the queue's creation: with the print UI, and
// through WMI when that queue does not appear.
#pragma once

#include <string>

#include "system/Wbemidl.h"

// The text placed inside a WQL string literal: each backslash and single quote escaped.
std::u16string EscapeWqlLiteral(const std::u16string& text);

// A free print-queue name ("Orvanta", else "Orvanta (Copy n)" with the smallest free n); S_OK.
HRESULT MakeUniquePrinterName(IWbemServices* services, std::u16string& name);
// A free Standard TCP/IP port name of the base name passed in, the same way; S_OK.
HRESULT MakeUniquePortName(IWbemServices* services, std::u16string& portName);

// True when a print queue uses the port; the out name (emptied first) receives the first one's
// name.
bool FindQueueOnPort(IWbemServices* services, std::u16string portName, std::u16string* printerName = nullptr);

// True when a Standard TCP/IP port's host address holds the instance name and a queue of the
// driver has a port with that "PrinterInstanceName".
bool IsUsbLanPrinterInstalled(IWbemServices* services, std::u16string instanceName);

// Asks the print UI to make the queue (quietly); always true: WaitForPrinter decides.
bool InstallPrinterWithPrintUI(std::u16string driverName, std::u16string printerName, std::u16string portName);

// Up to 60 attempts to open the queue, 1000 ms apart when `pause`; true when it opened.
bool WaitForPrinter(std::u16string printerName, bool pause);

// Makes the queue with the print UI, else through WMI: 0 when the queue opens at the end, -1
// otherwise.
int InstallPrintQueue(IWbemServices* services, std::u16string driverName, std::u16string printerName,
                      std::u16string portName);
