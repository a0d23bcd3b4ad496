// The module's state, the module vlq07UI with its resources, and a language module in its place.
#include <gtest/gtest.h>

#include <string>

#include "resources/Resources.h"
#include "ui/ModuleState.h"
#include "ui/uictrl.h"
#include "win32/Module.h"

namespace {

std::u16string String(HINSTANCE module, UINT id) {
  std::u16string text;
  LoadUiString(text, module, id);
  return text;
}

TEST(ModuleState, ServerLocksCountUpAndDown) {
  // The count belongs to the process, so the test measures from the value it finds rather than
  // from zero.
  const LONG before = PluginServerLocks();
  LockPluginServer(TRUE);
  LockPluginServer(TRUE);
  EXPECT_EQ(PluginServerLocks(), before + 2);
  LockPluginServer(FALSE);
  LockPluginServer(FALSE);
  EXPECT_EQ(PluginServerLocks(), before);
}

TEST(ModuleState, ResourceModuleIsThePluginUntilALanguageModuleIsSet) {
  EXPECT_EQ(GetUiResourceModule(), GetPluginModule());
  EXPECT_EQ(String(GetUiResourceModule(), 137), u"Color Adjustment");
  // Mapped as a data file, the language module gives its resources without its entry function
  // being run.
  HMODULE german = LoadLibraryExW(u"vlq07UIDEU.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(german, nullptr);
  SetUiResourceModule(german);
  EXPECT_EQ(GetUiResourceModule(), german);
  EXPECT_EQ(String(GetUiResourceModule(), 137), u"Farbanpassung");
  EXPECT_NE(FindResourceW(static_cast<HMODULE>(GetUiResourceModule()), MAKEINTRESOURCEW(139), RT_DIALOG), nullptr);
  // The reset comes before FreeLibrary, so the global does not keep a freed handle and later tests
  // find the plug-in's resources again.
  SetUiResourceModule(nullptr);
  EXPECT_EQ(GetUiResourceModule(), GetPluginModule());
  FreeLibrary(german);
}

TEST(PluginModule, KeepsItsHandleAtLoadAndCarriesItsResources) {
  // Loaded as code this time, so the entry function runs; the same ids 137 and 139 must resolve
  // here as in the language module, since a page asks for an id without knowing which module
  // answers.
  HMODULE module = LoadLibraryW(u"vlq07UI.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(String(module, 137), u"Color Adjustment");
  EXPECT_EQ(String(module, 164), u"Requesting update from printer...");
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(139), RT_DIALOG), nullptr);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(180), RT_BITMAP), nullptr);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
  // DllMain is the module's entry function, not an export.
  EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);
  FreeLibrary(module);
}

}  // namespace
