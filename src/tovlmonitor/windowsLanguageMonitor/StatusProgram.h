// Keeping the USB printer status program alive: the web proxy service's program, started with
// "-s", starts its service, which starts the status program.
#pragma once

// Up to five runs of "vlq07XPSWinService.exe -s" from the driver directory, each followed by two
// seconds of waiting; true as soon as the status program runs. False at once when the service
// program is missing or the web proxy service "OrvantaUSBWatcher" is not installed (the program
// would spend thirty seconds a run looking for it).
bool EnsureStatusProgramRunning();
// True when a process "vlq07USBPrinterStatus.exe" runs.
bool IsUsbPrinterStatusRunning();
