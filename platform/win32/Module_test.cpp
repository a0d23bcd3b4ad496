/*
 * Checks the module functions against the real dynamic loader, using a plug-in library that lies
 * in the same folder as the test programs. The tests load it by name or path, look at its handle,
 * exports and reported file name, and then give back the references they took. Loaded modules and
 * the last error outlive a single call, so references are balanced, and the last error is often
 * cleared before a call that is meant to fail. Failure cases use absent names, a text file posing
 * as a library, and the address of a local variable as a handle.
 */
#include "win32/Module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// libvlq07TestPlugin.so, built beside the test programs (platform/com/TestPlugin_testplugin.cpp).
const char* const kPluginFile = "libvlq07TestPlugin.so";

// The result is a temporary: W(x).c_str() stays valid only until the end of the full expression,
// which is long enough for a call argument but not for a stored pointer.
std::u16string W(const std::string& s) { return win32::Utf8ToUtf16(s); }

// The returned count excludes the terminator and sets the length of the view, so a failed call,
// which returns 0, gives an empty string.
std::string FileName(HMODULE module) {
  char16_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(module, buffer, ARRAYSIZE(buffer));
  return win32::Utf16ToUtf8(std::u16string_view(buffer, n));
}

// The cast is unchecked, so Fn must match the real signature of the export. A missing export comes
// back as null, which callers test before calling.
template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

