// Names of the package's folders and files, of the installation medium's folders and of the
// network installer's command keywords and options. Folder and file names begin with a backslash
// and are appended to a base path as they stand.
#pragma once

#include <string>

inline const std::u16string kDriverVersionFolder = u"\\3";
inline const std::u16string kDriversFolder = u"\\Drivers";
inline const std::u16string kMediumUsbFolder = u"\\USB";
inline const std::u16string kProcessorX86Folder = u"\\x86";
inline const std::u16string kProcessorI386Folder = u"\\i386";
inline const std::u16string kProcessorAmd64Folder = u"\\AMD64";
inline const std::u16string kMediumNetworkFolder = u"\\network";
inline const std::u16string kMediumAutoPlayFolder = u"\\AutoPlay";
inline const std::u16string kWindows7Folder = u"\\Windows7";
inline const std::u16string kWindows8Folder = u"\\Windows8";
inline const std::u16string kWindows10Folder = u"\\Windows10";
inline const std::u16string kMediumImagesFolder = u"\\Images";
inline const std::u16string kCardPrinterFolder = u"C:\\CardPrinter";

// Install modes and options of the network installer's command line.
inline const std::string kInstallModeNetwork = "network";
inline const std::string kInstallModeUsb = "usb";
inline const std::string kInstallModeUninstall = "uninstall";
inline const std::string kInstallModeUpgrade = "upgrade";
inline const std::string kOptionPrinterName = "PrinterName";

// Sub-folders of the settings folder that the network installer copies.
inline const std::u16string kBitmapsFolder = u"\\Bitmaps";
inline const std::u16string kBitmaps300x300Folder = u"\\300x300Bitmaps";
inline const std::u16string kBitmaps300x600Folder = u"\\300x600Bitmaps";
inline const std::u16string kBitmaps300x1200Folder = u"\\300x1200Bitmaps";
inline const std::u16string kBitmaps600x600Folder = u"\\600x600Bitmaps";
inline const std::u16string kSampleIniFolder = u"\\SampleINI";
inline const std::u16string kSampleImagesFolder = u"\\SampleImages";
inline const std::u16string kStaticImagesFolder = u"\\StaticImages";
inline const std::u16string kLandingStaticFolder = u"\\static";
inline const std::u16string kUsbLandingPageFolder = u"\\USBLandingPage";

// Files of the package.
inline const std::u16string kMonitorFile = u"\\vlq07mon.dll";
inline const std::u16string kUsbLanDriverFile = u"\\vlq07bdblan.sys";
inline const std::u16string kUninstallerFile = u"\\vlq07uninst.exe";
inline const std::u16string kWebProxyServiceFile = u"\\vlq07XPSWinService.exe";
inline const std::u16string kPipelineConfigFile = u"\\vlq07PipelineConfig.xml";
inline const std::u16string kDriverBudFile = u"\\vlq07drv.bud";
inline const std::u16string kUiPluginFile = u"\\vlq07UI.dll";
inline const std::u16string kAttributionTableFile = u"\\Orvanta_Driver_Open_Source_Attribution_Table.html";
inline const std::u16string kProductFolder = u"\\Orvanta";
inline const std::u16string kUninstallShortcutFile = u"\\Orvanta Uninstall.lnk";
inline const std::u16string kUninstallShortcutName = u"Orvanta Uninstall";
inline const std::u16string kSampleCardSetupFile = u"\\DriverSampleCardSetup.zip";

// Install options of the network installer; the last two are also keys of section "Global" of
// the printer settings file.
inline const std::string kOptionMagstripeFonts = "MagstripeFonts";
inline const std::string kOptionCustomMaskingBitmaps = "CustomMaskingBitmaps";
inline const std::string kOptionLegacyMagstripeFonts = "LegacyMagstripeFonts";
inline const std::string kOptionPrintSampleCard = "PrintSampleCard";
inline const std::string kOptionDisplayDashboard = "DisplayDashboard";

// The dashboard shortcut (its extension stays upper case) and its name.
inline const std::u16string kDashboardShortcutFile = u"Printer Dashboard.LNK";
inline const std::u16string kDashboardShortcutName = u"Printer Dashboard";

// The namespace of the driver's private print-ticket and print-capabilities keywords, declared in
// every document the driver produces under the prefix "ns0000".
inline const std::u16string kPrivateKeywordsNamespace = u"http://schemas.orvanta.example/2009/09/printing/Orvanta";
