/*
 * Checks the life of a stored client id against the real settings file: created on first use, read
 * back later, replaced on request. The file outlives a single test, so the tests use different
 * queue names to stay apart.
 */
#include "ClientId.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/files/ConfigFile.h"
#include "win32/MachineRoot.h"

namespace {

// The driver's data folder, as its installation leaves it.
class ClientId : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before an id can be written to the file; the path is mapped first
    // because the file system calls need the place where the test keeps it.
    const std::string file = win32::MapPath(std::u16string_view(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS)));
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  }
};

// "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}", upper-case hexadecimal digits.
bool IsGuidText(const std::string& text) {
  const std::string shape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    // An X in the shape accepts 0-9 or A-F; a brace or dash must match exactly, so lower-case
    // digits fail.
    if (shape[i] == 'X' ? !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) : c != shape[i]) return false;
  }
  return true;
}

std::u16string Stored(const std::u16string& queue) {
  std::u16string value;
  ReadIniString(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), queue, u"ClientID_1", value);
  return value;
}

TEST_F(ClientId, IsCreatedOncePerQueueAndRenewedOnRequest) {
  std::string first;
  GetClientId(u"Card Queue A", first, true);
  EXPECT_TRUE(IsGuidText(first)) << first;
  EXPECT_EQ(Stored(u"Card Queue A"), std::u16string(first.begin(), first.end()));

  std::string again;
  GetClientId(u"Card Queue A", again, true);
  EXPECT_EQ(again, first) << "a later use reads the stored id";

  std::string other;
  GetClientId(u"Card Queue B", other, true);
  EXPECT_NE(other, first) << "each queue has its own id";

  std::string renewed;
  // With readFirst false the stored id is not looked at but overwritten, as the read below
  // confirms.
  GetClientId(u"Card Queue A", renewed, false);
  EXPECT_NE(renewed, first);
  std::string read;
  ReadClientId(u"Card Queue A", read);
  EXPECT_EQ(read, renewed);
}

TEST_F(ClientId, ReadWithoutStoredIdLeavesTheIdAlone) {
  std::string id = "previous";
  ReadClientId(u"Queue Without Id", id);
  EXPECT_EQ(id, "previous");
}

TEST_F(ClientId, SendJobSettingsWithoutAJobGives99) {
  const char settings[] = "<settings/>";
  // The length leaves out the terminating zero: 11 bytes.
  EXPECT_EQ(SendJobSettings(nullptr, settings, sizeof settings - 1), 99u);
}

}  // namespace
