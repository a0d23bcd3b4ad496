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
}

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

DWORD SetUserDefaultPrintTicket(std::u16string_view queue, std::u16string_view user, const std::string& ticket) {
  PrinterRecord printer;
  if (DWORD e = SpoolerStore::GetPrinter(queue, printer)) return e;
  PrinterDataValue value;
  value.type = REG_BINARY;
  value.data.assign(ticket.begin(), ticket.end());
  return SpoolerStore::SetPrinterData(queue, kUserTicketsKey, user, value);
}

}  // namespace spooler
