// The printer's capabilities in the queue's section of "PrinterSettings.ini", their publication
// when the port moves to a queue of another name, the queue-level test for waiting Windows jobs
// and the capability tests other parts ask.
#include <vector>

#include "PrinterStateTracker.h"
#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"

// Moves capability values between the tracker's members and the queue's section of the settings
// file, and answers questions about them. Loading gives a member its default before its key is
// read, so the reads depend on what was set just above them. When the queue is renamed, the
// members are written to the section of the new name and the listeners are told last. The spooler
// handle is shared by the rename and the test for waiting jobs; both use it under the worker lock,
// and the test opens it again when it is missing.
void CPrinterStateTracker::LoadCapabilities() {
  // EnsureRibbonCode returns at once when the code is not 0, so without this reset a reload would
  // keep the previous code instead of reading the stored one.
  renderRibbonCode = 0;
  EnsureRibbonCode();
  // Both codes start out equal, so MapStatusData sees a ribbon change only once the printer
  // reports a ribbon with another stored code.
  printRibbon.typeCode = renderRibbonCode;
  printRibbon.regionCode = 0;

  PrintEngine = 0;
  ReadSetting(u"PrintEngine", PrintEngine);

  Color600x600 = 0;
  Monochrome600x600 = 0;
  ReadSetting(u"Color600x600", Color600x600);
  ReadSetting(u"Monochrome600x600", Monochrome600x600);
  PublishDsDriverProperties(PrintEngine, printerName, Color600x600 != 0, Monochrome600x600 != 0);

  LaminatorDetected = KioskDetected = RearInputDetected = 0;
  ReadSetting(u"LaminatorDetected", LaminatorDetected);
  ReadSetting(u"KioskDetected", KioskDetected);
  ReadSetting(u"RearInputDetected", RearInputDetected);

  // Needs PrintEngine, so it has to follow that read. Engine 1 gives 0 as the default of the two
  // plain 300x300 modes and any other engine gives 1; a stored key overrides either.
  const std::uint32_t plainDefault = PrintEngine == 1 ? 0 : 1;
  Color300x300 = plainDefault;
  ReadSetting(u"Color300x300", Color300x300);
  Color300x600 = 0;
  ReadSetting(u"Color300x600", Color300x600);
  Monochrome300x300 = plainDefault;
  ReadSetting(u"Monochrome300x300", Monochrome300x300);
  Monochrome300x600 = Monochrome300x1200 = Topcoat300x300 = 0;
  ReadSetting(u"Monochrome300x600", Monochrome300x600);
  ReadSetting(u"Monochrome300x1200", Monochrome300x1200);
  ReadSetting(u"Topcoat300x300", Topcoat300x300);

  ExceptionSlot = ObscureBlackPanel = OneInputHopper = ThreeInputHopper = SixInputHopper = HopperAutoDetect = 0;
  rewritableFeatureInstalled = 0;
  ReadSetting(u"ExceptionSlot", ExceptionSlot);
  ReadSetting(u"ObscureBlackPanel", ObscureBlackPanel);
  ReadSetting(u"OneInputHopper", OneInputHopper);
  ReadSetting(u"ThreeInputHopper", ThreeInputHopper);
  ReadSetting(u"SixInputHopper", SixInputHopper);
  ReadSetting(u"HopperAutoDetect", HopperAutoDetect);
  ReadSetting(u"RewritableFeatureInstalled", rewritableFeatureInstalled);

  LoadColorProfiles();

  printRibbon.uvCurable = 0;
  ReadSetting(u"UVCurableRibbon", printRibbon.uvCurable);
}

// The new section gets every capability key before the listeners are told, so that a listener
// that reads it at once finds it complete.
void CPrinterStateTracker::PrinterChangeEvent(const std::u16string& newPrinterName) {
  TRACE_INFO("CPrinterStateTracker::PrinterChangeEvent: %ls -> %ls", printerName.c_str(), newPrinterName.c_str());
  // The settings routines use printerName as the section name, so it must change before the writes
  // below. The section of the old name is left as it is.
  printerName = newPrinterName;
  notifyClient.SetPrinterName(newPrinterName);
  {
    // HasQueuedWindowsJobs uses the same handle under this lock, so it cannot meet a handle that
    // is just being closed. The hold ends with the block, before the slower work on the settings
    // file.
    WorkerLockHold hold(*this);
    if (queueHandle) ClosePrinter(queueHandle);
    queueHandle = nullptr;
    if (OpenPrinterW(printerName.c_str(), &queueHandle, nullptr)) {
      TRACE_INFO("CPrinterStateTracker::PrinterChangeEvent: opened %ls", printerName.c_str());
    } else {
      TRACE_ERROR("CPrinterStateTracker::PrinterChangeEvent: OpenPrinter of %ls failed (error %u)", printerName.c_str(),
                  GetLastError());
      // A null handle makes HasQueuedWindowsJobs try to open the queue again, so a failure here is
      // not final.
      queueHandle = nullptr;
    }
  }

  // The values are copied when the table is built. A capability that LoadCapabilities reads needs
  // a row here too, or the renamed queue would come up with its default after the next load.
  const std::vector<std::pair<const char16_t*, std::uint32_t>> keys = {
      {u"RibbonCode", renderRibbonCode},
      {u"Color300x300", Color300x300},
      {u"Color300x600", Color300x600},
      {u"Monochrome300x300", Monochrome300x300},
      {u"Monochrome300x600", Monochrome300x600},
      {u"Monochrome300x1200", Monochrome300x1200},
      {u"Topcoat300x300", Topcoat300x300},
      {u"Topcoat600x600", Topcoat600x600},
      {u"Fluorescent600x600", Fluorescent600x600},
      {u"ExceptionSlot", ExceptionSlot},
      {u"OneInputHopper", OneInputHopper},
      {u"ThreeInputHopper", ThreeInputHopper},
      {u"SixInputHopper", SixInputHopper},
      {u"HopperAutoDetect", HopperAutoDetect},
      {u"RewritableFeatureInstalled", rewritableFeatureInstalled},
      {u"ObscureBlackPanel", ObscureBlackPanel},
      {u"LaminatorDetected", LaminatorDetected},
      {u"KioskDetected", KioskDetected},
      {u"RearInputDetected", RearInputDetected},
      // The keys the mapping writes only on a change, which the new section must hold as well.
      {u"PrintEngine", PrintEngine},
      {u"Color600x600", Color600x600},
      {u"Color600x300", Color600x300},
      {u"Monochrome600x600", Monochrome600x600},
      {u"Monochrome600x300", Monochrome600x300},
      {u"Luster300x300", Luster300x300},
      {u"Luster600x600", Luster600x600},
      {u"Fluorescent300x300", Fluorescent300x300},
      {u"SingleFeed", SingleFeed},
      {u"UVCurableRibbon", printRibbon.uvCurable},
  };
  for (const auto& [key, value] : keys) WriteSetting(key, value);
  // The profile list is text and does not fit the number table, but it too must be in the new
  // section before the listeners are told.
  SaveColorProfiles();

  ::PrinterChangeEvent();
}

