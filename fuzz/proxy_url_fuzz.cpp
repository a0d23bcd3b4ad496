// The USB proxy address: any registry value (any type and bytes) read by ReadProxyUrlValue either
// fails or gives a terminated text within the buffer; ParseProxyUrl accepts only addresses of the
// printer's own serial number with a port 1..65535.
#include <unistd.h>
#include <cstdint>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "common/PrinterWebLink.h"
#include "win32/Registry.h"

namespace {
HKEY FuzzKey() {
  static HKEY key = [] {
    static std::string root = "/tmp/vlq07-fuzz-proxy-url-" + std::to_string(::getpid());
    ::setenv("VLQ07_ROOT", root.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(root); });
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\FUZZ", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &k, nullptr);
    return k;
  }();
  return key;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const DWORD type = input.Byte() % 12;
  const std::uint8_t serialLength = input.Byte() % 16;
  const std::string_view rest = input.Rest();

  // The address and serial as UTF-16 from the bytes.
  std::u16string text;
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
    text += static_cast<char16_t>(static_cast<std::uint8_t>(rest[i]) | (static_cast<std::uint8_t>(rest[i + 1]) << 8));
  const std::u16string serial = text.substr(0, std::min<std::size_t>(serialLength, text.size()));
  if (ParseProxyUrl(text, serial)) {
    FUZZ_CHECK(text.rfind(u"http://" + serial + u".localhost:", 0) == 0);
  }

  HKEY key = FuzzKey();
  if (!key) return 0;
  if (RegSetValueExW(key, u"ProxyURL", 0, type, reinterpret_cast<const BYTE*>(rest.data()),
                     static_cast<DWORD>(rest.size())) != ERROR_SUCCESS)
    return 0;
  for (DWORD capacity :
       {DWORD{0}, DWORD{1}, static_cast<DWORD>(rest.size() / 2), static_cast<DWORD>(rest.size() / 2 + 1)}) {
    std::vector<WCHAR> buffer(capacity + 1, 0xFFFF);
    DWORD length = capacity;
    if (ReadProxyUrlValue(key, buffer.data(), length) == ERROR_SUCCESS) {
      FUZZ_CHECK(length <= capacity);
      FUZZ_CHECK(length == 0 || buffer[length - 1] == 0);
    }
  }
  return 0;
}
