// What a program's main window takes from its module: its class's icons and its accelerator
// table (the test module's icon 300 and tables 110, and 111 of a damaged size).
#include <gtest/gtest.h>

#include "ui/WinUser.h"
#include "win32/Module.h"

namespace {

TEST(ProgramWindow, IconsComeFromTheModulesIconResources) {
  HMODULE module = LoadLibraryW(u"vlq07uitest.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(300)), nullptr);
  EXPECT_EQ(LoadIconW(module, MAKEINTRESOURCEW(301)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  FreeLibrary(module);
}

TEST(ProgramWindow, AMissingAcceleratorTableIsNullAndTranslatesNothing) {
  HMODULE module = LoadLibraryW(u"vlq07uitest.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadAcceleratorsW(module, MAKEINTRESOURCEW(109)), nullptr);
  EXPECT_EQ(LoadAcceleratorsW(module, MAKEINTRESOURCEW(111)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  HACCEL table = LoadAcceleratorsW(module, MAKEINTRESOURCEW(110));
  ASSERT_NE(table, nullptr);

  MSG msg{nullptr, WM_COMMAND, 0, 0, 0, {0, 0}};
  EXPECT_EQ(TranslateAcceleratorW(nullptr, table, &msg), 0) << "no key message reaches a window here";
  EXPECT_EQ(TranslateAcceleratorW(nullptr, nullptr, &msg), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ACCEL_HANDLE);
  EXPECT_EQ(TranslateAcceleratorW(nullptr, reinterpret_cast<HACCEL>(&msg), &msg), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ACCEL_HANDLE);
  FreeLibrary(module);
}

}  // namespace
