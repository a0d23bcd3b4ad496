// The shared names' invariants: the pieces that callers put together give the paths they expect,
// names that two records share agree, and the tables hold no two entries for one thing. Their
// spellings are checked where they matter: in the golden status documents (PrinterInfo_test,
// PrinterInfo1_test, PrinterInfo2_test, SuppliesStatus_test) and the driver files (DriverFiles_test).
#include <gtest/gtest.h>

#include <set>

#include "com/OleAuto_testhelper.h"
#include "common/coloradjustment/UtilityConstants.h"
#include "common/files/LogLocations.h"
#include "common/files/PackageNames.h"
#include "common/files/ServiceFolder.h"
#include "common/status/PrinterInfoNames.h"
#include "common/status/PrinterStateNames.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

TEST(SharedConstants, FoldersAndFilesAppendAsTheyStand) {
  // The logs land in the machine's c: drive folder that the support instructions name.
  EXPECT_EQ(win32::MapPath(kDebugFolderW), win32::MachineRoot() + "/c/XPSDriverLog");
  EXPECT_EQ(win32::Utf16ToUtf8(kDebugFolderW), kDebugFolder);
  EXPECT_EQ(kUsbLogFolder + "log.txt", kUsbLogFile);
  EXPECT_EQ(kDriverLogFile, kDebugFolder + "\\log.txt");
  // Folder names carry their leading separator, so they append to a base path as they stand.
  EXPECT_EQ(u"C:\\Program Files\\Mirelda" + kProductFolder + kServiceFolder + kWebProxyServiceFile,
            u"C:\\Program Files\\Mirelda\\Orvanta\\Service\\vlq07XPSWinService.exe");
}

TEST(SharedConstants, StatusDocumentNames) {
  // A section and the element that opens it, and two spellings of one hopper type, are one name.
  EXPECT_EQ(Text(kSectionLaminator), Text(kNameLaminator));
  EXPECT_EQ(kWordSingleHopper, kWordHopperTypeSingleHopper);
  // The magstripe words are told apart by the whole word (PrinterInfo2 compares them).
  EXPECT_NE(kWordMagstripeIso, kWordMagStripeJis);
  EXPECT_TRUE(kWordEmpty.empty());
}

TEST(SharedConstants, TablesInTheirOrder) {
  const std::set<std::u16string> models(ModelNameList.begin(), ModelNameList.end());
  EXPECT_EQ(models.size(), ModelNameList.size()) << "a model is listed twice";
  EXPECT_EQ(models.count(u""), 0u);
  // Every colour profile has a key of its own, usable as a file and value name.
  std::set<std::string> keys;
  for (const auto& [name, key] : ColorProfileKeyTable) {
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(keys.insert(key).second) << key;
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
              std::string::npos)
        << key;
  }
}

}  // namespace
