// A print queue's "Port" value of any type and bytes, read by ReadPrinterPortList: only REG_SZ and
// REG_EXPAND_SZ give ports, and every port is a non-empty name without a comma or blanks at its
// ends.
#include <cstdint>
#include <set>
#include <string>

#include "FuzzInput.h"
#include "FuzzMachineRoot.h"
#include "RegistryCleanup.h"
#include "win32/Registry.h"

namespace {

HKEY FuzzKey() {
  static HKEY key = [] {
    fuzz::UseOwnMachineRoot("port-list");
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\control\\Print\\Printers\\FUZZ", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &k, nullptr);
    return k;
  }();
  return key;
}

bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const DWORD type = input.Byte() % 12;
  const std::string_view rest = input.Rest();
  HKEY key = FuzzKey();
  if (!key) return 0;
  if (RegSetValueExW(key, u"Port", 0, type, reinterpret_cast<const BYTE*>(rest.data()),
                     static_cast<DWORD>(rest.size())) != ERROR_SUCCESS)
    return 0;
  const std::set<std::u16string> ports = ReadPrinterPortList(key);
  if (type != REG_SZ && type != REG_EXPAND_SZ) FUZZ_CHECK(ports.empty());
  for (const std::u16string& port : ports) {
    FUZZ_CHECK(!port.empty());
    FUZZ_CHECK(port.find(u',') == std::u16string::npos);
    FUZZ_CHECK(port.find(u'\0') == std::u16string::npos);
    FUZZ_CHECK(!Blank(port.front()) && !Blank(port.back()));
  }
  return 0;
}
