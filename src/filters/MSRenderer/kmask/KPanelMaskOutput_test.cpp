/*
 * Runs the black-panel branch against a "KMask.INI" written for each case and an archive kept in
 * memory, then compares member names and bytes. The fixture supplies the panel, a fixed clock and
 * a counted answer to the hopper query, so the number of masks and the queries made can be
 * foretold. Expected bytes are made by applying a single built-in mask to the same panel, which
 * also pins the order in which the copies leave.
 */
#include "filters/MSRenderer/kmask/KPanelMaskOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/files/ConfigFile.h"
#include "common/system/HrError.h"
#include "filters/MSRenderer/kmask/MaskImages.h"
#include "filters/MSRenderer/kmask/MaskPanels_testhelper.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"

namespace {

struct Archive {
  std::vector<std::pair<std::string, std::string>> members;
  // The returned function holds a pointer to this Archive, which must outlive it.
  AddArchiveMember Adder() {
    return [this](const BYTE* bytes, std::size_t size, const char* name) -> HRESULT {
      if (!bytes || size == 0) return E_INVALIDARG;
      members.emplace_back(name, std::string(reinterpret_cast<const char*>(bytes), size));
      return S_OK;
    };
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.first);
    return names;
  }
};

class KPanelBranch : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // Removes the settings, so that the next test starts without a "KMask.INI".
  void TearDown() override { std::filesystem::remove(path); }
  // The tick count decides how many masks are used, so it is fixed here; the default 1000 is even.
  // The braced inputs in the tests give record text, print engine, job hopper and side, in that
  // order.
  KPanelSideOutcome Run(Archive& archive, KPanelSideInput input, ULONGLONG tick = 1000) {
    win32::ManualClock clock(win32::ManualClock::Mode::Blocking, tick);
    win32::ScopedClock use(clock);
    return WriteKPanelMembers(archive.Adder(), panel, input, [this] {
      ++hopperQueries;
      return hopperAnswer;
    });
  }
  const std::string path = win32::MapPath(GetConfigFilePath(CONFIG_FILE_KMASK));
  const std::string panel = masktest::OneBitPng(masktest::BlackRows(1013, std::vector<bool>(638, true)));
  int hopperQueries = 0;
  std::uint16_t hopperAnswer = 1;
};

TEST_F(KPanelBranch, WithoutKMaskIniTheBlackPanelGoesOutOnce) {
  for (std::uint32_t engine : {0u, 1u}) {
    Archive archive;
    const KPanelSideOutcome outcome = Run(archive, {u"", engine, 2, 1});
    EXPECT_EQ(archive.Names(), std::vector<std::string>{"K.png"});
    EXPECT_EQ(archive.members[0].second, panel);
    EXPECT_EQ(outcome.filterError, 0);
    EXPECT_FALSE(outcome.kPanelMasked);
  }
  EXPECT_EQ(hopperQueries, 0);
}

TEST_F(KPanelBranch, MaskedCopiesByTickParity) {
  Write("[AllPrintersFlags]\nMaskKPanel=1\nMaxBitmapCount=3\n");
  Archive even, odd;
  EXPECT_TRUE(Run(even, {u"", 0, 0, 0}, 1000).kPanelMasked);
  EXPECT_EQ(even.Names(), (std::vector<std::string>{"K.png", "K2.png"}));
  // An even tick with a maximum of 3 gives two masks. The shuffle puts the second copy first, so
  // "K.png" carries "Int02of02", resource 113.
  EXPECT_EQ(even.members[0].second, ApplyMaskToPanel(panel, LoadPngResource(113)));
  EXPECT_TRUE(Run(odd, {u"", 0, 0, 1}, 1001).kPanelMasked);
  EXPECT_EQ(odd.Names(), (std::vector<std::string>{"K.png", "K2.png", "K3.png"}));
  // Three copies leave in the order 3, 1, 2, so the first is "Int03of03", resource 105.
  EXPECT_EQ(odd.members[0].second, ApplyMaskToPanel(panel, LoadPngResource(105)));

  Write("[AllPrintersFlags]\nMaskKPanel=1\nMaxBitmapCount=5\n");
  Archive five;
  Run(five, {u"", 0, 0, 0}, 7);
  EXPECT_EQ(five.Names(), (std::vector<std::string>{"K.png", "K2.png", "K3.png", "K4.png", "K5.png"}));
  // Five copies leave in the order 5, 1, 4, 2, 3, so the third member is "Int04of05", resource
  // 110.
  EXPECT_EQ(five.members[2].second, ApplyMaskToPanel(panel, LoadPngResource(110)));
  EXPECT_EQ(hopperQueries, 0);
}

