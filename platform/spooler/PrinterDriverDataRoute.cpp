// A queue's driver data has one home, the spooler store. The registry path
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Print\Printers\<queue>\PrinterDriverData
// is routed to it, so a value the language monitor writes through the registry is the value the
// renderer reads with GetPrinterDataExW, and it follows the queue's renames and deletion. A name
// that is no queue of the store stays an ordinary registry key.
#include <memory>
#include <string>
#include <vector>

#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "win32/RegistryRoute.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace spooler {
namespace {

class PrinterDriverDataRoute : public win32::registry::KeyRoute {
 public:
  bool Claims(const std::vector<std::u16string>& path, std::u16string& owner) override {
    static constexpr std::u16string_view kPrefix[] = {u"System", u"CurrentControlSet", u"Control", u"Print",
                                                      u"Printers"};
    if (path.size() != 7 || !win32::EqualIgnoreAsciiCase(path[6], kPrinterDriverDataKey)) return false;
    for (std::size_t i = 0; i < 5; ++i)
      if (!win32::EqualIgnoreAsciiCase(path[i], kPrefix[i])) return false;
    PrinterRecord printer;
    if (SpoolerStore::GetPrinter(path[5], printer) != ERROR_SUCCESS) return false;
    owner = printer.name;
    return true;
  }

  DWORD QueryValue(const std::u16string& owner, std::u16string_view name, win32::registry::Value& value) override {
    PrinterDataValue data;
    if (DWORD e = Translate(SpoolerStore::GetPrinterData(owner, kPrinterDriverDataKey, name, data))) return e;
    value.name = std::u16string(name);
    value.type = data.type;
    value.data = std::move(data.data);
    return ERROR_SUCCESS;
  }

  DWORD SetValue(const std::u16string& owner, std::u16string_view name, DWORD type, const BYTE* data,
                 std::size_t size) override {
    PrinterDataValue value{type, size ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>()};
    return Translate(SpoolerStore::SetPrinterData(owner, kPrinterDriverDataKey, name, value));
  }

  DWORD DeleteValue(const std::u16string& owner, std::u16string_view name) override {
    return Translate(SpoolerStore::DeletePrinterData(owner, kPrinterDriverDataKey, name));
  }

  DWORD EnumValue(const std::u16string& owner, DWORD index, win32::registry::Value& value) override {
    std::vector<std::pair<std::u16string, PrinterDataValue>> all;
    if (DWORD e = Translate(SpoolerStore::ListPrinterData(owner, kPrinterDriverDataKey, all))) return e;
    if (index >= all.size()) return ERROR_NO_MORE_ITEMS;
    value.name = all[index].first;
    value.type = all[index].second.type;
    value.data = all[index].second.data;
    return ERROR_SUCCESS;
  }

 private:
  // The registry's answers: a queue deleted meanwhile is a deleted key; a store that cannot be
  // read is a damaged registry file.
  static DWORD Translate(DWORD e) {
    if (e == ERROR_INVALID_PRINTER_NAME) return ERROR_KEY_DELETED;
    if (e == RPC_S_SERVER_UNAVAILABLE) return ERROR_CANTREAD;
    return e;
  }
};

[[maybe_unused]] const bool routeInstalled = [] {
  win32::registry::SetKeyRoute(std::make_shared<PrinterDriverDataRoute>());
  return true;
}();

}  // namespace
}  // namespace spooler
