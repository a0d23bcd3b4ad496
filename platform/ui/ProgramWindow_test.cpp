// What a program's main window takes from its module: its class's icons and its accelerator
// table (the test module's icon 300 and tables 110, and 111 of a damaged size).
#include <gtest/gtest.h>

#include "ui/WinUser.h"
#include "win32/Module.h"

namespace {

// Loads the test module before each test and frees it after, then looks up its icons and
// accelerator tables by number, checking both the handles and the last error that a failed lookup
// leaves. Each GetLastError check relies on directly following the call it judges.
class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module_ = LoadLibraryW(u"vlq07uitest.dll"), nullptr); }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(ProgramWindow, IconsComeFromTheModulesIconResources) {
  HICON icon = LoadIconW(module_, MAKEINTRESOURCEW(300));
  EXPECT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconW(module_, MAKEINTRESOURCEW(300)), icon) << "a shared icon";
  EXPECT_EQ(LoadIconW(module_, MAKEINTRESOURCEW(301)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(ProgramWindow, AMissingAcceleratorTableIsNullAndTranslatesNothing) {
  EXPECT_EQ(LoadAcceleratorsW(module_, MAKEINTRESOURCEW(109)), nullptr);
  // Table 111 exists but has a damaged size, so its null comes with ERROR_INVALID_DATA and not
  // with a lookup error.
  EXPECT_EQ(LoadAcceleratorsW(module_, MAKEINTRESOURCEW(111)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  HACCEL table = LoadAcceleratorsW(module_, MAKEINTRESOURCEW(110));
  ASSERT_NE(table, nullptr);

  MSG msg{nullptr, WM_COMMAND, 0, 0, 0, {0, 0}};
  EXPECT_EQ(TranslateAcceleratorW(nullptr, table, &msg), 0) << "no key message reaches a window here";
  EXPECT_EQ(TranslateAcceleratorW(nullptr, nullptr, &msg), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ACCEL_HANDLE);
  // The message's address is a handle that is not null yet names no loaded table, so it must fail
  // just as null does.
  EXPECT_EQ(TranslateAcceleratorW(nullptr, reinterpret_cast<HACCEL>(&msg), &msg), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ACCEL_HANDLE);
}

}  // namespace
