/*
 * Answers an application's requests for a printer's devmode: its size, its current content, that
 * content merged with the caller's, or the outcome of a dialog. The printer's record is read
 * first, and its queue name decides the path. A queue without a description is served here from
 * its stored devmode or a built-in default. For the others the devmode is validated, merged and
 * shown through the class driver's functions, and the caller's buffer is written last.
 */
#include "printdriver/DocumentProperties.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

namespace {

DEVMODEW DriverDefault(const std::u16string& name) {
  DEVMODEW dm{};
  // One place is kept back so that the zeroed array still ends the name with a null; longer names
  // are cut.
  const std::size_t n = std::min<std::size_t>(name.size(), CCHDEVICENAME - 1);
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), dm.dmDeviceName);
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmFields = DM_ORIENTATION | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES | DM_COLOR | DM_DUPLEX | DM_FORMNAME;
  dm.dmOrientation = DMORIENT_LANDSCAPE;
  // Paper lengths are in tenths of a millimetre, so these are 85.9 by 54.1 mm.
  dm.dmPaperLength = 859;
  dm.dmPaperWidth = 541;
  dm.dmScale = 100;
  dm.dmCopies = 1;
  dm.dmColor = DMCOLOR_COLOR;
  dm.dmDuplex = DMDUP_SIMPLEX;
  const std::u16string form = u"ISO ID-1 (85.60 x 53.98 mm)";
  std::copy(form.begin(), form.end(), dm.dmFormName);
  return dm;
}

// Takes over only the fields whose bits are set in the source. With just DM_COPIES set and
// dmCopies 3, the copies change and the rest stays. Sizes and driver extra are not touched, so the
// target's length still holds.
void Merge(DEVMODEW& into, const DEVMODEW& from) {
  const DWORD f = from.dmFields;
  if (f & DM_ORIENTATION) into.dmOrientation = from.dmOrientation;
  if (f & DM_PAPERSIZE) into.dmPaperSize = from.dmPaperSize;
  if (f & DM_PAPERLENGTH) into.dmPaperLength = from.dmPaperLength;
  if (f & DM_PAPERWIDTH) into.dmPaperWidth = from.dmPaperWidth;
  if (f & DM_SCALE) into.dmScale = from.dmScale;
  if (f & DM_COPIES) into.dmCopies = from.dmCopies;
  if (f & DM_DEFAULTSOURCE) into.dmDefaultSource = from.dmDefaultSource;
  if (f & DM_PRINTQUALITY) into.dmPrintQuality = from.dmPrintQuality;
  if (f & DM_COLOR) into.dmColor = from.dmColor;
  if (f & DM_DUPLEX) into.dmDuplex = from.dmDuplex;
  if (f & DM_YRESOLUTION) into.dmYResolution = from.dmYResolution;
  if (f & DM_TTOPTION) into.dmTTOption = from.dmTTOption;
  if (f & DM_COLLATE) into.dmCollate = from.dmCollate;
  if (f & DM_FORMNAME) std::memcpy(into.dmFormName, from.dmFormName, sizeof into.dmFormName);
  if (f & DM_MEDIATYPE) into.dmMediaType = from.dmMediaType;
  into.dmFields |= f;
}

// The service for a driver without a description.
LONG PlainDocumentProperties(const PRINTER_INFO_2W* info, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                             PDEVMODEW pDevModeInput, DWORD fMode) {
  const std::u16string name = pDeviceName ? pDeviceName : (info->pPrinterName ? info->pPrinterName : u"");
  // The printer's stored device mode (public part and driver extra), else the driver's default.
  std::vector<BYTE> current;
  // A stored devmode with another public size is passed over in favour of the default.
  if (info->pDevMode && info->pDevMode->dmSize == sizeof(DEVMODEW)) {
    const BYTE* p = reinterpret_cast<const BYTE*>(info->pDevMode);
    current.assign(p, p + info->pDevMode->dmSize + info->pDevMode->dmDriverExtra);
  } else {
    const DEVMODEW dm = DriverDefault(name);
    const BYTE* p = reinterpret_cast<const BYTE*>(&dm);
    current.assign(p, p + sizeof dm);
  }
  if (fMode == 0) return static_cast<LONG>(current.size());
  if (fMode & DM_OUT_BUFFER) {
    if (!pDevModeOutput) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    DEVMODEW result;
    std::memcpy(&result, current.data(), sizeof result);
    if ((fMode & DM_IN_BUFFER) && pDevModeInput) {
      DEVMODEW input;
      // The input is copied before anything is written, because it may be the same buffer as the
      // output.
      std::memcpy(&input, pDevModeInput, sizeof input);
      Merge(result, input);
    }
    std::memcpy(pDevModeOutput, &result, sizeof result);
    // The driver extra comes from the stored devmode; the input's is not merged. The bytes written
    // equal the size that fMode 0 reports.
    if (current.size() > sizeof result)
      std::memcpy(reinterpret_cast<BYTE*>(pDevModeOutput) + sizeof result, current.data() + sizeof result,
                  current.size() - sizeof result);
  }
  return IDOK;
}

