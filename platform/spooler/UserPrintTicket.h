// A queue's default print ticket per user: what the print system hands a job's filters as the
// submitting user's ticket. Kept in the spooler store with the queue's printer data (key
// "UserPrintTickets", one binary value per user), so it goes with the queue.
#pragma once

#include <string>

#include "win32/WinTypes.h"

namespace spooler {

// The user name a job of this process is submitted under.
std::u16string CurrentUserName();

// ERROR_SUCCESS with the ticket bytes; ERROR_FILE_NOT_FOUND when the user has none;
// ERROR_INVALID_PRINTER_NAME for an unknown queue.
DWORD GetUserDefaultPrintTicket(std::u16string_view queue, std::u16string_view user, std::string& ticket);
DWORD SetUserDefaultPrintTicket(std::u16string_view queue, std::u16string_view user, const std::string& ticket);

}  // namespace spooler
