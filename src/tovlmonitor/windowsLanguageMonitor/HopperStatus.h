// The card hoppers of a printer with several hoppers (an exception slot, up to six input or output
// hoppers) as the HopperStatus document that the user interface shows on its hopper page. The
// object has its own printer object and its own lock, so that a query never waits for the state
// tracker's printer object; only a USB port's transaction executor is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IPrinter.h"
#include "PrinterStatusData.h"
#include "common/system/PrinterMutex.h"

class IUsbTransactionExecutor;

struct HopperInfo {
  std::u16string Name;
  std::u16string Type;
  std::u16string Status;
  std::u16string CardStock;
};

class CHopperStatus {
 public:
  // Creates the printer object when the printer can be addressed (an executor, or an address that
  // is not empty and not "0.0.0.0") and the client id is not empty.
  CHopperStatus(std::string printerAddress, std::string clientId, std::shared_ptr<IUsbTransactionExecutor> executor);
  virtual ~CHopperStatus();
  CHopperStatus(const CHopperStatus&) = delete;
  CHopperStatus& operator=(const CHopperStatus&) = delete;

  // The HopperStatus document of the moment, in `text` (and returned). `detect` asks for the
  // hoppers to be read from the printer's status, `multiHopper` says that the printer has three
  // or six input hoppers, `exceptionSlot` that it has an exception slot. A printer object for
  // another address or client id replaces the one held.
  const std::u16string& GetHopperStatusXml(std::u16string& text, const std::string& printerAddress,
                                           const std::string& clientId, bool detect, bool multiHopper,
                                           bool exceptionSlot);

  // 1 when the last query found hoppers 1 to 3 to be output hoppers and 4 to 6 input hoppers: the
  // three-input three-output module.
  std::int32_t LayoutOk() const { return layoutOk; }

  // False only for exactly "0.0.0.0".
  static bool IsIpAddressSet(const std::string& address);

 private:
  struct PrinterRelease {
    void operator()(IPrinter* printer) const;
  };

  void CreatePrinter();
  void FillHoppers(bool multiHopper);
  void HopperStateText(int slot, const char16_t* name, const PrinterHopperEntry& hopper, bool multiHopper);
  bool IsDefaultHopperLayout() const;
  void FormatXml(std::u16string& text, bool statusRead, bool detected) const;

  HopperInfo hoppers[7];
  std::int32_t layoutOk = 0;
  std::string printerAddress;
  bool exceptionSlot = false;
  std::string clientId;
  CPrinterMutex lock;
  std::unique_ptr<IPrinter, PrinterRelease> printer;
  PrinterStatusData status;
  std::shared_ptr<IUsbTransactionExecutor> executor;
};
