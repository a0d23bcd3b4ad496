// Names of the package's folders and files, of the installation medium's folders and of the
// network installer's command keywords and options. Folder and file names begin with a backslash
// and are appended to a base path as they stand.
#pragma once

#include <string>

const std::u16string kDriverVersionFolder = u"\\3";
const std::u16string kDriversFolder = u"\\Drivers";
const std::u16string kMediumUsbFolder = u"\\USB";
const std::u16string kProcessorX86Folder = u"\\x86";
const std::u16string kProcessorI386Folder = u"\\i386";
const std::u16string kProcessorAmd64Folder = u"\\AMD64";
const std::u16string kMediumNetworkFolder = u"\\network";
const std::u16string kMediumAutoPlayFolder = u"\\AutoPlay";
const std::u16string kWindows7Folder = u"\\Windows7";
const std::u16string kWindows8Folder = u"\\Windows8";
const std::u16string kWindows10Folder = u"\\Windows10";
const std::u16string kMediumImagesFolder = u"\\Images";
const std::u16string kCardPrinterFolder = u"C:\\CardPrinter";

// Install modes and options of the network installer's command line.
const std::string kInstallModeNetwork = "network";
const std::string kInstallModeUsb = "usb";
const std::string kInstallModeUninstall = "uninstall";
const std::string kInstallModeUpgrade = "upgrade";
const std::string kOptionPrinterName = "PrinterName";

// Sub-folders of the settings folder that the network installer copies.
const std::u16string kBitmapsFolder = u"\\Bitmaps";
const std::u16string kBitmaps300x300Folder = u"\\300x300Bitmaps";
const std::u16string kBitmaps300x600Folder = u"\\300x600Bitmaps";
const std::u16string kBitmaps300x1200Folder = u"\\300x1200Bitmaps";
const std::u16string kBitmaps600x600Folder = u"\\600x600Bitmaps";
const std::u16string kSampleIniFolder = u"\\SampleINI";
const std::u16string kSampleImagesFolder = u"\\SampleImages";
const std::u16string kStaticImagesFolder = u"\\StaticImages";
const std::u16string kLandingStaticFolder = u"\\static";
const std::u16string kUsbLandingPageFolder = u"\\USBLandingPage";

// Files of the package.
const std::u16string kMonitorFile = u"\\vlq07mon.dll";
const std::u16string kUsbLanDriverFile = u"\\vlq07bdblan.sys";
const std::u16string kUninstallerFile = u"\\vlq07uninst.exe";
const std::u16string kWebProxyServiceFile = u"\\vlq07XPSWinService.exe";
const std::u16string kPipelineConfigFile = u"\\vlq07PipelineConfig.xml";
const std::u16string kDriverBudFile = u"\\vlq07drv.bud";
const std::u16string kUiPluginFile = u"\\vlq07UI.dll";
const std::u16string kAttributionTableFile = u"\\Orvanta_Driver_Open_Source_Attribution_Table.html";
const std::u16string kProductFolder = u"\\Orvanta";
const std::u16string kUninstallShortcutFile = u"\\Orvanta Uninstall.lnk";
const std::u16string kUninstallShortcutName = u"Orvanta Uninstall";
const std::u16string kSampleCardSetupFile = u"\\DriverSampleCardSetup.zip";

// Install options of the network installer; the last two are also keys of section "Global" of
// the printer settings file.
const std::string kOptionMagstripeFonts = "MagstripeFonts";
const std::string kOptionCustomMaskingBitmaps = "CustomMaskingBitmaps";
const std::string kOptionLegacyMagstripeFonts = "LegacyMagstripeFonts";
const std::string kOptionPrintSampleCard = "PrintSampleCard";
const std::string kOptionDisplayDashboard = "DisplayDashboard";

// The dashboard shortcut (its extension stays upper case) and its name.
const std::u16string kDashboardShortcutFile = u"Printer Dashboard.LNK";
const std::u16string kDashboardShortcutName = u"Printer Dashboard";

// The namespace of the driver's private print-ticket and print-capabilities keywords, declared in
// every document the driver produces under the prefix "ns0000".
const std::u16string kPrivateKeywordsNamespace = u"http://schemas.orvanta.example/2009/09/printing/Orvanta";
