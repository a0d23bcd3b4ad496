// The class driver's ticket readers on any text: the conversion over the default devmode (the
// first byte picks the scope), the validation and the capabilities for it. A ticket that is not
// one gives E_PRINTTICKET_FORMAT with a text and leaves the devmode as it was; any other gives a
// devmode of the driver's size whose selections are inside their features, and validates to
// S_NO_CONFLICT or S_CONFLICT_RESOLVED.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzClassDriver.h"
#include "FuzzInput.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassTickets.h"
#include "printdriver/PluginHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto description = fuzz::UseClassDriverQueue("ticket_reader");
  FUZZ_CHECK(description);
  const printdriver::DriverDescription& d = *description;
  fuzz::FuzzInput input(data, size);
  const auto scope = static_cast<printdriver::TicketScope>(input.Byte() % 3);
  const std::string ticket(input.Rest());
  printdriver::PluginHost plugin(fuzz::kClassQueue, &d);
  const std::vector<BYTE> base = printdriver::DefaultDevMode(d, plugin);

  std::vector<BYTE> devmode = base;
  std::string error;
  const HRESULT hr = printdriver::TicketToDevMode(d, plugin, ticket, scope, devmode, error);
  if (FAILED(hr)) {
    FUZZ_CHECK(devmode == base);
    FUZZ_CHECK(hr != printdriver::kTicketFormatError || !error.empty());
    return 0;
  }
  FUZZ_CHECK(devmode.size() == base.size());
  for (std::size_t i = 0; i < d.features.size(); ++i) {
    const LONG s = printdriver::GetSelection(d, devmode, i);
    FUZZ_CHECK(d.features[i].Bound(s) == s);
  }
  std::string validated = ticket;
  const HRESULT valid = printdriver::ValidateTicket(d, plugin, validated, error);
  FUZZ_CHECK(FAILED(valid) || valid == S_NO_CONFLICT || valid == S_CONFLICT_RESOLVED);
  std::string capabilities;
  printdriver::PrintCapabilities(d, plugin, ticket, capabilities, error);
  return 0;
}
