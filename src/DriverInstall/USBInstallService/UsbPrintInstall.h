// The install flow of a printer attached through the USB printing class: the package's driver on
// its printing-class node, the USB Monitor port Windows made for the device, and the queue on that
// port (the one Windows made, or a new one).
#pragma once

#include <functional>
#include <string>

#include "WmiSession.h"
#include "spooler/winspool.h"
#include "win32/WinTypes.h"

// True when the device ("USB\VID_vvvv&PID_pppp\serial") has a queue at the end, one it had or
// one made now. `flag` is not read. Always ends with the session's Release.
bool InstallUsbPrintDevice(CWmiSession* session, std::u16string deviceInstanceId, DWORD flag);

// The USB Monitor port whose "Device Id" names the present device (letter case ignored): S_OK;
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the device is not present or no port names it; the
// HRESULT of the error when the device list or the ports key cannot be opened.
HRESULT FindUsbPortForDevice(std::u16string deviceInstanceId, std::u16string& portName);

// Opens the queue with PRINTER_ALL_ACCESS, lets `change` edit its level-2 information and writes
// it back; true when SetPrinterW took it. Failures are traced under `who`.
bool RewritePrinterInfo2(const std::u16string& queueName, const std::function<void(PRINTER_INFO_2W&)>& change,
                         const char16_t* who);

// Clears the queue's PRINTER_ATTRIBUTE_WORK_OFFLINE; true when the queue was written.
bool SetQueueOnline(std::u16string queueName);

// S_OK when the print-queue node of that queue name is in the device's container; S_FALSE in
// another one or without such a node; E_INVALIDARG for an empty text; E_FAIL when the device or
// its container cannot be read or the container is the null GUID.
HRESULT QueueMatchesDeviceContainer(std::u16string deviceInstanceId, std::u16string queueName);
