// DocumentPropertiesW for a queue of the class driver, with the test plug-in; the printer's and
// the user's devmodes (levels 8 and 9).
#include "printdriver/DocumentProperties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "printdriver/PluginHost.h"
#include "spooler/winspool.h"
#include "win32/WinError.h"

namespace {

using printdriver::test::TestPlugin;

// The default devmode must carry this name in dmDeviceName, so it is both the queue to open and an
// expected value.
constexpr char16_t kClassQueue[] = u"Orvanta Class";

// Each test starts with the plug-in loaded, a queue installed with a description that names it,
// that description parsed, and an open handle. The helpers build devmodes as byte vectors laid out
// as 220 public bytes, then the core part, then the plug-in's part.
class ClassDevModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.Loaded());
    Install("vlq07TestOemPlugin.dll");
  }
  void TearDown() override {
    // The handle can be null here: tests that swap queues close it and null it before opening
    // another, which also keeps it from being closed twice.
    if (printer) ClosePrinter(printer);
  }
  // Overwrites both `description` and `printer`, so a test that calls it again has to close the
  // old handle first. Afterwards the offset helpers follow the new queue's description.
  void Install(const std::string& module, const std::u16string& queue = kClassQueue) {
    ASSERT_EQ(printdriver::test::InstallClassDriverQueue(queue, u"Orvanta Class",
                                                         printdriver::test::DescriptionWithPlugin(module)),
              ERROR_SUCCESS);
    std::string error;
    ASSERT_EQ(printdriver::QueueDescription(queue, description, error), ERROR_SUCCESS) << error;
    ASSERT_TRUE(OpenPrinterW(queue.c_str(), &printer, nullptr));
  }
  // Mode 0 with no buffers asks for the byte count of a full devmode. A negative result means
  // failure, which the broken-description test relies on.
  LONG Size() { return DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, 0); }
  std::vector<BYTE> Default() {
    // The size is cast to unsigned, so this helper is for queues whose size call succeeds.
    std::vector<BYTE> out(static_cast<std::size_t>(Size()));
    EXPECT_EQ(
        DocumentPropertiesW(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEW>(out.data()), nullptr, DM_OUT_BUFFER),
        IDOK);
    return out;
  }
  // DM_IN_BUFFER | DM_OUT_BUFFER; the result, or what the output held when the call failed.
  LONG Merge(std::vector<BYTE> input, std::vector<BYTE>& out) {
    // The 0xEE fill lets a test tell a failed call that wrote nothing from one that wrote part of
    // a devmode.
    out.assign(static_cast<std::size_t>(Size()), 0xEE);
    // The API takes a non-const input pointer, so `input` is a by-value copy and the caller's
    // bytes stay as they were.
    return DocumentPropertiesW(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEW>(out.data()),
                               reinterpret_cast<PDEVMODEW>(input.data()), DM_IN_BUFFER | DM_OUT_BUFFER);
  }
  // Copies the public part out instead of casting the byte pointer, so tests can change fields
  // freely. Nothing reaches the buffer until SetPublic copies it back.
  static DEVMODEW Public(const std::vector<BYTE>& dm) {
    DEVMODEW p;
    std::memcpy(&p, dm.data(), sizeof p);
    return p;
  }
  static void SetPublic(std::vector<BYTE>& dm, const DEVMODEW& p) { std::memcpy(dm.data(), &p, sizeof p); }
  std::size_t Index(const char* keyword) const { return description->IndexOf(keyword); }
  // The core part grows with the number of features, so the plug-in's offset has to be computed
  // from the description and cannot be a constant.
  std::size_t PluginOffset() const { return 220 + printdriver::CorePartSize(*description); }
  // The tests read these words of the plug-in's part: its size at 0, its signature at 4, a merge
  // count at 12 and a conversion count at 16.
  DWORD PluginWord(const std::vector<BYTE>& dm, std::size_t offset) const {
    DWORD v = 0;
    std::memcpy(&v, dm.data() + PluginOffset() + offset, 4);
    return v;
  }

  TestPlugin plugin;
  std::shared_ptr<const printdriver::DriverDescription> description;
  HANDLE printer = nullptr;
};

