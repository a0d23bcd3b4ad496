/*
 * Exercises the folder and shortcut calls through their public interfaces, against the machine's
 * mapped file system. The fixture sets up COM around each test and makes the common start menu
 * available again afterwards. One test turns folder ids into paths by way of item lists, including
 * an unavailable folder and lists that must be refused. The other saves a shortcut, reads it back
 * through a second object and then feeds that object bad files.
 */
#include <gtest/gtest.h>

#include <string>

#include "com/ComPtr.h"
#include "system/shlobj.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

// The folder of a CSIDL through the item-list route, or the failure.
HRESULT FolderByItemList(int csidl, std::u16string& path) {
  // Releasing the list through the shell's allocator, not ILFree, checks that the two agree on the
  // memory they use.
  CComPtr<IMalloc> allocator;
  if (FAILED(SHGetMalloc(&allocator))) return E_FAIL;
  PIDLIST_ABSOLUTE items = nullptr;
  const HRESULT hr = SHGetSpecialFolderLocation(nullptr, csidl, &items);
  if (FAILED(hr)) return hr;
  WCHAR buffer[MAX_PATH];
  const BOOL ok = SHGetPathFromIDListW(items, buffer);
  // Freed before the result is examined, so the failure return below doesn't leak the list. On any
  // failure the caller's path stays untouched.
  allocator->Free(items);
  if (!ok) return E_UNEXPECTED;
  path = buffer;
  return S_OK;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override {
    // Repeated here because a failed ASSERT leaves the test early, and the folder would stay
    // unavailable for the tests that follow.
    win32::SetFolderUnavailable(CSIDL_COMMON_STARTMENU, false);
    CoUninitialize();
  }
};

}  // namespace

TEST_F(ShellTest, FolderLocationsAndAnUnavailableFolder) {
  std::u16string path;
  ASSERT_EQ(FolderByItemList(CSIDL_COMMON_STARTMENU, path), S_OK);
  EXPECT_EQ(path, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu");
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  // An id that stands for no folder has to be told apart from a known folder that is unavailable,
  // which gives E_FAIL below.
  EXPECT_EQ(FolderByItemList(0x7F, path), E_INVALIDARG);

  win32::SetFolderUnavailable(CSIDL_COMMON_STARTMENU, true);
  EXPECT_EQ(FolderByItemList(CSIDL_COMMON_STARTMENU, path), E_FAIL);
  WCHAR buffer[MAX_PATH];
  // Asking for creation must not bring an unavailable folder back.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_STARTMENU | CSIDL_FLAG_CREATE, nullptr, 0, buffer), E_FAIL);
  // Another folder stays available; the desktop is the installers' fallback.
  ASSERT_EQ(FolderByItemList(CSIDL_DESKTOP, path), S_OK);
  // Only the last 8 characters, the backslash and "Desktop", are compared, so the test doesn't
  // depend on the profile folder in front.
  EXPECT_EQ(path.substr(path.size() - 8), u"\\Desktop");
  win32::SetFolderUnavailable(CSIDL_COMMON_STARTMENU, false);
  EXPECT_EQ(FolderByItemList(CSIDL_COMMON_STARTMENU, path), S_OK);

  // A list that is not one of ours, and none at all.
  const BYTE foreign[] = {6, 0, 'x', 0, 0, 0, 0, 0};
  // The size field reads 6, below the 16 bytes that the smallest marked item needs, so the list is
  // refused on its length alone.
  EXPECT_FALSE(SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(foreign), buffer));
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, buffer));
}

