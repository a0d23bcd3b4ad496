/*
 * Decides by exit code whether there are more printers than expected. RunUsbHelper turns the
 * command line into a number, lets CollectPrinterAddresses fill a map, reduces its keys to
 * distinct printers and compares the two counts.
 */
#include "UsbHelper.h"

#include <cstdint>
#include <limits>
#include <set>

#include "system/cfgmgr32.h"
#include "trace/Trace.h"
#include "win32/Wait.h"
#include "win32/WinError.h"

LONG ParseExpectedCount(std::string_view commandLine) {
  std::string text;
  for (char c : commandLine)
    if (c != '"') text += c;
  std::size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  std::int64_t value = 0;
  // One above the largest LONG, so that -2147483648 can be reached. Clamping after each digit
  // keeps any length of input from overflowing; a positive number is cut to 2147483647 at the end.
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
    value = std::min<std::int64_t>(value * 10 + (text[p] - '0'), kLimit);
  if (negative) return static_cast<LONG>(-value);
  return static_cast<LONG>(std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

DWORD CountDistinctPrinters(const std::map<std::u16string, PrinterPortEntry>& printers) {
  std::set<std::u16string> serials;
  for (const auto& [key, entry] : printers) {
    // A key without a backslash counts whole, so "SN1" and "VID_2B4C&PID_0300\SN1" are one
    // printer.
    const std::size_t slash = key.rfind(u'\\');
    serials.insert(slash == std::u16string::npos ? key : key.substr(slash + 1));
  }
  return static_cast<DWORD>(serials.size());
}

// The cast turns -1 into 4294967295, which no count exceeds, so the result is 0.
int UsbHelperExitCode(DWORD count, LONG expected) { return count > static_cast<DWORD>(expected) ? 1 : 0; }

int RunUsbHelper(const char* commandLine) {
  const LONG expected = commandLine && *commandLine ? ParseExpectedCount(commandLine) : 0;
  // One look at the device installation state; its answer does not change the result.
  if (CMP_WaitNoPendingInstallEvents(0) != WAIT_OBJECT_0)
    TRACE_INFO("device installations are pending (error %u)", GetLastError());
  std::map<std::u16string, PrinterPortEntry> printers;
  CollectPrinterAddresses(printers);
  const DWORD count = CountDistinctPrinters(printers);
  const int code = UsbHelperExitCode(count, expected);
  TRACE_INFO("%u printers of the driver, %d expected: more than expected: %s", count, expected, code ? "Yes" : "No");
  return code;
}
