// The client's USB transport: a printer connection whose every transaction is answered with the
// next reply of the input (replies separated by kReplySeparator; a missing reply is a time-out),
// negotiating its protocol, and the printer's options, from what it reads.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "IUsbTransactionExecutor.h"
#include "TovlConnection.h"

namespace {

constexpr std::string_view kReplySeparator = "\r\n--next-reply--\r\n";

class ScriptedExecutor final : public IUsbTransactionExecutor {
 public:
  explicit ScriptedExecutor(std::string_view script) {
    for (;;) {
      const auto at = script.find(kReplySeparator);
      replies_.emplace_back(script.substr(0, at));
      if (at == std::string_view::npos) break;
      script.remove_prefix(at + kReplySeparator.size());
    }
  }

  std::uint32_t Transact(const unsigned char* request, std::size_t length, std::vector<unsigned char>* response,
                         std::uint32_t, int) override {
    if (request == nullptr || length == 0) return 87;
    if (next_ >= replies_.size()) return 1460;  // ERROR_TIMEOUT
    const std::string& reply = replies_[next_++];
    response->assign(reply.begin(), reply.end());
    return 0;
  }

 private:
  std::vector<std::string> replies_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  TovlConnection connection("usb-printer", "fuzz client", std::make_shared<ScriptedExecutor>(script));
  if (connection.Negotiate() == 0) FUZZ_CHECK(connection.Protocol() != kTovlProtocolNone);
  return 0;
}