TEST_F(ClassDevModeTest, SizeAndDefaultComeFromTheDescriptionAndThePlugin) {
  // The core part is 12 bytes plus one 4-byte selection per feature, so 10 features would take 12
  // + 40 = 52 bytes.
  const std::size_t core = 12 + 4 * description->features.size();
  EXPECT_EQ(Size(), static_cast<LONG>(220 + core + kTestPluginSize));
  // The Size() call above has already loaded the plug-in once; without the reset its lines would
  // precede those of Default() in the exact journal comparison below.
  plugin.Reset();
  const std::vector<BYTE> dm = Default();
  const DEVMODEW p = Public(dm);
  EXPECT_EQ(p.dmSize, 220);
  EXPECT_EQ(p.dmDriverExtra, core + kTestPluginSize);
  EXPECT_EQ(std::u16string(p.dmDeviceName), kClassQueue);
  EXPECT_EQ(p.dmOrientation, DMORIENT_LANDSCAPE);
  // The paper is described in tenths of a millimetre with the short side as width, 54.1 by 85.9
  // mm, even though the default orientation is landscape.
  EXPECT_EQ(p.dmPaperWidth, 541);
  EXPECT_EQ(p.dmPaperLength, 859);
  EXPECT_EQ(std::u16string(p.dmFormName), u"ISO ID-1 (85.60 x 53.98 mm)");
  EXPECT_EQ(p.dmCopies, 1);
  EXPECT_EQ(p.dmDuplex, DMDUP_SIMPLEX);
  EXPECT_TRUE(printdriver::HasCorePart(*description, dm.data(), dm.size()));
  for (std::size_t i = 0; i < description->features.size(); ++i)
    EXPECT_EQ(printdriver::GetSelection(*description, dm, i), description->features[i].DefaultSelection())
        << description->features[i].keyword;
  EXPECT_EQ(PluginWord(dm, 0), kTestPluginSize);
  EXPECT_EQ(PluginWord(dm, 4), kTestPluginSignature);
  // The last byte belongs to the plug-in's part, so its fill value shows that the part reaches the
  // very end of the devmode.
  EXPECT_EQ(dm.back(), kTestPluginFill);
  // Each call loads the plug-in afresh: Default() asks for the size, then for the devmode.
  EXPECT_EQ(plugin.Journal(),
            "GetInfo 1\nGetInfo 3\nPublishDriverInterface\nDevMode 1\n"
            "GetInfo 1\nGetInfo 3\nPublishDriverInterface\nDevMode 1\nDevMode 2\n");
}

