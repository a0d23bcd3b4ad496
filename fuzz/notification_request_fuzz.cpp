// The notification client's handling of one request over any bytes: the first control byte says
// whether the bytes are the whole request, or the request document of a request for this computer
// (with a box style from the second byte); every box is answered at once. Every outcome is one of
// the client's codes.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "FuzzMachineRoot.h"
#include "MessageMonitor/NotificationDocuments.h"
#include "notify.h"
#include "ui/Frontend.h"
#include "win32/ComputerName.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::UseOwnMachineRoot("notification_request");
  static const std::u16string host = [] {
    ui::SetMessageBoxAnswerer([](const ui::MessageBoxRecord&) { return IDOK; });
    WCHAR name[257] = {};
    DWORD length = 256;
    GetComputerNameExW(ComputerNameDnsHostname, name, &length);
    return std::u16string(name);
  }();
  fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  const std::uint8_t style = input.Byte();
  const std::string_view rest = input.Rest();
  std::u16string request = PayloadText(reinterpret_cast<const BYTE*>(rest.data()), rest.size());
  if (mode & 1) request = MessageBoxRequest(request, style, u"Orvanta", host);
  const int code = HandleNotificationRequest(request);
  FUZZ_CHECK(code >= kAnswerNone && code <= kAnswerNotDisplayed);
  return 0;
}
