// The monitor's USB road of a benchmark: a port of the print system's "USB Monitor" over a USB
// byte stream (the printer emulator's USB socket), opened as the monitor's port context opens it,
// with its channel (1 s read, 30 s write time-outs) and the transaction executor over it.
#pragma once

#include <memory>
#include <string>

#include "UsbTransactionExecutor.h"

namespace bench {

// Adds the port `portName` for the stream at `socket` with the device id `deviceId` and opens it;
// null with `error` set when the port does not open.
std::shared_ptr<CUsbTransactionExecutor> OpenMonitorUsbPort(const std::u16string& portName, const std::string& socket,
                                                            const std::u16string& deviceId, std::string& error);

}  // namespace bench