TEST_F(ClassDevModeTest, OurDevModeMergesByFieldsCorePartAndThePluginsMerge) {
  std::vector<BYTE> input = Default();
  DEVMODEW p = Public(input);
  // The merge takes public fields by these bits: orientation and copies are named, while the
  // duplex value set below is left out on purpose and must come back as simplex.
  p.dmFields = DM_ORIENTATION | DM_COPIES;
  p.dmOrientation = DMORIENT_PORTRAIT;
  p.dmCopies = 3;
  p.dmDuplex = DMDUP_VERTICAL;  // not named by dmFields: not taken
  SetPublic(input, p);
  // The selections are edited in a copy of the whole devmode and copied back, so the core part of
  // `input` differs from the default in two features.
  std::vector<BYTE> work = input;
  printdriver::SetSelection(*description, work, Index("JobDebowCard"), 1);
  printdriver::SetSelection(*description, work, Index("PaperSize"), 1);
  input.assign(work.begin(), work.end());
  p = Public(input);
  // The field bits are written once more after the selections, so the merge sees exactly these two
  // whatever the public part held by then.
  p.dmFields = DM_ORIENTATION | DM_COPIES;
  SetPublic(input, p);
  plugin.Reset();
  std::vector<BYTE> out;
  ASSERT_EQ(Merge(input, out), IDOK);
  const DEVMODEW r = Public(out);
  EXPECT_EQ(r.dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(r.dmCopies, 3);
  EXPECT_EQ(r.dmDuplex, DMDUP_SIMPLEX);
  EXPECT_EQ(printdriver::GetSelection(*description, out, Index("JobDebowCard")), 1);
  // The card size travels in the core part, and the public fields follow it.
  EXPECT_EQ(printdriver::GetSelection(*description, out, Index("PaperSize")), 1);
  // The paper size is not named in dmFields, yet the width changes from 541 to 567, because option
  // 1 of PaperSize was chosen in the core part.
  EXPECT_EQ(r.dmPaperWidth, 567);
  EXPECT_EQ(std::u16string(r.dmFormName), u"ISO ID-1 Retransfer");
  EXPECT_EQ(PluginWord(out, 12), 1u);  // merged once
  // A devmode of this driver reaches the plug-in as mode 4, while one from another driver arrives
  // as mode 3.
  EXPECT_NE(plugin.Journal().find("DevMode 4 in=40\n"), std::string::npos) << plugin.Journal();
}

TEST_F(ClassDevModeTest, AnotherDriversDevModeKeepsItsPublicFieldsAndIsConverted) {
  // This imitates a foreign devmode: a valid 220-byte public part and 30 private bytes of 0x11
  // that match neither the core part nor the plug-in's part.
  std::vector<BYTE> input(220 + 30, 0x11);
  DEVMODEW p{};
  p.dmSize = 220;
  p.dmDriverExtra = 30;
  p.dmFields = DM_COPIES | DM_ORIENTATION;
  p.dmCopies = 4;
  p.dmOrientation = DMORIENT_PORTRAIT;
  // Duplex is set but not named in dmFields, so the result must keep the default, simplex.
  p.dmDuplex = DMDUP_HORIZONTAL;
  SetPublic(input, p);
  plugin.Reset();
  std::vector<BYTE> out;
  ASSERT_EQ(Merge(input, out), IDOK);
  const DEVMODEW r = Public(out);
  EXPECT_EQ(r.dmCopies, 4);
  EXPECT_EQ(r.dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(r.dmDuplex, DMDUP_SIMPLEX);
  // The 0x11 bytes must not be read as selections, so these features come back with the
  // description's defaults.
  for (const char* keyword : {"JobDebowCard", "PageFrontTopcoatException", "DocumentColorModeDS"})
    EXPECT_EQ(printdriver::GetSelection(*description, out, Index(keyword)),
              description->Find(keyword)->DefaultSelection());
  // The other driver's bytes claim 0x11111111 bytes: the plug-in sees no more than the 30 there.
  EXPECT_NE(plugin.Journal().find("DevMode 3 in=30\n"), std::string::npos) << plugin.Journal();
  EXPECT_EQ(PluginWord(out, 4), kTestPluginSignature);
  EXPECT_EQ(PluginWord(out, 16), 1u);  // converted once
}

TEST_F(ClassDevModeTest, PublicValuesOutOfRangeBecomeTheDefaultOrTheBound) {
  // Each row names one field in dmFields and leaves the others at their defaults, so a wrong
  // result points to one rule. An unknown orientation or duplex falls back to the default, while
  // copies are clamped: 0 becomes 1 and 10000 becomes 9999. The last row shows that a valid duplex
  // value passes through.
  const struct {
    const char* what;
    DWORD fields;
    SHORT orientation, copies, duplex;
    SHORT wantOrientation, wantCopies, wantDuplex;
  } cases[] = {
      {"orientation 7", DM_ORIENTATION, 7, 1, 1, DMORIENT_LANDSCAPE, 1, DMDUP_SIMPLEX},
      {"copies 0", DM_COPIES, 2, 0, 1, DMORIENT_LANDSCAPE, 1, DMDUP_SIMPLEX},
      {"copies 10000", DM_COPIES, 2, 10000, 1, DMORIENT_LANDSCAPE, 9999, DMDUP_SIMPLEX},
      {"duplex 9", DM_DUPLEX, 2, 1, 9, DMORIENT_LANDSCAPE, 1, DMDUP_SIMPLEX},
      {"duplex long edge", DM_DUPLEX, 2, 1, DMDUP_VERTICAL, DMORIENT_LANDSCAPE, 1, DMDUP_VERTICAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh default devmode, so no value carries over from the row
    // before.
    std::vector<BYTE> input = Default();
    DEVMODEW p = Public(input);
    p.dmFields = c.fields;
    p.dmOrientation = c.orientation;
    p.dmCopies = c.copies;
    p.dmDuplex = c.duplex;
    SetPublic(input, p);
    std::vector<BYTE> out;
    ASSERT_EQ(Merge(input, out), IDOK);
    const DEVMODEW r = Public(out);
    EXPECT_EQ(r.dmOrientation, c.wantOrientation);
    EXPECT_EQ(r.dmCopies, c.wantCopies);
    EXPECT_EQ(r.dmDuplex, c.wantDuplex);
  }
  // An unterminated form name of 32 characters is read as those 32: no card size of that name.
  std::vector<BYTE> input = Default();
  DEVMODEW p = Public(input);
  p.dmFields = DM_FORMNAME;
  // Both name arrays are filled to the last element, leaving no terminator. The form name matches
  // no card size and yields the default, and the device name is replaced by the queue's own.
  std::fill(std::begin(p.dmFormName), std::end(p.dmFormName), u'X');
  std::fill(std::begin(p.dmDeviceName), std::end(p.dmDeviceName), u'Y');
  SetPublic(input, p);
  std::vector<BYTE> out;
  ASSERT_EQ(Merge(input, out), IDOK);
  EXPECT_EQ(std::u16string(Public(out).dmFormName), u"ISO ID-1 (85.60 x 53.98 mm)");
  EXPECT_EQ(std::u16string(Public(out).dmDeviceName), kClassQueue);
}

TEST_F(ClassDevModeTest, BadDevModesFailWithNothingWritten) {
  std::vector<BYTE> input = Default();
  DEVMODEW p = Public(input);
  // Any dmSize other than the expected 220 bytes makes the whole devmode invalid, so the call
  // fails instead of merging part of it.
  p.dmSize = 200;
  SetPublic(input, p);
  std::vector<BYTE> out;
  // Clears the last error so that a code left by an earlier call cannot satisfy the check below.
  SetLastError(0);
  EXPECT_LT(Merge(input, out), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(out, std::vector<BYTE>(out.size(), 0xEE));
  // No output buffer.
  EXPECT_LT(DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, DM_OUT_BUFFER), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // A plug-in part whose size field claims more than the devmode holds reaches the plug-in cut.
  input = Default();
  // Unlike a wrong dmSize, a wrong size inside the plug-in's part does not fail the call. The
  // plug-in is handed the 40 bytes that are there instead of the 5000 claimed, and the merged
  // result carries the true size again.
  const DWORD claimed = 5000;
  std::memcpy(input.data() + PluginOffset(), &claimed, 4);
  plugin.Reset();
  ASSERT_EQ(Merge(input, out), IDOK);
  EXPECT_NE(plugin.Journal().find("DevMode 4 in=40\n"), std::string::npos) << plugin.Journal();
  EXPECT_EQ(PluginWord(out, 0), kTestPluginSize);

  // The checker names the field.
  std::string why;
  // The buffer is declared as 230 bytes, which covers the public part but only 10 bytes of the
  // private part that dmDriverExtra announces. The 100 bytes further down do not even cover the
  // public part.
  EXPECT_FALSE(printdriver::CheckDevMode(input.data(), 220 + 10, why));
  EXPECT_NE(why.find("dmDriverExtra"), std::string::npos) << why;
  EXPECT_FALSE(printdriver::CheckDevMode(input.data(), 100, why));
}

TEST_F(ClassDevModeTest, APluginThatFailsLeavesTheDriverWorking) {
  // Each script makes the plug-in fail differently while it is being set up or asked for its
  // devmode. The outcome is the same each time: the devmode shrinks to the public and core parts,
  // and the defaults still work.
  for (const char* script : {"fail GetInfo", "fail PublishDriverInterface", "noclass", "fail DevMode"}) {
    SCOPED_TRACE(script);
    plugin.Reset(script);
    EXPECT_EQ(Size(), static_cast<LONG>(220 + printdriver::CorePartSize(*description)));
    const std::vector<BYTE> dm = Default();
    EXPECT_EQ(Public(dm).dmOrientation, DMORIENT_LANDSCAPE);
  }
  plugin.Reset();
  // Install overwrites the handle, so the first queue's handle is closed here, and nulled in case
  // the second open fails.
  ClosePrinter(printer);
  printer = nullptr;
  Install("vlq07NoSuchPlugin.dll", u"Without Plugin");
  EXPECT_EQ(Size(), static_cast<LONG>(220 + printdriver::CorePartSize(*description)));
}

TEST_F(ClassDevModeTest, PrinterAndUserDevModesAreLevelsEightAndNine) {
  std::vector<BYTE> mine = Default();
  DEVMODEW p = Public(mine);
  p.dmOrientation = DMORIENT_PORTRAIT;
  SetPublic(mine, p);
  HANDLE admin = nullptr;
  // Setting the printer's own devmode, level 8, needs this access; the fixture's handle, opened
  // without defaults, is refused at the end of the test.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(kClassQueue, &admin, &defaults));
  for (DWORD level : {8u, 9u}) {
    SCOPED_TRACE(level);
    DWORD needed = 0;
    // The first call passes no buffer, so it must fail and report the size needed.
    EXPECT_FALSE(GetPrinterW(admin, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Levels 8 and 9 share one layout, a single devmode pointer, so this structure serves both.
    PRINTER_INFO_9W info{reinterpret_cast<PDEVMODEW>(mine.data())};
    ASSERT_TRUE(SetPrinterW(admin, level, reinterpret_cast<LPBYTE>(&info), 0));
    // The size is asked for again because the devmode just stored may need a different buffer.
    ASSERT_FALSE(GetPrinterW(admin, level, nullptr, 0, &needed));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(admin, level, buffer.data(), needed, &needed));
    const auto* got = reinterpret_cast<const PRINTER_INFO_9W*>(buffer.data());
    ASSERT_NE(got->pDevMode, nullptr);
    EXPECT_EQ(got->pDevMode->dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(got->pDevMode->dmDriverExtra, Public(mine).dmDriverExtra);
    // A devmode of another public size is refused.
    std::vector<BYTE> bad = mine;
    reinterpret_cast<DEVMODEW*>(bad.data())->dmSize = 100;
    info.pDevMode = reinterpret_cast<PDEVMODEW>(bad.data());
    EXPECT_FALSE(SetPrinterW(admin, level, reinterpret_cast<LPBYTE>(&info), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The printer's devmode is what DocumentPropertiesW gives.
  EXPECT_EQ(Public(Default()).dmOrientation, DMORIENT_PORTRAIT);
  // The user's devmode needs no administrator; the printer's does.
  PRINTER_INFO_9W none{nullptr};
  // A null devmode pointer is accepted at level 9 and removes the user's devmode, so the read
  // below gets a null pointer back.
  EXPECT_TRUE(SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&none), 0));
  EXPECT_FALSE(SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&none), 0));
  DWORD needed = 0;
  GetPrinterW(printer, 9, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(printer, 9, buffer.data(), needed, &needed));
  EXPECT_EQ(reinterpret_cast<const PRINTER_INFO_9W*>(buffer.data())->pDevMode, nullptr);
  // TearDown closes only `printer`, so this second handle is closed here.
  ClosePrinter(admin);
}

TEST_F(ClassDevModeTest, ABrokenDescriptionFailsTheQueuesCalls) {
  ClosePrinter(printer);
  printer = nullptr;
  // The JSON stops after a member name. Installing and opening the queue still succeed, because
  // the description is first parsed when a call needs it; ERROR_BAD_FORMAT then comes from the
  // parser.
  ASSERT_EQ(printdriver::test::InstallClassDriverQueue(u"Broken", u"Orvanta Class", "{ \"plugin\": "), ERROR_SUCCESS);
  ASSERT_TRUE(OpenPrinterW(u"Broken", &printer, nullptr));
  SetLastError(0);
  EXPECT_LT(Size(), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
}

}  // namespace

namespace {

TEST_F(ClassDevModeTest, TheDocumentConverterAsksThePluginForItsImageCompression) {
  const std::vector<BYTE> dm = Default();
  struct Case {
    const char* script;
    INT compression;
    const char* journal;  // the plug-in's line, or none
  };
  // The expected journal line holds the whole devmode's size, then the plug-in part's size. The
  // string has to outlive `cases`, which keeps pointers into it.
  const std::string asked =
      "AdjustImageCompression " + std::to_string(dm.size()) + " " + std::to_string(kTestPluginSize) + " devmode";
  // The first two rows let the plug-in's answer decide the compression. The third runs without a
  // script, where the plug-in is not asked and PNG is the result.
  const Case cases[] = {
      {"mxdc 1", MXDC_IMAGETYPE_JPEGHIGH_COMPRESSION, asked.c_str()},
      {"mxdc 4", MXDC_IMAGETYPE_PNG, asked.c_str()},
      {nullptr, MXDC_IMAGETYPE_PNG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script ? c.script : "no object");
    plugin.Reset(c.script);
    EXPECT_EQ(printdriver::DocumentImageCompression(kClassQueue, nullptr, dm), c.compression);
    // Checks both directions: the call must appear when a line is expected and must be absent when
    // none is.
    EXPECT_EQ(plugin.Journal().find("AdjustImageCompression") != std::string::npos, c.journal != nullptr);
    if (c.journal) {
      EXPECT_NE(plugin.Journal().find(c.journal), std::string::npos) << plugin.Journal();
    }
  }
  // A queue of another driver, and one that does not exist, print their images as PNG.
  EXPECT_EQ(printdriver::DocumentImageCompression(u"No Such Queue", nullptr, dm), MXDC_IMAGETYPE_PNG);
}

}  // namespace