// Asks the spooler for the queue's job count. False means either no jobs or a failed open or
// query, so it does not prove that the queue is empty.
bool CPrinterStateTracker::HasQueuedWindowsJobs() {
  WorkerLockHold hold(*this);
  if (!queueHandle && !OpenPrinterW(printerName.c_str(), &queueHandle, nullptr)) {
    TRACE_ERROR("CPrinterStateTracker::HasQueuedWindowsJobs: OpenPrinter of %ls failed (error %u)", printerName.c_str(),
                GetLastError());
    queueHandle = nullptr;
    return false;
  }
  DWORD needed = 0;
  // With no buffer the call is expected to fail with ERROR_INSUFFICIENT_BUFFER and to leave the
  // required size in needed; another error ends the test.
  if (!GetPrinterW(queueHandle, 2, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    TRACE_ERROR("CPrinterStateTracker::HasQueuedWindowsJobs: GetPrinter of %ls failed (error %u)", printerName.c_str(),
                GetLastError());
    return false;
  }
  // The size covers the structure and the strings it points to, which lie in the same buffer. The
  // lower bound keeps the cast below valid even if needed came back as 0.
  std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(PRINTER_INFO_2W)), 0);
  if (!GetPrinterW(queueHandle, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    TRACE_ERROR("CPrinterStateTracker::HasQueuedWindowsJobs: GetPrinter of %ls failed (error %u)", printerName.c_str(),
                GetLastError());
    return false;
  }
  const DWORD jobs = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->cJobs;
  TRACE_VERBOSE("CPrinterStateTracker::HasQueuedWindowsJobs: %ls: %u jobs", printerName.c_str(), jobs);
  return jobs != 0;
}

// The state is the reverse of the option: 0 means enabled, 1 not enabled. MapPrinterInformation
// sets 0 first and calls this just for A1 and listed models, so other models pass without the
// option.
void CPrinterStateTracker::CheckDriverEnableOption() {
  if (driverEnableOption) {
    driverEnableState = 0;
    TRACE_INFO("CPrinterStateTracker::CheckDriverEnableOption: %ls: the driver is enabled for %ls", printerName.c_str(),
               modelName.c_str());
  } else {
    driverEnableState = 1;
    TRACE_ERROR("CPrinterStateTracker::CheckDriverEnableOption: %ls: the driver is not enabled for %ls",
                printerName.c_str(), modelName.c_str());
  }
}

// Counts the reported modules or the stored detection, so a laminator is known from the settings
// before the printer has answered. The installed supplies are traced but do not affect the result.
bool CPrinterStateTracker::HasLaminator() {
  const bool has = L1Laminate != 0 || L2Laminate != 0 || LaminatorDetected != 0;
  TRACE_VERBOSE("CPrinterStateTracker::HasLaminator: %ls: L1 supply %u, L2 supply %u, L1 %u, L2 %u, detected %u",
                printerName.c_str(), l1Laminate.installed, l2Laminate.installed, L1Laminate, L2Laminate,
                LaminatorDetected);
  return has;
}

bool CPrinterStateTracker::HasKiosk() {
  const bool has = Kiosk != 0 || KioskDetected != 0;
  TRACE_VERBOSE("CPrinterStateTracker::HasKiosk: %ls: %s", printerName.c_str(), has ? "Yes" : "No");
  return has;
}

// The order of the tests decides: a printer with both OneInputHopper and ExceptionSlot gives 1,
// not 0, and one with none of the flags gives 3. The numbers differ from those of
// GetInputHopperKind, where a six-position hopper gives 3 or 4 instead of 2, so the two results
// cannot be exchanged.
std::uint32_t CPrinterStateTracker::GetHopperKind() {
  std::uint32_t kind = 3;
  if (ThreeInputHopper || SixInputHopper)
    kind = 2;
  else if (OneInputHopper)
    kind = 1;
  else if (ExceptionSlot || SingleFeed)
    kind = 0;
  TRACE_VERBOSE("CPrinterStateTracker::GetHopperKind: %ls: %u", printerName.c_str(), kind);
  return kind;
}
