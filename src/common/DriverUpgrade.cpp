/*
 * Announces a driver upgrade through named events and rewrites a printer's default device mode for
 * a card form. One event belongs to a queue and stays set once signalled; the other is common to
 * the driver and releases one waiter per signal. Signalling and releasing both go through the same
 * create functions, so they reach the same objects by name. The device mode update is separate: it
 * reads the printer's settings, edits them in local memory, lets the driver merge them, stores
 * them and only then broadcasts the change.
 */
#include "DriverUpgrade.h"

#include <cstring>
#include <string>
#include <vector>

#include "printdriver/DocumentProperties.h"
#include "spooler/DevModeBroadcast.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kUpgradePrefix[] = u"Global\\VLQ07UPGRADE";
constexpr char16_t kDriverUpgradeEvent[] = u"Global\\VLQ07MireldaDriverUpgrade";

// Takes the length from the BSTR itself, so embedded NULs survive, and turns a null BSTR into
// empty text.
std::u16string Text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

}  // namespace

BSTR GetUpgradeEventName(BSTR printerName) {
  // Every character of the name follows the prefix, backslashes of a connection's name included:
  // the named-object layer keeps the whole name, so creators and openers meet.
  const std::u16string name = kUpgradePrefix + Text(printerName);
  SysFreeString(printerName);
  BSTR result = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  // If the full name cannot be allocated, the bare prefix is tried, which is also the name an
  // empty queue name gives.
  return result ? result : SysAllocString(kUpgradePrefix);
}

HANDLE CreateUpgradeEvent(BSTR printerName) {
  BSTR name = GetUpgradeEventName(printerName);
  // Manual reset and initially unset apply only when the event is new; an existing one is opened
  // with its state unchanged.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
  if (!event) TRACE_ERROR(u"CreateUpgradeEvent: cannot create %s (error %u)", name ? name : u"", GetLastError());
  SysFreeString(name);
  return event;
}

HANDLE CreateDriverUpgradeEvent() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kDriverUpgradeEvent);
  if (!event) TRACE_ERROR("CreateDriverUpgradeEvent: cannot create the event (error %u)", GetLastError());
  return event;
}

void SignalDriverUpgrade(BSTR printerName) {
  // The printer's event is set first, so a process woken by the driver event finds the printer's
  // event already set.
  if (HANDLE printerEvent = CreateUpgradeEvent(printerName)) {
    if (!SetEvent(printerEvent)) TRACE_ERROR("SignalDriverUpgrade: SetEvent failed (error %u)", GetLastError());
  }
  if (HANDLE driverEvent = CreateDriverUpgradeEvent()) {
    if (!SetEvent(driverEvent)) TRACE_ERROR("SignalDriverUpgrade: SetEvent failed (error %u)", GetLastError());
  }
  // Both handles stay open: the events and their state outlive the call.
}

void ReleaseUpgradeEvents(BSTR printerName) {
  if (HANDLE printerEvent = CreateUpgradeEvent(printerName)) CloseHandle(printerEvent);
  if (HANDLE driverEvent = CreateDriverUpgradeEvent()) CloseHandle(driverEvent);
}