TEST_F(ShellTest, ShortcutSavedLoadedAndRefusedInAMissingFolder) {
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(u"C:\\Links")));
  CComPtr<IShellLinkW> link;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link)),
            S_OK);
  CComPtr<IPersistFile> file;
  // The second interface belongs to the same object, so what is set through link is what file
  // saves.
  ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
  EXPECT_EQ(link->SetPath(u"C:\\Program Files\\Orvanta\\vlq07PrinterToolBox.exe"), S_OK);
  EXPECT_EQ(link->SetDescription(u"Printer Dashboard"), S_OK);
  // A lone space must survive the round trip; trimming or treating it as empty would show up in
  // the comparison after loading.
  EXPECT_EQ(link->SetArguments(u" "), S_OK);
  EXPECT_EQ(link->SetShowCmd(SW_SHOWNORMAL), S_OK);
  EXPECT_EQ(link->SetWorkingDirectory(u"C:\\Program Files\\Orvanta"), S_OK);
  EXPECT_EQ(file->IsDirty(), S_OK);

  // Into a folder that does not exist: refused, nothing written.
  EXPECT_EQ(file->Save(u"C:\\NoSuchFolder\\Printer Dashboard.LNK", TRUE), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // The refused save must not have created the folder either.
  EXPECT_EQ(GetFileAttributesW(u"C:\\NoSuchFolder"), INVALID_FILE_ATTRIBUTES);
  // The changes are still unsaved after the failure, so the link has to stay dirty.
  EXPECT_EQ(file->IsDirty(), S_OK);

  ASSERT_EQ(file->Save(u"C:\\Links\\Printer Dashboard.LNK", TRUE), S_OK);
  EXPECT_EQ(file->SaveCompleted(u"C:\\Links\\Printer Dashboard.LNK"), S_OK);
  EXPECT_EQ(file->IsDirty(), S_FALSE);
  EXPECT_NE(GetFileAttributesW(u"C:\\Links\\Printer Dashboard.LNK"), INVALID_FILE_ATTRIBUTES);

  // A fresh object, so the values checked below can only have come from the file.
  CComPtr<IShellLinkW> loaded;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&loaded)),
            S_OK);
  CComPtr<IPersistFile> loadedFile;
  ASSERT_EQ(loaded->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&loadedFile)), S_OK);
  ASSERT_EQ(loadedFile->Load(u"C:\\Links\\Printer Dashboard.LNK", 0), S_OK);
  WCHAR text[MAX_PATH];
  EXPECT_EQ(loaded->GetPath(text, MAX_PATH, nullptr, 0), S_OK);
  EXPECT_EQ(std::u16string(text), u"C:\\Program Files\\Orvanta\\vlq07PrinterToolBox.exe");
  EXPECT_EQ(loaded->GetDescription(text, MAX_PATH), S_OK);
  EXPECT_EQ(std::u16string(text), u"Printer Dashboard");
  EXPECT_EQ(loaded->GetArguments(text, MAX_PATH), S_OK);
  EXPECT_EQ(std::u16string(text), u" ");
  EXPECT_EQ(loaded->GetWorkingDirectory(text, MAX_PATH), S_OK);
  EXPECT_EQ(std::u16string(text), u"C:\\Program Files\\Orvanta");
  int show = 0;
  EXPECT_EQ(loaded->GetShowCmd(&show), S_OK);
  EXPECT_EQ(show, SW_SHOWNORMAL);
  // A short buffer gets what fits and a terminator.
  EXPECT_EQ(loaded->GetDescription(text, 8), S_OK);
  EXPECT_EQ(std::u16string(text), u"Printer");
  LPOLESTR current = nullptr;
  ASSERT_EQ(loadedFile->GetCurFile(&current), S_OK);
  // The name comes back in the Windows form it was loaded with, not as the mapped host path.
  EXPECT_EQ(std::u16string(current), u"C:\\Links\\Printer Dashboard.LNK");
  CoTaskMemFree(current);

  // Files that are not links, and none: the link keeps what it had.
  for (const char* content : {"", "not json", "{\"path\": 7}", "[1,2]"}) {
    HANDLE h = CreateFileW(u"C:\\Links\\bad.lnk", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, content, static_cast<DWORD>(std::string(content).size()), &written, nullptr);
    CloseHandle(h);
    EXPECT_EQ(loadedFile->Load(u"C:\\Links\\bad.lnk", 0), E_FAIL) << content;
  }
  EXPECT_EQ(loadedFile->Load(u"C:\\Links\\none.lnk", 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Five failed loads later the description is still the one from the good file, which shows that
  // Load assigns nothing before its checks pass.
  EXPECT_EQ(loaded->GetDescription(text, MAX_PATH), S_OK);
  EXPECT_EQ(std::u16string(text), u"Printer Dashboard");
}
