// A card side's panel images in its archive: member names and order, the rewrite, heat-seal,
// peel-off and topcoat rules, and the cloaking images that replace the panels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "CardPackage.h"
#include "CardSideJob.h"

#include "com/ComBase.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "xps/PropertyBag.h"

namespace {

std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

// Tests change filter and set after Reset(), then call Members() to run AddSideImages and read the
// archive back. AddSideImages may change the set, so a test that needs full panels again calls
// Reset() first.
class SideImages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    RemoveCloakingFolders();
    Reset();
  }
  // Each test starts without the folders an earlier one (or an earlier repetition) made.
  static void RemoveCloakingFolders() {
    for (const char* folder : {"C:\\XPSDriverCloaking\\Front", "C:\\XPSDriverCloaking\\Back"})
      std::filesystem::remove_all(win32::MapPath(std::string_view(folder)));
  }
  // A fresh filter and side set.
  void Reset() {
    // The pointer is null on the first call; later calls drop the previous test filter before
    // making a new one.
    if (filter) filter->Release();
    filter = new MSRendererFilter();
    set = SideImageSet{};
    filter->propertyBag.Attach(xps::CreatePropertyBag());
    VARIANT v;
    VariantInit(&v);
    // AddKPanelMembers throws when PrinterName cannot be read, so a side with a K panel needs this
    // property.
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Cards");
    filter->propertyBag->AddProperty(u"PrinterName", &v);
    VariantClear(&v);
    // Each panel's bytes spell its own name, so a member's contents show which panel it was made
    // from.
    set.k = Bytes("k");
    set.color = Bytes("color");
    set.uv = Bytes("uv");
    set.primer = Bytes("primer");
    set.inhibitor = Bytes("inhibitor");
    set.topcoat = Bytes("topcoat");
  }
  void TearDown() override {
    RemoveCloakingFolders();
    // The filter and the property bag it holds are released while COM is still initialized.
    filter->Release();
    CoUninitialize();
  }

  // The members (name -> bytes, in order) the side gives.
  std::vector<std::pair<std::string, std::string>> Members(bool rewrite, bool skip, bool second, bool front = true,
                                                           bool cloakingArchive = true) {
    JobZipArchive archive = CreateJobZipArchive(false, "", 1, 0);
    filter->AddSideImages(archive, set, rewrite, skip, second, front, cloakingArchive);
    // The archive has to be finalized before its bytes can be opened as a ZIP.
    archive->Finalize();
    auto read = ZipArchive::OpenMemory(archive->ResultBytes().data(), archive->ResultSize());
    std::vector<std::pair<std::string, std::string>> members;
    // The list's order is kept, since the tests check the position of members as well as their
    // names.
    for (const auto& entry : read->List()) members.emplace_back(entry.name, read->ReadEntry(entry.fileIndex));
    return members;
  }
  static std::vector<std::string> NamesOf(const std::vector<std::pair<std::string, std::string>>& members) {
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.first);
    return names;
  }

  MSRendererFilter* filter = nullptr;
  SideImageSet set;
};

using Names = std::vector<std::string>;

// The rows cover a plain side, a rewrite side with a second topcoat, and a side where skip is set
// together with second: skip wins, so neither topcoat member appears. The last row also switches
// the primer and inhibitor names.
TEST_F(SideImages, MemberNamesInTheirOrderByTheSidesFlags) {
  const struct {
    bool rewrite, skip, second, heatSeal, peelOff;
    Names names;
  } cases[] = {
      {false,
       false,
       false,
       false,
       false,
       {"K.png", "Color.png", "UV.png", "Primer.png", "Inhibitor.png", "Topcoat.png"}},
      {true,
       false,
       true,
       false,
       false,
       {"RewriteData.png", "Color.png", "UV.png", "Primer.png", "Inhibitor.png", "RewriteErase.png", "Topcoat2.png"}},
      {false, true, true, true, true, {"K.png", "Color.png", "UV.png", "HeatSeal.png", "Peeloff.png"}},
  };
  for (const auto& c : cases) {
    // The rows have 6, 7 and 5 names, so the count is enough to tell which one failed.
    SCOPED_TRACE(c.names.size());
    // Reset() replaces the filter, so the flags have to be set after it.
    Reset();
    filter->ribbon09110001 = c.heatSeal;
    filter->sideHasKi = c.peelOff;
    const auto members = Members(c.rewrite, c.skip, c.second);
    EXPECT_EQ(NamesOf(members), c.names);
    // Topcoat2.png comes last and must carry the same bytes as the first topcoat.
    if (c.second && !c.skip) EXPECT_EQ(members.back().second, "topcoat");
  }
}

TEST_F(SideImages, SkippedTopcoatPageSendsTheKPanelAsTopcoat) {
  filter->topcoatPageSkipped = true;
  // The K panel stands in only when the side has no topcoat of its own.
  set.topcoat.clear();
  const auto members = Members(false, false, false);
  ASSERT_EQ(members.back().first, "Topcoat.png");
  EXPECT_EQ(members.back().second, "k");
}

