// The class driver's devmode readers on any bytes: the check, the merge over the default (the
// plug-in's CONVERT or MERGE with its part cut to the bytes there), a stored devmode made valid,
// DocumentPropertiesW with the bytes as its input, and the conversion to a ticket and back.
// Whatever the bytes, a devmode that passes the check gives one of ours of the driver's size,
// every selection inside its feature, and a ticket that converts back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzClassDriver.h"
#include "FuzzInput.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassTickets.h"
#include "printdriver/DocumentProperties.h"
#include "printdriver/PluginHost.h"
#include "spooler/winspool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto description = fuzz::UseClassDriverQueue("devmode_reader");
  FUZZ_CHECK(description);
  const printdriver::DriverDescription& d = *description;
  printdriver::PluginHost plugin(fuzz::kClassQueue, &d);
  const std::vector<BYTE> bytes(data, data + size);
  const std::size_t ours = printdriver::DevModeSize(d, plugin);

  std::string why;
  const bool valid = printdriver::CheckDevMode(bytes.data(), bytes.size(), why);
  FUZZ_CHECK(valid || !why.empty());
  const std::vector<BYTE> stored = printdriver::ValidDevMode(d, plugin, bytes);
  FUZZ_CHECK(stored.size() == ours);
  for (std::size_t i = 0; i < d.features.size(); ++i) {
    const LONG s = printdriver::GetSelection(d, stored, i);
    FUZZ_CHECK(d.features[i].Bound(s) == s);
  }

  std::string ticket, error;
  const HRESULT hr = printdriver::DevModeToTicket(d, plugin, bytes.data(), bytes.size(), printdriver::TicketScope::kJob,
                                                  ticket, error);
  FUZZ_CHECK(valid ? SUCCEEDED(hr) : hr == E_INVALIDARG);
  if (SUCCEEDED(hr)) {
    std::vector<BYTE> back;
    FUZZ_CHECK(SUCCEEDED(printdriver::TicketToDevMode(d, plugin, ticket, printdriver::TicketScope::kJob, back, error)));
    FUZZ_CHECK(back.size() == ours);
  }

  // DocumentPropertiesW takes a devmode as long as its own fields say.
  if (size >= sizeof(DEVMODEW)) {
    DEVMODEW head;
    std::memcpy(&head, data, sizeof head);
    if (sizeof(DEVMODEW) + head.dmDriverExtra <= size) {
      HANDLE printer = nullptr;
      if (OpenPrinterW(fuzz::kClassQueue, &printer, nullptr)) {
        std::vector<BYTE> in = bytes;
        std::vector<BYTE> out(ours, 0xEE);
        const LONG answer = DocumentPropertiesW(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEW>(out.data()),
                                                reinterpret_cast<PDEVMODEW>(in.data()), DM_IN_BUFFER | DM_OUT_BUFFER);
        FUZZ_CHECK(answer == IDOK || (answer < 0 && out == std::vector<BYTE>(ours, 0xEE)));
        ClosePrinter(printer);
      }
    }
  }
  return 0;
}
