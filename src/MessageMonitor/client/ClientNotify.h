// The notification client's registrations: one per print queue of the driver, renewed when the
// printers change, and the refresh of retransfer printers' default settings after an upgrade.
#pragma once

#include <string>
#include <vector>

#include "callback.h"

// The driver name that marks a printer of the driver (compared exactly).
inline constexpr char16_t kClientDriverName[] = u"Orvanta";
inline constexpr char16_t kPrinterChangeEvent[] = u"Global\\VLQ07PrinterChange";
inline constexpr char16_t kPrinterDisplayExitEvent[] = u"Global\\VLQ07PrinterDisplayExit";
inline constexpr char16_t kDriverUpgradeEvent[] = u"Global\\VLQ07MireldaDriverUpgrade";

struct PrinterRegistration {
  std::u16string printerName;
  HANDLE handle = nullptr;
  CPrintOEMAsyncNotifyCallback* callback = nullptr;  // one reference held
};
using RegistrationList = std::vector<PrinterRegistration>;

bool RegisterForPrinterNotifications(RegistrationList& list);
bool RegisterPrinterForNotifications(const std::u16string& printerName, HANDLE& handle,
                                     CPrintOEMAsyncNotifyCallback* callback);
void UnregisterPrinterNotifications(RegistrationList& list);
void HandleDriverUpgrade();
HANDLE OpenDriverUpgradeEvent();

// The program: registers, waits on the events and ends when told to (or when it cannot register).
void RunClientNotify();