TEST_F(KPanelBranch, BackPanelOnlyAndTheRecord) {
  Write("[AllPrintersFlags]\nMaskKBackPanel=1\n");
  Archive front, back;
  EXPECT_FALSE(Run(front, {u"", 0, 0, 0}).kPanelMasked);
  EXPECT_EQ(front.Names(), std::vector<std::string>{"K.png"});
  EXPECT_TRUE(Run(back, {u"", 0, 0, 1}, 1000).kPanelMasked);
  EXPECT_EQ(back.Names(), (std::vector<std::string>{"K.png", "K2.png"}));
  EXPECT_EQ(back.members[0].second, ApplyMaskToPanel(panel, LoadPngResource(123)));  // the back set

  Write("[AllPrintersFlags]\nMaskKPanel=0\n");
  Archive recorded;
  // A mask record turns masking on although the file says MaskKPanel=0.
  EXPECT_TRUE(Run(recorded, {u"SetA", 0, 0, 0}).kPanelMasked);
  EXPECT_EQ(recorded.Names().size(), 2u);
}

TEST_F(KPanelBranch, RetransferPrinters) {
  Write("[AllPrintersFlags]\nMaskKPanel=1\n");
  Archive asked;
  const KPanelSideOutcome error = Run(asked, {u"", 1, 0, 0});
  EXPECT_EQ(error.filterError, 525);
  EXPECT_FALSE(error.kPanelMasked);
  EXPECT_EQ(asked.Names(), std::vector<std::string>{"K.png"});
  EXPECT_EQ(asked.members[0].second, panel);

  Write("[AllPrintersFlags]\nMaskKPanel=0\nMaxBitmapCount=5\n");
  Archive notAsked;
  // The error needs both a retransfer printer and a request to mask; here the request is absent.
  EXPECT_EQ(Run(notAsked, {u"", 1, 0, 0}).filterError, 0);
  EXPECT_EQ(notAsked.Names(), std::vector<std::string>{"K.png"});
}

TEST_F(KPanelBranch, TheHopperIsAskedOnlyWhenItChoosesTheMasks) {
  Write("[AllPrintersFlags]\nMaskKPanel=1\n");
  Archive a;
  Run(a, {u"", 0, 2, 0});
  EXPECT_EQ(hopperQueries, 0);
  Write("[AllPrintersFlags]\nMaskKPanel=1\nUseExternal=1\n");
  Archive b, c;
  // The card's own record takes precedence over UseExternal, so the printer is not asked.
  Run(b, {u"SetA", 0, 2, 0});
  EXPECT_EQ(hopperQueries, 0);
  Run(c, {u"", 0, 2, 0});
  EXPECT_EQ(hopperQueries, 1);
  EXPECT_EQ(c.Names().size(), 2u);  // no external files configured: the built-in masks
}

TEST_F(KPanelBranch, AFailedAddEndsTheSide) {
  Write("[AllPrintersFlags]\nMaskKPanel=1\n");
  int calls = 0;
  const AddArchiveMember failing = [&](const BYTE*, std::size_t, const char*) -> HRESULT {
    // The first add succeeds and the second fails, so the error arises with part of the set
    // already added.
    return ++calls == 2 ? E_OUTOFMEMORY : S_OK;
  };
  // Filled in by hand: WriteMaskedKPanels does not read the settings, and applyExternal stays
  // false, so the built-in masks are used.
  KPanelMaskSet set;
  set.maskCount = 3;
  set.applyMask = true;
  try {
    WriteMaskedKPanels(failing, set, panel);
    ADD_FAILURE() << "no error";
  } catch (const QZV::hr_error& e) {
    EXPECT_EQ(e.hr, E_OUTOFMEMORY);
  }
  Archive archive;
  KPanelMaskSet refused;
  refused.maskCount = 2;
  try {
    // Decoding fails while the copies are built, before anything is added. It throws a bare
    // HRESULT, whereas a failed add throws QZV::hr_error, and the handlers tell the two apart.
    WriteMaskedKPanels(archive.Adder(), refused, "not a png at all");
    ADD_FAILURE() << "no error";
  } catch (HRESULT) {
    // The black panel does not decode: its HRESULT ends the side.
  } catch (const QZV::hr_error&) {
    ADD_FAILURE() << "wrong error";
  }
}

}  // namespace