void UpdatePrinterDefaultDevmode(BSTR printerName, BSTR formName) {
  const std::u16string printer = Text(printerName);
  const std::u16string form = Text(formName);
  // Both arguments are released once copied, so none of the early returns below has to free them.
  SysFreeString(printerName);
  SysFreeString(formName);

  HANDLE handle = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(printer.c_str(), &handle, &defaults)) {
    TRACE_ERROR(u"UpdatePrinterDefaultDevmode: cannot open %s (error %u)", printer.c_str(), GetLastError());
    return;
  }
  DWORD needed = 0;
  // A query without a buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER; any other outcome
  // gives no usable size.
  if (GetPrinterW(handle, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    TRACE_ERROR("UpdatePrinterDefaultDevmode: GetPrinter size query failed (error %u)", GetLastError());
    ClosePrinter(handle);
    return;
  }
  // The structure's strings and device mode lie in this same buffer, so it must live until
  // SetPrinterW has run.
  std::vector<BYTE> buffer(needed);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  if (!GetPrinterW(handle, 2, buffer.data(), needed, &needed)) {
    TRACE_ERROR("UpdatePrinterDefaultDevmode: GetPrinter failed (error %u)", GetLastError());
    ClosePrinter(handle);
    return;
  }
  // Declared outside the branch because info->pDevMode may point into it up to the SetPrinterW
  // call.
  std::vector<BYTE> driverDevmode;
  std::u16string device = printer;
  if (!info->pDevMode) {
    // Mode 0 asks only for the size, which can exceed sizeof(DEVMODEW) because drivers may append
    // private data.
    const LONG size = DocumentPropertiesW(nullptr, handle, device.data(), nullptr, nullptr, 0);
    if (size <= 0) {
      TRACE_ERROR("UpdatePrinterDefaultDevmode: no device mode size from the driver");
      ClosePrinter(handle);
      return;
    }
    driverDevmode.resize(static_cast<std::size_t>(size));
    if (DocumentPropertiesW(nullptr, handle, device.data(), reinterpret_cast<PDEVMODEW>(driverDevmode.data()), nullptr,
                            DM_OUT_BUFFER) != IDOK) {
      TRACE_ERROR("UpdatePrinterDefaultDevmode: no default device mode from the driver");
      ClosePrinter(handle);
      return;
    }
    info->pDevMode = reinterpret_cast<PDEVMODEW>(driverDevmode.data());
  }
  DEVMODEW* dm = info->pDevMode;
  std::memset(dm->dmFormName, 0, sizeof dm->dmFormName);
  // Leaves room for the terminator, which the cleared field already supplies.
  const std::size_t n = std::min<std::size_t>(form.size(), CCHFORMNAME - 1);
  std::copy(form.begin(), form.begin() + static_cast<std::ptrdiff_t>(n), dm->dmFormName);
  // The paper bits join the fields already valid: orientation, copies, colour and the rest stay.
  dm->dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  // Sizes are in tenths of a millimetre, short side first: 541 x 859 is 54.1 x 85.9 mm, slightly
  // more than the card. The form name must match exactly, letter case included.
  if (form == u"ISO ID-1 (85.60 x 53.98 mm)") {
    dm->dmPaperWidth = 541;
    dm->dmPaperLength = 859;
  } else if (form == u"ISO ID-1 Retransfer") {
    dm->dmPaperWidth = 567;
    dm->dmPaperLength = 891;
  } else {
    // The name and field bits were changed only in the local buffer, so leaving here keeps the
    // stored settings as they were.
    TRACE_ERROR(u"UpdatePrinterDefaultDevmode: unknown form %s", form.c_str());
    ClosePrinter(handle);
    return;
  }
  // A null descriptor tells SetPrinterW to leave the queue's security alone.
  info->pSecurityDescriptor = nullptr;
  // Input and output are the same memory, so the merged result is already in place for
  // SetPrinterW.
  if (DocumentPropertiesW(nullptr, handle, device.data(), dm, dm, DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK) {
    TRACE_ERROR("UpdatePrinterDefaultDevmode: the driver did not merge the device mode (error %u)", GetLastError());
    ClosePrinter(handle);
    return;
  }
  if (!SetPrinterW(handle, 2, buffer.data(), 0)) {
    // Nothing changed, so nothing is announced.
    TRACE_ERROR("UpdatePrinterDefaultDevmode: SetPrinter failed (error %u)", GetLastError());
    ClosePrinter(handle);
    return;
  }
  // Sent, not posted: every window has read the name when the call returns.
  DWORD_PTR answer = 0;
  // The 5000 ms limit counts per window, so several slow windows can hold the call for longer.
  SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(printer.c_str()), SMTO_ABORTIFHUNG,
                      5000, &answer);
  ClosePrinter(handle);
}
