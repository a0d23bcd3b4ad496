/*
 * Carries out a small set of Windows shell calls on a POSIX host: opening an address, splitting a
 * command line, finding folder paths and storing shortcuts. Opening builds an argument list from
 * the machine state, journals it and spawns the program without waiting for it. A folder location
 * goes out as an item list holding a private mark and the path as text, and is turned back into a
 * path only when that mark is found. Shortcuts are COM objects that keep their fields in memory
 * and exchange them with a JSON file on Load and Save.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#include "system/MachineState.h"
#include "system/Processes.h"
#include "system/shellapi.h"
#include "system/shlobj.h"
#include "win32/LocalMemory.h"
#include "win32/MachineRoot.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

// Handed to posix_spawnp so that the opener runs with this process's environment.
extern char** environ;

namespace sys {

// The address goes last, as an argument of its own, so spaces in it don't split it. With no opener
// configured the result holds the address alone, which is why ShellExecuteW asks for at least two
// entries.
std::vector<std::u16string> OpenerArguments(const std::u16string& address) {
  std::vector<std::u16string> args;
  for (const std::string& a : ReadMachineState().opener) args.push_back(win32::Utf8ToUtf16(a));
  args.push_back(address);
  return args;
}

}  // namespace sys

// By the Windows convention the returned handle is really a number: above 32 means success,
// anything lower is an error. A null operation counts as "open"; every other verb is refused
// before the machine state is read.
HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR, LPCWSTR, INT) {
  auto result = [](INT_PTR v) { return reinterpret_cast<HINSTANCE>(v); };
  if (lpOperation && !win32::EqualIgnoreCaseOrdinal(lpOperation, u"open")) return result(SE_ERR_NOASSOC);
  if (!lpFile || !*lpFile) return result(2);
  std::vector<std::string> args;
  for (const std::u16string& a : sys::OpenerArguments(lpFile)) args.push_back(win32::Utf16ToUtf8(a));
  if (args.size() < 2) return result(2);
  std::string line = "shell open";
  for (const std::string& a : args) line += " " + a;
  // Journalled before the spawn, so an opener that fails to start still leaves its line.
  sys::AppendJournal(line);
  std::vector<char*> argv;
  // argv borrows the characters of args, so args must stay unchanged until the spawn has returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, not -1, hence the comparison with zero. It looks
  // the program up on PATH.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return result(2);
  // The opener belongs to the user; it is only collected when it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return result(42);
}

// Everything is returned in a single LocalAlloc block, so the caller releases pointers and strings
// together with one LocalFree of the result. A null command line is split as an empty one.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (!pNumArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::vector<std::u16string> args = sys::SplitCommandLine(lpCmdLine ? lpCmdLine : u"");
  // The pointer array (with a null after the last), then every string with its null.
  std::size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  // With 8-byte pointers, the arguments "a" and "bc" need 3 * 8 = 24 bytes of table and (2 + 3) *
  // 2 = 10 bytes of text, 34 in all. The strings then start at offsets 24 and 28.
  for (const std::u16string& a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* table = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + (args.size() + 1) * sizeof(LPWSTR));
  for (std::size_t i = 0; i < args.size(); ++i) {
    table[i] = text;
    std::copy(args[i].begin(), args[i].end(), text);
    text += args[i].size() + 1;  // the block is zeroed: the null is there
  }
  *pNumArgs = static_cast<int>(args.size());
  return table;
}

// ---- Folder locations --------------------------------------------------------------------------

namespace {

// The mark that tells our item lists from anything else handed to SHGetPathFromIDListW.
constexpr char16_t kItemMark[] = u"vlq07:";

// Forwards to the COM task allocator, the one NewFolderItem takes its memory from. An item list
// can therefore be released through this object's Free, ILFree or CoTaskMemFree alike.
class ShellAllocator final : public com::ComObject<IMalloc> {
 public:
  STDMETHODIMP_(void*) Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
  STDMETHODIMP_(void*) Realloc(void* pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
  STDMETHODIMP_(void) Free(void* pv) override { CoTaskMemFree(pv); }
};

// An item list of one item (its size, the mark and the path with its terminator) and the
// terminating empty item.
PIDLIST_ABSOLUTE NewFolderItem(const std::u16string& path) {
  const std::u16string text = kItemMark + path;
  // For the path "C:\A" the text is 6 mark characters plus 4, so the item takes 2 + 11 * 2 = 24
  // bytes and the block 26 with the empty item that ends the list.
  const std::size_t itemBytes = sizeof(USHORT) + (text.size() + 1) * sizeof(char16_t);
  // The item's size field has 16 bits; a longer item would be stored with a truncated size.
  if (itemBytes > 0xFFFF) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(itemBytes + sizeof(USHORT)));
  if (!block) return nullptr;
  const auto cb = static_cast<USHORT>(itemBytes);
  std::memcpy(block, &cb, sizeof cb);
  std::memcpy(block + sizeof cb, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  std::memset(block + itemBytes, 0, sizeof(USHORT));
  return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

}  // namespace

HRESULT SHGetMalloc(IMalloc** ppMalloc) {
  if (!ppMalloc) return E_INVALIDARG;
  *ppMalloc = new ShellAllocator();
  return S_OK;
}

// The output is cleared before the lookup, so a caller that gets a failure holds null and has
// nothing to free. The lookup's own failure code is passed on unchanged.
HRESULT SHGetSpecialFolderLocation(HWND hwnd, int csidl, PIDLIST_ABSOLUTE* ppidl) {
  if (!ppidl) return E_INVALIDARG;
  *ppidl = nullptr;
  WCHAR path[MAX_PATH];
  const HRESULT hr = SHGetFolderPathW(hwnd, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr)) return hr;
  *ppidl = NewFolderItem(path);
  return *ppidl ? S_OK : E_OUTOFMEMORY;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
  if (!pidl || !pszPath) return FALSE;
  pszPath[0] = 0;
  USHORT cb = 0;
  // Copied bytewise because an item list carries no promise of alignment for a USHORT.
  std::memcpy(&cb, pidl, sizeof cb);
  const std::size_t markLength = std::char_traits<char16_t>::length(kItemMark);
  // The smallest item accepted has the size field, the mark and a terminator: 2 + 7 * 2 = 16
  // bytes. This also guarantees that text is not empty when back() is called below. An odd number
  // of text bytes can't be whole characters and is refused.
  if (cb < sizeof(USHORT) + (markLength + 1) * sizeof(char16_t) || (cb - sizeof(USHORT)) % sizeof(char16_t))
    return FALSE;
  std::u16string text((cb - sizeof(USHORT)) / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), reinterpret_cast<const BYTE*>(pidl) + sizeof(USHORT), text.size() * sizeof(char16_t));
  if (text.back() != u'\0' || text.compare(0, markLength, kItemMark) != 0) return FALSE;
  // Drops the mark in front and the terminator behind: of the 11 characters stored for "C:\A", 11
  // - 6 - 1 = 4 remain.
  const std::u16string path = text.substr(markLength, text.size() - markLength - 1);
  if (path.size() >= MAX_PATH) return FALSE;
  std::memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  return TRUE;
}

void ILFree(PIDLIST_ABSOLUTE pidl) { CoTaskMemFree(pidl); }

// ---- Shell links -------------------------------------------------------------------------------

namespace {

using nlohmann::json;

// Truncates silently: a text that doesn't fit still gives S_OK, and one place is kept for the
// terminator. With cch 8, "Printer Dashboard" becomes "Printer".
HRESULT CopyOut(const std::u16string& text, LPWSTR out, int cch) {
  if (!out || cch <= 0) return E_INVALIDARG;
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cch - 1));
  std::memcpy(out, text.data(), n * sizeof(char16_t));
  out[n] = 0;
  return S_OK;
}

// A shortcut with two COM interfaces over one set of fields and one reference count. Setters
// change memory only; nothing reaches the disk until Save.
class ShellLink final : public IShellLinkW, public IPersistFile {
 public:
  // IUnknown, shared by both interfaces.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown is answered with the IShellLinkW base whichever interface is asked, since COM
    // compares IUnknown pointers to tell whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IShellLinkW) {
      *ppv = static_cast<IShellLinkW*>(this);
    } else if (riid == IID_IPersistFile || riid == IID_IPersist) {
      *ppv = static_cast<IPersistFile*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because the member is gone after the delete.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // IShellLinkW.
  STDMETHODIMP GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD) override {
    if (pfd) std::memset(pfd, 0, sizeof *pfd);
    const HRESULT hr = CopyOut(m_path, pszFile, cch);
    // S_FALSE is a success code: the buffer then holds an empty string because no path is set.
    return FAILED(hr) ? hr : (m_path.empty() ? S_FALSE : S_OK);
  }
  STDMETHODIMP GetDescription(LPWSTR pszName, int cch) override { return CopyOut(m_description, pszName, cch); }
  STDMETHODIMP SetDescription(LPCWSTR pszName) override { return Set(m_description, pszName); }
  STDMETHODIMP GetWorkingDirectory(LPWSTR pszDir, int cch) override { return CopyOut(m_workingFolder, pszDir, cch); }
  STDMETHODIMP SetWorkingDirectory(LPCWSTR pszDir) override { return Set(m_workingFolder, pszDir); }
  STDMETHODIMP GetArguments(LPWSTR pszArgs, int cch) override { return CopyOut(m_arguments, pszArgs, cch); }
  STDMETHODIMP SetArguments(LPCWSTR pszArgs) override { return Set(m_arguments, pszArgs); }
  STDMETHODIMP GetShowCmd(int* piShowCmd) override {
    if (!piShowCmd) return E_INVALIDARG;
    *piShowCmd = m_showCommand;
    return S_OK;
  }
  STDMETHODIMP SetShowCmd(int iShowCmd) override {
    m_showCommand = iShowCmd;
    m_dirty = true;
    return S_OK;
  }
  STDMETHODIMP SetPath(LPCWSTR pszFile) override { return Set(m_path, pszFile); }

  // IPersistFile.
  STDMETHODIMP GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_ShellLink;
    return S_OK;
  }
  // Both answers pass SUCCEEDED, so callers have to compare with S_OK.
  STDMETHODIMP IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
  STDMETHODIMP Load(LPCOLESTR pszFileName, DWORD) override {
    if (!pszFileName || !*pszFileName) return E_INVALIDARG;
    std::ifstream in(win32::MapPath(std::u16string_view(pszFileName)), std::ios::binary);
    if (!in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Parsing with exceptions off yields a discarded value for malformed text, which the is_object
    // test below turns into E_FAIL.
    const json doc = json::parse(in, nullptr, false);
    // Checked before any field is assigned, so a refused file leaves the link as it was. Only
    // "path" is required; the other texts fall back to empty and the show command to
    // SW_SHOWNORMAL.
    if (!doc.is_object() || !doc.contains("path") || !doc["path"].is_string()) return E_FAIL;
    auto text = [&](const char* key) {
      auto it = doc.find(key);
      return it != doc.end() && it->is_string() ? win32::Utf8ToUtf16(it->get<std::string>()) : std::u16string();
    };
    m_path = text("path");
    m_description = text("description");
    m_arguments = text("arguments");
    m_workingFolder = text("workingDirectory");
    auto show = doc.find("showCommand");
    m_showCommand = show != doc.end() && show->is_number_integer() ? show->get<int>() : SW_SHOWNORMAL;
    m_file = pszFileName;
    m_dirty = false;
    return S_OK;
  }
  STDMETHODIMP Save(LPCOLESTR pszFileName, BOOL fRemember) override {
    // A null name saves to the file last loaded or remembered; without one there is nowhere to
    // write.
    const std::u16string file = pszFileName ? std::u16string(pszFileName) : m_file;
    if (file.empty()) return E_INVALIDARG;
    const std::string mapped = win32::MapPath(std::u16string_view(file));
    const std::size_t slash = mapped.find_last_of('/');
    struct stat st {};
    // Tested first so that a missing folder is reported as such and not as the access error of a
    // failed open.
    if (slash != std::string::npos && (::stat(mapped.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const json doc = {{"path", win32::Utf16ToUtf8(m_path)},
                      {"description", win32::Utf16ToUtf8(m_description)},
                      {"arguments", win32::Utf16ToUtf8(m_arguments)},
                      {"showCommand", m_showCommand},
                      {"workingDirectory", win32::Utf16ToUtf8(m_workingFolder)}};
    // Written beside the link and moved over it, so a failed write leaves no half link.
    const std::string part = mapped + ".part";
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out << doc.dump(2) << "\n";
      // Flushing here brings out write errors while the part file can still be discarded. The
      // enclosing block closes the stream before the rename.
      if (!out.flush()) {
        out.close();
        ::unlink(part.c_str());
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
      }
    }
    if (::rename(part.c_str(), mapped.c_str()) != 0) {
      ::unlink(part.c_str());
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    // Saving a copy under another name without fRemember keeps both the current file and the dirty
    // state.
    if (fRemember || !pszFileName) {
      m_file = file;
      m_dirty = false;
    }
    return S_OK;
  }
  // Nothing to resume: no file is held open between calls.
  STDMETHODIMP SaveCompleted(LPCOLESTR) override { return S_OK; }
  // The caller frees the returned name with CoTaskMemFree. A link never loaded or remembered gives
  // S_FALSE and null.
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName) override {
    if (!ppszFileName) return E_POINTER;
    *ppszFileName = nullptr;
    if (m_file.empty()) return S_FALSE;
    *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc((m_file.size() + 1) * sizeof(char16_t)));
    if (!*ppszFileName) return E_OUTOFMEMORY;
    std::memcpy(*ppszFileName, m_file.c_str(), (m_file.size() + 1) * sizeof(char16_t));
    return S_OK;
  }

 private:
  virtual ~ShellLink() = default;
  // A null text is refused without touching the field. Assigning the value already present still
  // marks the link dirty.
  HRESULT Set(std::u16string& field, LPCWSTR text) {
    if (!text) return E_INVALIDARG;
    field = text;
    m_dirty = true;
    return S_OK;
  }

  // Starts at one, the reference of whoever creates the object.
  std::atomic<ULONG> m_refs{1};
  std::u16string m_path, m_description, m_arguments, m_workingFolder, m_file;
  int m_showCommand = SW_SHOWNORMAL;
  bool m_dirty = false;
};

// The initializer registers the class during static initialization, which lets CoCreateInstance
// find it; the variable itself is never read.
[[maybe_unused]] const bool g_shellLinkRegistered =
    com::RegisterBuiltInClass(CLSID_ShellLink, &com::CreateInstanceOf<ShellLink>);

}  // namespace
