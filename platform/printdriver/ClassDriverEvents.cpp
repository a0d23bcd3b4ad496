/*
 * Delivers printer, driver and upgrade events from the print system to the class driver's plug-in.
 * Handlers installed at load time copy the caller's strings into writable buffers and call the
 * exported Drv functions. Each export checks its arguments, finds the driver description, loads
 * the plug-in through a PluginHost that lives for that one call, and passes the event on. An
 * export returns FALSE with the last error set only for bad arguments or a description that cannot
 * be read; a failure inside the plug-in is traced and the call still succeeds.
 */
#include "printdriver/ClassDriver.h"

#include "spooler/DriverEvents.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace printdriver {

namespace {

// Sets the last error and yields FALSE, so an export can refuse a call in one return statement.
BOOL Failed(DWORD error) {
  SetLastError(error);
  return FALSE;
}

void OnPrinterEvent(const std::u16string& printer, INT event, DWORD flags, LPARAM lParam) {
  // The export takes a writable LPWSTR, so it gets a copy rather than the caller's const string.
  std::u16string name = printer;
  if (!DrvPrinterEvent(name.data(), event, flags, lParam))
    TRACE_WARNING("class driver: printer event %d of %s not delivered (%u)", event, win32::Utf16ToUtf8(printer).c_str(),
                  GetLastError());
}

void OnDriverEvent(const spooler::DriverRecord& driver, DWORD event) {
  // info below holds bare pointers into these strings, so they have to stay alive and unmodified
  // until DrvDriverEvent returns.
  std::u16string name = driver.name, environment = driver.environment, path = driver.driverPath, data = driver.dataFile,
                 config = driver.configFile;
  DRIVER_INFO_2W info{};
  info.cVersion = driver.version;
  info.pName = name.data();
  info.pEnvironment = environment.data();
  info.pDriverPath = path.data();
  info.pDataFile = data.data();
  info.pConfigFile = config.data();
  if (!DrvDriverEvent(event, 2, reinterpret_cast<LPBYTE>(&info), 0))
    TRACE_WARNING("class driver: driver event %u of %s not delivered (%u)", event, win32::Utf16ToUtf8(name).c_str(),
                  GetLastError());
}

void OnUpgradePrinter(const std::u16string& printer, const std::u16string& oldDriverDirectory) {
  std::u16string name = printer, folder = oldDriverDirectory;
  DRIVER_UPGRADE_INFO_1 info{name.data(), folder.data()};
  if (!DrvUpgradePrinter(1, reinterpret_cast<LPBYTE>(&info)))
    TRACE_WARNING("class driver: the upgrade of %s not delivered (%u)", win32::Utf16ToUtf8(printer).c_str(),
                  GetLastError());
}

// The print system reaches the class driver's events once the driver is loaded in the process.
const bool kHandlersInstalled = [] {
  // Runs during static initialization; the constant exists only so that this call is made.
  spooler::SetDriverEventHandlers({&OnPrinterEvent, &OnDriverEvent, &OnUpgradePrinter});
  return true;
}();

}  // namespace

BOOL DrvPrinterEvent(LPWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM lParam) {
  if (!pPrinterName) return Failed(ERROR_INVALID_PARAMETER);
  std::shared_ptr<const DriverDescription> description;
  std::string error;
  if (DWORD e = QueueDescription(pPrinterName, description, error)) return Failed(e);
  // No error and no description means the driver has nothing to notify, which counts as success.
  // The error check has to come first to tell the two cases apart.
  if (!description) return TRUE;
  PluginHost plugin(pPrinterName, description.get());
  if (plugin.Ui()) {
    const HRESULT hr = plugin.Ui()->PrinterEvent(pPrinterName, iDriverEvent, dwFlags, lParam);
    // E_NOTIMPL is a plug-in declining the event, so it is not traced as a failure.
    if (FAILED(hr) && hr != E_NOTIMPL)
      TRACE_WARNING("class driver: the plug-in's PrinterEvent(%d) gave 0x%08X", iDriverEvent,
                    static_cast<unsigned>(hr));
  }
  return TRUE;
}

BOOL DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam) {
  // The cast below is valid only for level 2, so other levels are refused before the block is
  // read.
  if (!pDriverInfo || dwLevel != 2) return Failed(ERROR_INVALID_PARAMETER);
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(pDriverInfo);
  std::shared_ptr<const DriverDescription> description;
  std::string error;
  const std::u16string environment = info->pEnvironment ? info->pEnvironment : spooler::kDefaultEnvironment;
  if (DWORD e =
          DriverDescriptionOf(info->pDataFile ? info->pDataFile : u"", info->cVersion, environment, description, error))
    return Failed(e);
  if (!description) return TRUE;
  PluginHost plugin(u"", description.get());
  if (plugin.Ui()) {
    const HRESULT hr = plugin.Ui()->DriverEvent(dwDriverEvent, dwLevel, pDriverInfo, lParam);
    if (FAILED(hr) && hr != E_NOTIMPL)
      TRACE_WARNING("class driver: the plug-in's DriverEvent(%u) gave 0x%08X", dwDriverEvent,
                    static_cast<unsigned>(hr));
  }
  return TRUE;
}

BOOL DrvUpgradePrinter(DWORD dwLevel, LPBYTE pDriverUpgradeInfo) {
  if (dwLevel != 1 || !pDriverUpgradeInfo) return Failed(ERROR_INVALID_PARAMETER);
  const auto* info = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(pDriverUpgradeInfo);
  // The description is looked up by printer name, so the name is required. The old driver
  // directory is not checked and reaches the plug-in as given, null included.
  if (!info->pPrinterName) return Failed(ERROR_INVALID_PARAMETER);
  std::shared_ptr<const DriverDescription> description;
  std::string error;
  if (DWORD e = QueueDescription(info->pPrinterName, description, error)) return Failed(e);
  if (!description) return TRUE;
  PluginHost plugin(info->pPrinterName, description.get());
  if (plugin.Ui()) {
    const HRESULT hr = plugin.Ui()->UpgradePrinter(dwLevel, pDriverUpgradeInfo);
    if (FAILED(hr) && hr != E_NOTIMPL)
      TRACE_WARNING("class driver: the plug-in's UpgradePrinter gave 0x%08X", static_cast<unsigned>(hr));
  }
  return TRUE;
}

}  // namespace printdriver
