// The record that the monitor hands to the notification library "vlq07AsyncNotify"; the
// library's callers' header gives the types of its two exports and their argument block.
#pragma once

#include <cstdint>
#include <cstring>

#include "vlq07AsyncNotify.h"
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
