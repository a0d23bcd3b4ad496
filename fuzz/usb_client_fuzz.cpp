// The client's USB transport: a printer connection whose every transaction is answered with the
// next reply of the input (replies separated by kReplySeparator; a missing reply is a time-out),
// negotiating its protocol, and the printer's options, from what it reads.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "TestUsbExecutor_testhelper.h"
#include "TovlConnection.h"

namespace {

constexpr std::string_view kReplySeparator = "\r\n--next-reply--\r\n";

// The replies of the input, in order.
std::vector<std::string> Replies(std::string_view script) {
  std::vector<std::string> replies;
  for (;;) {
    const auto at = script.find(kReplySeparator);
    replies.emplace_back(script.substr(0, at));
    if (at == std::string_view::npos) break;
    script.remove_prefix(at + kReplySeparator.size());
  }
  return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  auto executor = std::make_shared<tovltest::TestUsbExecutor>();
  executor->AnswerWith(Replies(script), ERROR_TIMEOUT);
  TovlConnection connection("usb-printer", "fuzz client", executor);
  if (connection.Negotiate() == 0) FUZZ_CHECK(connection.Protocol() != kTovlProtocolNone);
  return 0;
}
