// One card through the protocol library's print job object, as the language monitor sends it:
// the start with the supply check and the pick, each side's panels with their images, the card's
// exit and the end. Every card is a new printer job: the job numbers grow from card to card.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardSideJob.h"
#include "TovlPrintJob.h"

namespace bench {

class LibraryCardPrinter {
 public:
  // A print job object for the printer at `address` (the protocol port) under `clientId`; the
  // first card gets the job number firstJobId + 1.
  LibraryCardPrinter(const std::string& address, const std::string& clientId, std::uint32_t firstJobId = 1000);
  // The same over a USB transaction executor (the address then only names the printer).
  LibraryCardPrinter(const std::string& address, const std::string& clientId,
                     std::shared_ptr<IUsbTransactionExecutor> executor, std::uint32_t firstJobId = 1000);
  ~LibraryCardPrinter();
  LibraryCardPrinter(const LibraryCardPrinter&) = delete;
  LibraryCardPrinter& operator=(const LibraryCardPrinter&) = delete;

  // True when the start, every side and the end succeeded.
  bool PrintCard(const std::vector<CardSideJob>& sides);

 private:
  TovlPrintJob job_;
  std::uint32_t jobId_;
};

}  // namespace bench
