// The records that the monitor hands to the notification library "vlq07AsyncNotify", and the
// types of the library's two exports.
#pragma once

#include <cstdint>
#include <cstring>

#include "win32/WinTypes.h"

// One message for DisplayMessage: fixed-size fields, wide texts zero-terminated UTF-16, narrow
// texts zero-terminated bytes.
struct NotificationMessage {
  WCHAR printerName[64];  // the queue name, or a connection name with the sending computer
  WCHAR portName[64];
  char printerAddress[64];
  char clientId[64];
  std::int32_t windowsJobId;
  std::int32_t printerJobId;
  std::int32_t severity;
  std::int32_t messageNumber;
  WCHAR clientComputerName[64];  // the computer that shows the message box
  WCHAR serviceCode[64];
  WCHAR suppliesReorderUrl[500];
  WCHAR suppliesReorderUrlBodyText[64];
  WCHAR helpUrl[64];

  void Clear() { std::memset(this, 0, sizeof *this); }
};

// The argument block of the library's DismissMessage, laid out as the library reads it.
struct DismissMessageParams {
  WCHAR printerName[256];
  WCHAR clientComputerName[256];
  std::int32_t isErrorMessage;  // non-zero: the box to close is an error message
};
static_assert(sizeof(DismissMessageParams) == 1028);

// DisplayMessage: printer name, client computer name, port name, Windows job id, printer job id,
// message number, severity, service code, supplies reorder address, its body text, help address.
using DisplayMessageFunction = int (*)(const WCHAR* printerName, const WCHAR* clientComputerName, const WCHAR* portName,
                                       std::int32_t windowsJobId, std::int32_t printerJobId, std::int32_t messageNumber,
                                       std::int32_t severity, const WCHAR* serviceCode, const WCHAR* suppliesReorderUrl,
                                       const WCHAR* suppliesReorderUrlBodyText, const WCHAR* helpUrl);
// DismissMessage: a thread routine whose argument points to a DismissMessageParams.
using DismissMessageFunction = DWORD (*)(LPVOID params);
