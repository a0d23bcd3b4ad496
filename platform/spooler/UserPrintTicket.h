// A queue's default print ticket per user: what the print system hands a job's filters as the
// submitting user's ticket. Kept in the spooler store with the queue's printer data (key
// "UserPrintTickets", one binary value per user), so it goes with the queue.
#pragma once

#include <string>
#include <vector>

#include "win32/WinTypes.h"

namespace spooler {

// The user name a job of this process is submitted under.
std::u16string CurrentUserName();

// ERROR_SUCCESS with the ticket bytes; ERROR_FILE_NOT_FOUND when the user has none;
// ERROR_INVALID_PRINTER_NAME for an unknown queue.
DWORD GetUserDefaultPrintTicket(std::u16string_view queue, std::u16string_view user, std::string& ticket);
DWORD SetUserDefaultPrintTicket(std::u16string_view queue, std::u16string_view user, const std::string& ticket);

// The user's own devmode of the queue (GetPrinterW level 9), whole (public part and driver
// extra), kept beside the tickets (key "UserDevModes"). ERROR_FILE_NOT_FOUND when the user has
// none; an empty devmode removes it.
DWORD GetUserDevMode(std::u16string_view queue, std::u16string_view user, std::vector<BYTE>& devmode);
DWORD SetUserDevMode(std::u16string_view queue, std::u16string_view user, const std::vector<BYTE>& devmode);

}  // namespace spooler
