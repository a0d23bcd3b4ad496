// Message numbers: severities, overrides, the model's help suffix, the ignored conditions from
// their INI file.
#include "PrinterMessages.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/files/ConfigFile.h"
#include "common/status/CodeGroupMap.h"
#include "win32/MachineRoot.h"

namespace {

TEST(PrinterMessages, Severities) {
  for (std::uint32_t n : {510u, 513u, 514u, 516u}) EXPECT_EQ(MessageSeverity(n), 5u) << n;
  // 519, 522 and 524 are gaps inside the table and 531 lies just past its end; these, like 123 and
  // 0, must take the default.
  for (std::uint32_t n : {500u, 507u, 519u, 522u, 524u, 531u, 123u, 0u}) EXPECT_EQ(MessageSeverity(n), 4u) << n;
  for (std::uint32_t n : {501u, 502u, 503u, 504u, 505u, 506u, 508u, 509u, 511u, 512u, 515u,
                          517u, 518u, 520u, 521u, 523u, 525u, 526u, 527u, 528u, 529u, 530u})
    EXPECT_EQ(MessageSeverity(n), 2u) << n;
  // The overrides are looked up in the code group map, which is set up here before the first
  // lookup.
  InitCodeGroupMap();
  for (std::uint32_t n : {103u, 121u, 173u}) EXPECT_EQ(GetSeverityOverride(n), std::optional<std::uint32_t>(2u)) << n;
  for (std::uint32_t n : {104u, 510u, 0u}) EXPECT_FALSE(GetSeverityOverride(n).has_value()) << n;
}

TEST(PrinterMessages, ModelSuffix) {
  EXPECT_EQ(ModelSuffix(false, 1), u"5");
  EXPECT_EQ(ModelSuffix(false, 2), u"14");
  EXPECT_EQ(ModelSuffix(false, 0), u"");
  EXPECT_EQ(ModelSuffix(true, 0), u"14");
  EXPECT_EQ(ModelSuffix(true, 1), u"5");
}

class ConfigFiles : public ::testing::Test {
 protected:
  // Removing a file that does not exist is no error, so this works whether or not a test wrote the
  // files.
  void TearDown() override {
    std::filesystem::remove(win32::MapPath(GetConfigFilePath(CONFIG_FILE_JOB_TIMEOUT)));
    std::filesystem::remove(win32::MapPath(GetConfigFilePath(CONFIG_FILE_DISABLED_ERROR_MESSAGES)));
  }
};

TEST_F(ConfigFiles, ErrorOverridesToIgnore) {
  // Run first as well, so that a file left by an earlier run cannot make the empty check fail.
  TearDown();
  EXPECT_TRUE(ReadErrorOverridesToIgnore().empty());
  const std::u16string path = GetConfigFilePath(CONFIG_FILE_DISABLED_ERROR_MESSAGES);
  std::filesystem::create_directories(std::filesystem::path(win32::MapPath(path)).parent_path());
  // Blanks at both ends, a doubled blank and a tab must give three words and no empty one.
  WriteIniString(path, u"DisabledErrorMessages", u"errorOverridesToIgnore", u" 150  171\t7 ");
  EXPECT_EQ(ReadErrorOverridesToIgnore(), (std::vector<std::u16string>{u"150", u"171", u"7"}));
}

}  // namespace