TEST_F(SideImages, CloakingImagesReplaceThePanelsUnderNamesTheMonitorReadsAsCloaking) {
  filter->printerOptions.cloaking = true;
  const std::filesystem::path back = win32::MapPath(std::string_view("C:\\XPSDriverCloaking\\Back"));
  // The subfolder must give no member, as only regular files are taken.
  std::filesystem::create_directories(back / "sub");
  // Each file holds its own name, so the bytes show which file a member came from.
  for (const char* name : {"a.jpg", "a.png", "Kate.jpg", "card.front.jpg", "logo"})
    std::ofstream(back / name, std::ios::binary) << name;
  const auto members = Members(false, false, false, false);
  // Capitals sort first: Kate.jpg holds "K" and becomes 1, a.jpg keeps its stem, and a.png meets
  // the taken name and gets 2. Only the last extension is cut, so "card.front" stays whole, and
  // "logo" gains .jpg.
  EXPECT_EQ(NamesOf(members),
            (Names{"Cloak_1.jpg", "Cloak_a.jpg", "Cloak_a_2.jpg", "Cloak_card.front.jpg", "Cloak_logo.jpg"}));
  EXPECT_EQ(members[2].second, "a.png");
  EXPECT_TRUE(set.Empty());

  // The third archive's topcoat pass keeps its panels; the front has no folder.
  Reset();
  // The new filter starts without the flag, so it is set again; otherwise the six panels would
  // prove nothing about cloakingArchive.
  filter->printerOptions.cloaking = true;
  EXPECT_EQ(NamesOf(Members(false, false, false, false, false)).size(), 6u);
  Reset();
  filter->printerOptions.cloaking = true;
  // Only the Back folder was made, so a front side finds none and keeps its panels.
  EXPECT_EQ(NamesOf(Members(false, false, false, true)).size(), 6u);
}

// The language monitor tells a member's panel by the first of its words the name holds, "Cloak_"
// coming after the panels' own words: every cloaking member must read back as cloaking there, one
// member per file, whatever the files are called.
TEST_F(SideImages, CloakingMembersReadBackAsCloakingThroughTheMonitor) {
  // The last set mixes plain numbers with panel words. "1" and "2" keep their stems, so "Cloak_K"
  // becomes 1, finds "Cloak_1.jpg" taken and ends as "Cloak_1_2.jpg". The stem of ".jpg" is ".jpg"
  // itself, not empty.
  const std::vector<std::vector<std::string>> folders = {
      {"Kate.jpg", "Color.jpg", "a.jpg", "a.png"},
      {"UV.bmp", "Topcoat2.jpg", "HeatSeal.jpg", "Peeloff.png", "RewriteData.jpg", "SecondaryMagStripe.jpg"},
      {"Emboss.jpg", "Primer.jpg", "Inhibitor.jpg", "manifest.xml", "Cloak_K.jpg", "1.jpg", "2", "k.jpg", ".jpg"},
  };
  const std::filesystem::path back = win32::MapPath(std::string_view("C:\\XPSDriverCloaking\\Back"));
  for (const auto& files : folders) {
    SCOPED_TRACE(files.front());
    // Files left from the previous set would add members and break the count.
    std::filesystem::remove_all(back);
    std::filesystem::create_directories(back);
    for (const auto& name : files) std::ofstream(back / name, std::ios::binary) << name;
    Reset();
    filter->printerOptions.cloaking = true;
    const auto members = Members(false, false, false, false);
    ASSERT_EQ(members.size(), files.size());
    std::set<std::string> contents;
    for (const auto& [name, bytes] : members) {
      // The monitor's own name test is used, so a change in its words shows up here.
      EXPECT_EQ(PanelKindFromName(win32::Utf8ToUtf16(name)), PanelCloak) << name;
      contents.insert(bytes);
    }
    // Every file went in under a name of its own.
    EXPECT_EQ(contents, std::set<std::string>(files.begin(), files.end()));
  }
}

// First an empty Front folder with cloaking on, then a folder holding a file with cloaking off;
// the panels must stay in both.
TEST_F(SideImages, EmptyCloakingFolderKeepsThePanelsAndAClearFlagNeverLooks) {
  const std::filesystem::path front = win32::MapPath(std::string_view("C:\\XPSDriverCloaking\\Front"));
  std::filesystem::create_directories(front);
  filter->printerOptions.cloaking = true;
  EXPECT_EQ(NamesOf(Members(false, false, false, true)).size(), 6u);
  std::ofstream(front / "x.jpg") << "x";
  Reset();
  filter->printerOptions.cloaking = false;
  // With the flag clear, x.jpg is ignored; otherwise the first member would be "Cloak_x.jpg".
  EXPECT_EQ(NamesOf(Members(false, false, false, true))[0], "K.png");
}

}  // namespace
