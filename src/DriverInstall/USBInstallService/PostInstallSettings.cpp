/*
 * Carries out the optional steps that follow the making of a print queue. ApplyPostInstallSettings
 * reads two switches from the settings file, passes one on to SetUpPrinterDashboard and acts on
 * the other itself afterwards, so the sample card comes after the shortcuts and the web page. A
 * step that cannot be done is traced and the next one still runs.
 */
#include "PostInstallSettings.h"

#include "PrinterWebQuery.h"
#include "SampleCard.h"
#include "ShellFolders.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/KnownFolders.h"

namespace {

constexpr char16_t kDashboardLinkName[] = u"Printer Dashboard.LNK";
constexpr char16_t kDashboardLinkDescription[] = u"Printer Dashboard";
constexpr char16_t kDashboardToolBoxProgram[] = u"vlq07PrinterToolBox.exe";

}  // namespace

bool SetUpPrinterDashboard(std::u16string printerName, bool openWebPage) {
  WCHAR desktop[MAX_PATH] = {};
  if (GetSpecialFolderPath(desktop, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY)) {
    const std::u16string linkPath = std::u16string(desktop) + u"\\" + kDashboardLinkName;
    BSTR target = GetDriverFilePath(SysAllocString(kDashboardToolBoxProgram));
    // Copied before the BSTR is freed; a null result becomes an empty path, since a string cannot
    // be built from a null pointer.
    const std::u16string targetPath = target ? std::u16string(target, SysStringLen(target)) : u"";
    SysFreeString(target);
    // The desktop link alone decides for both shortcuts: when it exists, the Start menu is not
    // looked at, even if its link is missing.
    if (GetFileAttributesW(linkPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
      CreateShellLink(targetPath.c_str(), linkPath.c_str(), kDashboardLinkDescription);
      WCHAR startMenu[MAX_PATH] = {};
      if (GetCommonStartMenuFolder(startMenu)) {
        // The "Orvanta" folder is the network installer's; a save into a missing one is traced.
        const std::u16string startLink = std::u16string(startMenu) + u"\\Orvanta" + u"\\" + kDashboardLinkName;
        CreateShellLink(targetPath.c_str(), startLink.c_str(), kDashboardLinkDescription);
      } else {
        TRACE_ERROR("SetUpPrinterDashboard: no Start-menu folder");
      }
    } else {
      TRACE_INFO(u"SetUpPrinterDashboard: %s is there already", linkPath.c_str());
    }
  } else {
    TRACE_ERROR("SetUpPrinterDashboard: no desktop folder");
  }
  // Does not depend on the shortcuts: the page is opened even when the desktop folder was not
  // found or the link was there already.
  if (openWebPage) {
    std::unique_ptr<PrinterWebLink> link = MakePrinterWebLink(printerName, nullptr);
    const std::u16string url = link->GetPrinterWebPageUrl();
    if (url.empty()) {
      TRACE_INFO(u"SetUpPrinterDashboard: %s has no web page", printerName.c_str());
    } else {
      TRACE_INFO(u"SetUpPrinterDashboard: opening %s", url.c_str());
      link->OpenPrinterWebPage(url);
    }
  }
  return true;
}

void ApplyPostInstallSettings(std::u16string printerName) {
  TRACE_INFO(u"ApplyPostInstallSettings: %s", printerName.c_str());
  const std::u16string settings = GetPrinterSettingsFilePath();
  // The zeros are the defaults that remain when the file or a value is missing, which turns both
  // steps off.
  int printSampleCard = 0;
  int displayDashboard = 0;
  ReadIniInt(settings, u"Global", u"PrintSampleCard", printSampleCard);
  ReadIniInt(settings, u"Global", u"DisplayDashboard", displayDashboard);
  SetUpPrinterDashboard(printerName, displayDashboard != 0);
  if (printSampleCard != 0) {
    TRACE_INFO(u"ApplyPostInstallSettings: printing the sample card on %s", printerName.c_str());
    RunPrintSampleCard(printerName);
  }
}