LONG Failed(DWORD error) {
  SetLastError(error);
  return -1;
}

}  // namespace

LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode) {
  DWORD needed = 0;
  // Called without a buffer only to learn the size. The record's strings and devmode are read
  // through pointers inside it, so the buffer must outlive info.
  GetPrinterW(hPrinter, 2, nullptr, 0, &needed);
  if (needed == 0) return -1;
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(hPrinter, 2, buffer.data(), needed, &needed)) return -1;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  const std::u16string printer = info->pPrinterName ? info->pPrinterName : u"";
  std::shared_ptr<const printdriver::DriverDescription> description;
  std::string error;
  if (DWORD e = printdriver::QueueDescription(printer, description, error)) return Failed(e);
  // No error and no description means an ordinary queue, not a failure.
  if (!description) return PlainDocumentProperties(info, pDeviceName, pDevModeOutput, pDevModeInput, fMode);

  // The description is declared earlier and is therefore destroyed after the plug-in host that was
  // given its raw pointer.
  printdriver::PluginHost plugin(printer, description.get());
  if (fMode == 0) return static_cast<LONG>(printdriver::DevModeSize(*description, plugin));
  std::vector<BYTE> stored;
  if (info->pDevMode) {
    const BYTE* p = reinterpret_cast<const BYTE*>(info->pDevMode);
    stored.assign(p, p + info->pDevMode->dmSize + info->pDevMode->dmDriverExtra);
  }
  std::vector<BYTE> result = printdriver::ValidDevMode(*description, plugin, stored);
  if ((fMode & DM_IN_BUFFER) && pDevModeInput) {
    // The caller's devmode is as long as its own fields say; only its public size is checked.
    if (pDevModeInput->dmSize != sizeof(DEVMODEW)) {
      TRACE_ERROR("DocumentPropertiesW: the input devmode's dmSize is %u, not 220", pDevModeInput->dmSize);
      return Failed(ERROR_INVALID_PARAMETER);
    }
    // With dmDriverExtra 400 this is 620 bytes. They are copied, and the output is written only at
    // the end, so both pointers may name one buffer.
    const std::size_t size = sizeof(DEVMODEW) + pDevModeInput->dmDriverExtra;
    const std::vector<BYTE> input(reinterpret_cast<const BYTE*>(pDevModeInput),
                                  reinterpret_cast<const BYTE*>(pDevModeInput) + size);
    result = printdriver::MergeDevMode(*description, plugin, result, input.data(), input.size());
  }
  // Tested before the sheet opens, so the user is not asked for choices that could not be
  // returned.
  if ((fMode & DM_OUT_BUFFER) && !pDevModeOutput) return Failed(ERROR_INVALID_PARAMETER);
  LONG answer = IDOK;
  if (fMode & DM_IN_PROMPT) answer = printdriver::ShowDocumentSheet(hWnd, plugin, *description, result);
  if (answer < 0) return answer;
  // Cancel leaves the caller's buffer as it was. No buffer length is passed in, so the caller must
  // provide room for the whole devmode, having asked for its size with fMode 0.
  if ((fMode & DM_OUT_BUFFER) && answer == IDOK) std::memcpy(pDevModeOutput, result.data(), result.size());
  return answer;
}