TEST(LoadLibrary, FindsADeliverableByItsWindowsModuleName) {
  const std::string bin = testsupport::BinaryFolder();
  ASSERT_FALSE(bin.empty());
  const std::string names[] = {
      "vlq07TestPlugin.dll",          // the Windows module name
      "VLQ07TESTPLUGIN.DLL",          // compared without regard to case
      "vlq07testplugin",              // no extension means .dll
      kPluginFile,                    // the Linux file name itself
      bin + "/vlq07TestPlugin.dll",   // a path in the Windows form
      bin + "\\VLQ07TestPlugin.dll",  // with a backslash before the name
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    HMODULE module = LoadLibraryW(W(name).c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(module, "DllGetClassObject"), nullptr);
    // The expected name is the same for every spelling because it is derived from the file on
    // disk, not from the name requested.
    EXPECT_EQ(FileName(module), bin + "/vlq07TestPlugin.dll");
    // Without this release, a later bare name could be answered by the copy still loaded instead
    // of by a folder search.
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(LoadLibrary, MapsADrivePathAndFindsTheFileWhateverItsCase) {
  const std::string folder = win32::MapPath(std::string_view("c:\\Driver\\x64"));
  ASSERT_TRUE(win32::CreateFolders(folder));
  // With no copy options, copy_file throws if the target exists, so the mapped folder must not
  // already hold this file.
  std::filesystem::copy_file(testsupport::BinaryFolder() + "/" + kPluginFile, folder + "/libVLQ07testplugin.so");

  HMODULE module = LoadLibraryExW(u"C:\\Driver\\x64\\vlq07TestPlugin.dll", nullptr, 0);
  ASSERT_NE(module, nullptr) << GetLastError();
  // The name keeps the case of the real file.
  EXPECT_EQ(FileName(module), folder + "/VLQ07testplugin.dll");
  // Here the folder part differs in case too: "driver" has to find the "Driver" created above.
  EXPECT_EQ(win32::ModuleFilePath(u"c:\\driver\\x64\\VLQ07TESTPLUGIN.DLL"), folder + "/libVLQ07testplugin.so");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibrary, ReportsWhatWentWrong) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"vlq07NoSuchModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // A file of the right name that is not a shared library.
  const std::string folder = testsupport::MakeTempFolder("broken");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the load reads it.
  std::ofstream(folder + "/libvlq07Broken.so") << "not a shared object";
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(W(folder + "/vlq07Broken.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

  // A path limits the search to its folder.
  SetLastError(0);
  // The plug-in does exist in the program's folder, so a fallback to that folder would make this
  // load succeed.
  EXPECT_EQ(LoadLibraryW(W(folder + "/vlq07TestPlugin.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  EXPECT_EQ(LoadLibraryW(u""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  int notAModule = 0;
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&notAModule)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(GetProcAddress, GivesOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryW(u"vlq07TestPlugin.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "DllCanUnloadNow"), nullptr);

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // malloc is in a library the plug-in depends on, not among its exports.
  EXPECT_EQ(GetProcAddress(module, "malloc"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Export by ordinal does not exist here.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(2))), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(ModuleNames, GetModuleFileNameGivesAPathWhoseFolderFindsTheNeighbours) {
  HMODULE module = LoadLibraryW(u"vlq07TestPlugin.dll");
  ASSERT_NE(module, nullptr);
  const std::string path = FileName(module);
  // Cuts at the last slash: "/x/vlq07TestPlugin.dll" gives "/x".
  const std::string folder = path.substr(0, path.rfind('/'));
  EXPECT_EQ(folder, testsupport::BinaryFolder());

  // What a module does to load another one of the package: its own folder + a module name.
  HMODULE again = LoadLibraryW(W(folder + "\\vlq07TestPlugin.dll").c_str());
  EXPECT_EQ(again, module);
  EXPECT_EQ(win32::ModuleFilePath(W(path)), testsupport::BinaryFolder() + "/" + kPluginFile);

  // These two lookups take no reference, so no FreeLibrary below answers to them.
  EXPECT_EQ(GetModuleHandleW(u"VLQ07TestPlugin.DLL"), module);
  EXPECT_EQ(GetModuleHandleA("vlq07testplugin.dll"), module);
  HMODULE byAddress = nullptr;
  // With this flag the name parameter carries an address, hence the cast of a function pointer to
  // a string type.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(GetProcAddress(module, "DllGetClassObject")), &byAddress));
  EXPECT_EQ(byAddress, module);
  EXPECT_TRUE(FreeLibrary(byAddress));  // GetModuleHandleEx took a reference
  // Three references are held before the releases: the first load, the second load and the lookup
  // by address. Each needs its own FreeLibrary.
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(module));

  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(u"vlq07NotLoaded.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleNames, AModuleFindsItsOwnHandle) {
  HMODULE module = LoadLibraryW(u"vlq07TestPlugin.dll");
  ASSERT_NE(module, nullptr);
  auto own = Export<HMODULE (*)()>(module, "TestPluginOwnModule");
  auto attached = Export<HMODULE (*)()>(module, "TestPluginAttachedModule");
  ASSERT_NE(own, nullptr);
  ASSERT_NE(attached, nullptr);
  // Both functions live in the plug-in's code, so they must be called before the module is
  // released.
  EXPECT_EQ(own(), module);
  EXPECT_EQ(attached(), module);  // what its DllMain was given at load
  EXPECT_TRUE(FreeLibrary(module));

  // The program's code belongs to the program's module.
  EXPECT_EQ(win32::ModuleFromAddress(reinterpret_cast<const void*>(&FileName)), GetModuleHandleW(nullptr));
  EXPECT_EQ(win32::ModuleFromAddress(nullptr), nullptr);
}

TEST(ModuleNames, TheProgramHasItsWindowsName) {
  const std::string real = std::filesystem::read_symlink("/proc/self/exe").string();
  // This holds because the test program's file has no extension; ".exe" is added only in that
  // case.
  const std::string program = real + ".exe";
  EXPECT_EQ(FileName(nullptr), program);
  EXPECT_EQ(FileName(GetModuleHandleW(nullptr)), program);
  EXPECT_EQ(win32::ModuleFilePath(W(program)), real) << "the Windows name maps back to the file";

  char16_t small[5];
  SetLastError(0);
  // Five units hold four characters and the terminator, so a path starting "/opt/x" is cut to
  // "/opt". The result is the buffer size 5, not the 4 characters copied, which is how a caller
  // recognises truncation.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[4], 0);
  EXPECT_EQ(std::u16string(small), W(program.substr(0, 4)));

  int notAModule = 0;
  SetLastError(0);
  // An unknown module gives 0 and a different error, so it can be told apart from the truncation
  // above.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&notAModule), small, 5), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleNames, WindowsModuleNameFollowsTheNamingRule) {
  // A name that fits loses "lib" and ".so" and gains ".dll". "libc.so.6" does not end in ".so",
  // and "lib.so" would leave an empty stem, so both stay as they are.
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"libvlq07mon.so", "vlq07mon.dll"},
      {"libvlq07MSRenderer.so", "vlq07MSRenderer.dll"},
      {"libc.so.6", "libc.so.6"},
      {"vlq07mon.dll", "vlq07mon.dll"},
      {"lib.so", "lib.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::WindowsModuleName(c.file), c.name) << c.file;
}

}  // namespace
