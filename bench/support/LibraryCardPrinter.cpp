/*
 * Cards are printed one after another through a single print job object, which lives as long as
 * the printer object and is disconnected with it.
 */
#include "LibraryCardPrinter.h"

namespace bench {

LibraryCardPrinter::LibraryCardPrinter(const std::string& address, const std::string& clientId,
                                       std::uint32_t firstJobId)
    : job_(address, clientId, nullptr), jobId_(firstJobId) {}

LibraryCardPrinter::LibraryCardPrinter(const std::string& address, const std::string& clientId,
                                       std::shared_ptr<IUsbTransactionExecutor> executor, std::uint32_t firstJobId)
    : job_(address, clientId, std::move(executor)), jobId_(firstJobId) {}

LibraryCardPrinter::~LibraryCardPrinter() { job_.Disconnect(); }

bool LibraryCardPrinter::PrintCard(const std::vector<CardSideJob>& sides) {
  // The number is raised before use, so 1000 makes the first card 1001, and a failed card uses up
  // its number too. The first nonzero result skips the remaining sides and EndJob.
  std::uint32_t result =
      job_.StartJob(++jobId_, 1, "", false, true, false, false, "1", false, false, false, 0, 0, 0, false, 0);
  for (const CardSideJob& side : sides)
    if (result == 0) result = job_.PrintCardSide(side);
  if (result == 0) result = job_.EndJob();
  return result == 0;
}

}  // namespace bench
