// The spellings of the shared names that callers rely on exactly as they stand.
#include <gtest/gtest.h>

#include "common/CardSizeNames.h"
#include "common/LogLocations.h"
#include "common/PackageNames.h"
#include "common/PrinterInfoNames.h"
#include "common/PrinterStateNames.h"
#include "common/ServiceFolder.h"
#include "common/UtilityConstants.h"

namespace {

std::u16string Text(BSTR b) { return std::u16string(b, SysStringLen(b)); }

TEST(SharedConstants, FoldersAndFilesAppendAsTheyStand) {
  EXPECT_EQ(kDebugFolder, "c:\\XPSDriverLog");
  EXPECT_EQ(kDebugFolderW, u"c:\\XPSDriverLog");
  EXPECT_EQ(kUsbLogFolder, "c:\\XPSPrinterDriverUSBLog\\");
  EXPECT_EQ(kUsbLogFolder + "log.txt", kUsbLogFile);
  EXPECT_EQ(kDriverLogFile, kDebugFolder + "\\log.txt");
  EXPECT_EQ(u"C:\\Program Files\\Mirelda" + kProductFolder + kServiceFolder + kWebProxyServiceFile,
            u"C:\\Program Files\\Mirelda\\Orvanta\\Service\\vlq07XPSWinService.exe");
  EXPECT_EQ(kDashboardShortcutFile, u"Printer Dashboard.LNK");
}

TEST(SharedConstants, StatusDocumentNames) {
  EXPECT_EQ(Text(kRecordPrinterSupplies3), u"PrinterSupplies3");
  EXPECT_EQ(Text(kSectionLaminator), Text(kNameLaminator));
  EXPECT_EQ(Text(kNameUSBPCD), u"USBPCD");
  EXPECT_EQ(Text(kNameCustomMonoChromePanelSupport), u"CustomMonoChromePanelSupport");
  EXPECT_EQ(kWordMagstripeIso, u"MagstripeISO");
  EXPECT_EQ(kWordMagStripeJis, u"MagStripeJIS");
  EXPECT_EQ(kWordCommaJis, u", JIS");
  EXPECT_EQ(kWordEmpty, u"");
  EXPECT_EQ(kWordSingleHopper, kWordHopperTypeSingleHopper);
  EXPECT_EQ(Text(kCardSizeIsoId1), u"ISO ID-1 (85.60 x 53.98 mm)");
}

TEST(SharedConstants, TablesInTheirOrder) {
  EXPECT_EQ(ModelNameList, (std::vector<std::u16string>{u"LZ560", u"KW913", u"LZ565", u"GW2"}));
  EXPECT_EQ(ColorProfileKeyTable.size(), 7u);
}

}  // namespace
