/*
 * Stores a print ticket and a devmode per user as binary printer data of a queue, one key for each
 * kind and the user's name as the value name. Each getter and setter looks the queue up first, so
 * an unknown queue is reported as such before any value is touched. Getters clear their output at
 * the start, so a failed call leaves it empty.
 */
#include "spooler/UserPrintTicket.h"

#include <pwd.h>
#include <unistd.h>

#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace spooler {

namespace {
constexpr char16_t kUserTicketsKey[] = u"UserPrintTickets";
constexpr char16_t kUserDevModesKey[] = u"UserDevModes";
}

// Falls back to "user" and the numeric id when the account database has no entry: id 1000 gives
// "user1000".
std::u16string CurrentUserName() {
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return win32::Utf8ToUtf16(entry->pw_name);
  return u"user" + win32::Utf8ToUtf16(std::to_string(getuid()));
}

DWORD GetUserDefaultPrintTicket(std::u16string_view queue, std::u16string_view user, std::string& ticket) {
  ticket.clear();
  PrinterRecord printer;
  if (DWORD e = SpoolerStore::GetPrinter(queue, printer)) return e;
  PrinterDataValue value;
  if (DWORD e = SpoolerStore::GetPrinterData(queue, kUserTicketsKey, user, value)) return e;
  ticket.assign(value.data.begin(), value.data.end());
  return ERROR_SUCCESS;
}

// An empty ticket is stored as an empty value, unlike an empty devmode, which SetUserDevMode
// deletes.
DWORD SetUserDefaultPrintTicket(std::u16string_view queue, std::u16string_view user, const std::string& ticket) {
  PrinterRecord printer;
  if (DWORD e = SpoolerStore::GetPrinter(queue, printer)) return e;
  PrinterDataValue value;
  value.type = REG_BINARY;
  value.data.assign(ticket.begin(), ticket.end());
  return SpoolerStore::SetPrinterData(queue, kUserTicketsKey, user, value);
}

DWORD GetUserDevMode(std::u16string_view queue, std::u16string_view user, std::vector<BYTE>& devmode) {
  devmode.clear();
  PrinterRecord printer;
  if (DWORD e = SpoolerStore::GetPrinter(queue, printer)) return e;
  PrinterDataValue value;
  if (DWORD e = SpoolerStore::GetPrinterData(queue, kUserDevModesKey, user, value)) return e;
  devmode = std::move(value.data);
  return ERROR_SUCCESS;
}

DWORD SetUserDevMode(std::u16string_view queue, std::u16string_view user, const std::vector<BYTE>& devmode) {
  PrinterRecord printer;
  if (DWORD e = SpoolerStore::GetPrinter(queue, printer)) return e;
  if (devmode.empty()) {
    const DWORD e = SpoolerStore::DeletePrinterData(queue, kUserDevModesKey, user);
    // Removing a devmode that was not stored counts as success, so clearing can be repeated.
    return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
  }
  PrinterDataValue value;
  value.type = REG_BINARY;
  value.data = devmode;
  return SpoolerStore::SetPrinterData(queue, kUserDevModesKey, user, value);
}

}  // namespace spooler
