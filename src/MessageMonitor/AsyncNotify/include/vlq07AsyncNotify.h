// The notification library's two exports, as its caller (the language monitor) binds them by
// name from "vlq07AsyncNotify.dll" in the driver folder.
#pragma once

#include <cstdint>

#include "win32/WinTypes.h"

// The argument of DismissMessage: the printer whose message box is to go, the computer that shows
// it, and whether the client is only asked if the box is still displayed.
struct DismissRequest {
  WCHAR printerName[256];
  WCHAR clientComputerName[256];
  std::int32_t isErrorMessageDisplayed;
};
static_assert(sizeof(DismissRequest) == 1028);

extern "C" {
// Shows a printer message in a message box of the client computer's user: printer (the queue the
// notification channel opens on), client computer, port, (reserved), printer job, message number
// (100 to 531), severity (1 to 5) and the four texts of the box. Texts are copied before use; a
// null text counts as empty. The user's answer reaches the language monitor as a printer action.
void DisplayMessage(const WCHAR* printerName, const WCHAR* clientComputerName, const WCHAR* portName,
                    std::int32_t reserved, std::int32_t printerJobId, std::int32_t messageNumber, std::int32_t severity,
                    const WCHAR* serviceCode, const WCHAR* suppliesReorderUrl, const WCHAR* suppliesReorderUrlBodyText,
                    const WCHAR* helpUrl);
// A thread's start routine: withdraws the message box of the DismissRequest it points to. The
// record must stay unchanged until the routine has copied it (under the library's lock).
DWORD DismissMessage(LPVOID request);
}

using DisplayMessageFunction = decltype(&DisplayMessage);
using DismissMessageFunction = decltype(&DismissMessage);
