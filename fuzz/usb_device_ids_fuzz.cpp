// The USB printer discovery's readers of outside text: the hardware ids and device id of a device
// node, a queue's port list and a published proxy address. None crashes; the pieces of a port
// list are trimmed and never empty; a serial holds no backslash; an accepted address has the
// printer's own prefix.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "WindowsUsbDeviceEnumerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t serialLength = input.Byte() % 16;
  const std::string_view rest = input.Rest();
  std::u16string text;
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
    text += static_cast<char16_t>(static_cast<std::uint8_t>(rest[i]) | (static_cast<std::uint8_t>(rest[i + 1]) << 8));

  // The text as a multi-string of hardware ids.
  std::vector<std::u16string> ids;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == u'\0') {
      if (i > start) ids.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  std::uint16_t vid = 0, pid = 0;
  if (!usb_web_proxy::ParseHardwareIds(ids, vid, pid)) FUZZ_CHECK(vid == 0 && pid == 0);

  const std::u16string serial = usb_web_proxy::SerialFromDeviceId(text);
  FUZZ_CHECK(serial.find(u'\\') == std::u16string::npos);

  for (const std::u16string& piece : usb_web_proxy::SplitPortList(text)) {
    FUZZ_CHECK(!piece.empty());
    FUZZ_CHECK(piece.find(u',') == std::u16string::npos);
    FUZZ_CHECK(piece.front() != u' ' && piece.front() != u'\t' && piece.back() != u' ' && piece.back() != u'\t');
  }

  const std::u16string wanted = text.substr(0, std::min<std::size_t>(serialLength, text.size()));
  if (usb_web_proxy::ParseProxyUrlPort(text, wanted))
    FUZZ_CHECK(text.rfind(u"http://" + wanted + u".localhost:", 0) == 0);
  return 0;
}
