/*
 * Provides the Windows module functions on top of the dynamic loader. An HMODULE is the loader's
 * own handle, which is also the object's link map, so handles obtained by name, by address and by
 * loading can be compared directly. A name is resolved to a file, opened, and its reference
 * counted in g_references, the one shared table; FreeLibrary accepts only handles counted there.
 * Lookups such as GetModuleHandleW take no reference, so their result is valid only while
 * something else keeps the object loaded. File names are turned into Windows form on the way out.
 */
#include "win32/Module.h"
#include "win32/OsVersion.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// Folds only A to Z, independent of the C locale. Other bytes, such as those of a multi-byte UTF-8
// character, have to match exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  // The length test comes first because the subtraction would wrap for a string shorter than the
  // suffix.
  return s.size() >= suffix.size() && EqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// "/usr/lib/a.so" gives "/usr/lib", "/a.so" gives "/", and a name without a slash gives ".", so
// the result can always be joined with "/" and a file name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgramPath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  // readlink writes no terminator; its return value is the only sign of where the path ends.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// The Linux file name a module's base name stands for: "vlq07mon.dll" and "vlq07mon" give
// "libvlq07mon.so"; any other name ("libvlq07mon.so", "x.drv") is itself.
std::string LinuxFileName(const std::string& base) {
  // The size test keeps a bare ".dll" from becoming "lib.so"; having a dot, it is returned
  // unchanged below.
  if (EndsWithNoCase(base, ".dll") && base.size() > 4) return "lib" + base.substr(0, base.size() - 4) + ".so";
  if (!base.empty() && base.find('.') == std::string::npos) return "lib" + base + ".so";
  return base;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a library counts as a file while a folder of that
  // name does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file `name` in `folder`: the exact name first, else an entry that differs only in case.
std::string FindInFolder(const std::string& folder, const std::string& name) {
  if (name.empty()) return {};
  const std::string exact = folder + "/" + name;
  if (IsRegularFile(exact)) return exact;
  std::string found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      // The first match in directory order ends the search.
      if (EqualNoCase(entry->d_name, name) && IsRegularFile(folder + "/" + entry->d_name)) {
        found = folder + "/" + entry->d_name;
        break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

// The files of the shared objects loaded in the process (the program itself excluded).
std::vector<std::string> LoadedObjectPaths() {
  std::vector<std::string> paths;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        // The program's own entry has an empty name and the kernel's virtual object has no path,
        // so asking for a leading slash leaves both out.
        if (info->dlpi_name && info->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        // Zero tells dl_iterate_phdr to go on to the next object.
        return 0;
      },
      &paths);
  return paths;
}

HMODULE ProgramHandle() {
  // Opened once and never closed, so the program has one fixed handle that the rest of the code
  // can compare against.
  static void* const handle = ::dlopen(nullptr, RTLD_LAZY);
  return handle;
}

// The handle of a loaded object, without keeping a reference.
HMODULE HandleOfLoaded(const std::string& path) {
  // RTLD_NOLOAD finds the object only if it is already loaded, but a successful call still adds a
  // loader reference. The dlclose gives it back at once.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle;
}

// Compares the value with the handles of what is loaded and never follows it. Callers check here
// first because dlsym and dlinfo must not be given an arbitrary pointer.
bool IsModuleHandle(HMODULE module) {
  if (!module) return false;
  if (module == ProgramHandle()) return true;
  for (const auto& path : LoadedObjectPaths())
    if (HandleOfLoaded(path) == module) return true;
  return false;
}

// The real file of a module handle (the program's for the program handle).
std::string RealPathOf(HMODULE module) {
  // Null stands for the program, as in the Windows calls.
  if (!module || module == ProgramHandle()) return ProgramPath();
  link_map* map = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !map->l_name[0]) return ProgramPath();
  return map->l_name;
}

// Finds the file of a module name or path (see Module.h for the rule), searching `callerFolder`
// and then the program's folder for a bare name.
std::string ResolveModule(const std::string& name, const std::string& callerFolder) {
  if (name.empty()) return {};
  // The colon test catches a drive path without a slash, such as "c:x.dll".
  const bool hasPath = name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
                       (name.size() >= 2 && name[1] == ':');
  std::string base;
  std::vector<std::string> folders;
  if (hasPath) {
    const std::string mapped = win32::MapPath(std::string_view(name));
    base = BaseOf(mapped);
    folders.push_back(FolderOf(mapped));  // MapPath found the folder whatever its case
  } else {
    base = name;
    const std::string wanted = LinuxFileName(base);
    // For a bare name a module already loaded wins over files on disk, so asking again for
    // "vlq07mon" yields the copy in use even when the caller's folder holds another.
    for (const auto& path : LoadedObjectPaths())
      if (EqualNoCase(BaseOf(path), wanted)) return path;
    if (!callerFolder.empty()) folders.push_back(callerFolder);
    folders.push_back(FolderOf(ProgramPath()));
  }
  const std::string linuxName = LinuxFileName(base);
  // A program's Windows name ("x.exe") is the file without the extension.
  const std::string program = EndsWithNoCase(base, ".exe") ? base.substr(0, base.size() - 4) : std::string();
  for (const auto& folder : folders) {
    std::string file = FindInFolder(folder, linuxName);
    // All forms are tried in one folder before the next. "x.dll" is looked for as "libx.so", then
    // as "x.dll"; "x.exe" as itself, then as "x".
    if (file.empty() && linuxName != base) file = FindInFolder(folder, base);
    if (file.empty() && !program.empty()) file = FindInFolder(folder, program);
    if (!file.empty()) return file;
  }
  return {};
}

// References taken by LoadLibrary (and GetModuleHandleEx), so FreeLibrary can refuse a handle it
// never gave.
std::mutex g_referencesLock;
// An entry exists only while its count is at least 1; FreeLibrary erases it at zero.
std::map<HMODULE, int> g_references;

void AddReference(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_referencesLock);
  ++g_references[module];
}

// `caller` is an address in the code that called the exported function. It only serves to find
// that module's folder, which is searched before the program's.
HMODULE Load(LPCWSTR fileName, const void* caller) {
  if (!fileName || !fileName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string name = win32::Utf16ToUtf8(std::u16string_view(fileName, win32::WideLength(fileName)));
  std::string callerFolder;
  if (HMODULE callerModule = win32::ModuleFromAddress(caller)) callerFolder = FolderOf(RealPathOf(callerModule));
  const std::string file = ResolveModule(name, callerFolder);
  if (file.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOW resolves every function at load time, so a missing import fails here, where it can be
  // reported, and not at the first call. RTLD_LOCAL keeps the module's symbols out of the lookups
  // of modules loaded later.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once and kept. The loader gives no
    // error code, only text; wording matched by neither test ends as ERROR_BAD_EXE_FORMAT.
    const char* why = ::dlerror();
    if (why && std::strstr(why, "cannot open shared object"))
      SetLastError(ERROR_MOD_NOT_FOUND);  // a module it depends on is missing
    else if (why && std::strstr(why, "undefined symbol"))
      SetLastError(ERROR_PROC_NOT_FOUND);  // a function it imports is missing
    else
      SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  AddReference(handle);
  return handle;
}

// Returns the length without the terminator, or `size` when the text was cut. "abc" with size 4
// returns 3; with size 3 the buffer holds "ab" and the result is 3 with ERROR_INSUFFICIENT_BUFFER.
// A result equal to `size` therefore means truncation.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() < size) {
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  std::memcpy(buffer, text.data(), (size - 1) * sizeof(WCHAR));
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// The program's Windows form: a file name without an extension gets ".exe"
// ("<folder>/vlq07XPSWinService.exe" for <folder>/vlq07XPSWinService), as programs have on Windows.
std::string ProgramWindowsPath() {
  const std::string path = ProgramPath();
  return BaseOf(path).find('.') == std::string::npos ? path + ".exe" : path;
}

std::string ModuleFileName(HMODULE module) {
  if (!module || module == ProgramHandle()) return ProgramWindowsPath();
  const std::string real = RealPathOf(module);
  // Only the file name is put in Windows form; the folder stays the real Linux one.
  return FolderOf(real) + "/" + win32::WindowsModuleName(BaseOf(real));
}

HMODULE FindLoadedByName(const std::string& name) {
  // Just the last element is compared, so a full path finds a loaded module of that name from
  // whatever folder it came.
  const std::string base = BaseOf(win32::MapPath(std::string_view(name)));
  // The system's version query lives in this platform layer: "ntdll.dll" names its module.
  if (EqualNoCase(base, "ntdll.dll") || EqualNoCase(base, "ntdll"))
    return win32::ModuleFromAddress(reinterpret_cast<const void*>(&RtlGetVersion));
  const std::string linuxName = LinuxFileName(base);
  for (const auto& path : LoadedObjectPaths()) {
    const std::string file = BaseOf(path);
    // Both forms are accepted: "vlq07mon.dll" matches a loaded "libvlq07mon.so" through linuxName,
    // and a file really called "x.dll" matches through base.
    if (EqualNoCase(file, linuxName) || EqualNoCase(file, base)) return HandleOfLoaded(path);
  }
  const std::string program = BaseOf(ProgramPath());
  if (EqualNoCase(base, program) || EqualNoCase(base, program + ".exe")) return ProgramHandle();
  return nullptr;
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD) {
  // The return address has to be taken in the exported function itself; taken inside Load it would
  // lie in this module and name the wrong folder. The file handle and the flags are ignored.
  return Load(lpLibFileName, __builtin_return_address(0));
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return Load(lpLibFileName, __builtin_return_address(0)); }

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string wide = win32::Utf8ToUtf16(lpLibFileName);
  // Goes to Load directly, since passing through LoadLibraryW would make this module the caller.
  return Load(wide.c_str(), __builtin_return_address(0));
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!hModule) hModule = ProgramHandle();
  // Windows passes an ordinal as a pointer value below 0x10000. It must not be read as a string,
  // and as exports are found by name here it counts as not found.
  if (!lpProcName || reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000 || !IsModuleHandle(hModule)) {
    // A bad handle takes precedence over a bad name in the error reported.
    SetLastError(IsModuleHandle(hModule) ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = ::dlsym(hModule, lpProcName);
  // dlsym also searches the module's dependencies; an export belongs to the module itself.
  if (!symbol || win32::ModuleFromAddress(symbol) != hModule) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  {
    // The lock covers the table only and is released before dlclose. Unloading runs the library's
    // destructors, which may themselves call FreeLibrary, and this mutex cannot be locked twice by
    // one thread.
    std::lock_guard<std::mutex> lock(g_referencesLock);
    auto it = g_references.find(hLibModule);
    if (it == g_references.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second == 0) g_references.erase(it);
  }
  ::dlclose(hLibModule);
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return ProgramHandle();
  HMODULE module =
      FindLoadedByName(win32::Utf16ToUtf8(std::u16string_view(lpModuleName, win32::WideLength(lpModuleName))));
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return ProgramHandle();
  // The text goes in unconverted because the lookup works on UTF-8, which is the ANSI code page
  // here.
  HMODULE module = FindLoadedByName(lpModuleName);
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (!phModule) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With the address flag, lpModuleName is not text but any address inside the wanted module.
  HMODULE module = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
                       ? win32::ModuleFromAddress(reinterpret_cast<const void*>(lpModuleName))
                       : GetModuleHandleW(lpModuleName);
  *phModule = module;
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // With either flag nothing is counted, so such a handle alone does not entitle the caller to
  // FreeLibrary.
  if (!(dwFlags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN))) {
    // Take a loader reference of our own, so the FreeLibrary that balances it is harmless.
    const std::string real = RealPathOf(module);
    // The program is reopened with a null name because it cannot be opened as a library by its
    // path. For a module, RTLD_NOLOAD adds a reference to the loaded object without ever loading a
    // new one.
    void* again =
        module == ProgramHandle() ? ::dlopen(nullptr, RTLD_LAZY) : ::dlopen(real.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (again) AddReference(again);
  }
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (hModule && !IsModuleHandle(hModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyOut(win32::Utf8ToUtf16(ModuleFileName(hModule)), lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (hModule && !IsModuleHandle(hModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::string name = ModuleFileName(hModule);
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Sizes are bytes here. The strict comparison leaves room for the terminator, which the copy of
  // size + 1 includes.
  if (name.size() < nSize) {
    std::memcpy(lpFilename, name.c_str(), name.size() + 1);
    return static_cast<DWORD>(name.size());
  }
  std::memcpy(lpFilename, name.data(), nSize - 1);
  lpFilename[nSize - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule) {
  // Null is the only value refused; otherwise the call succeeds and changes nothing.
  if (!hLibModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace win32 {

HMODULE ModuleFromAddress(const void* address) {
  if (!address) return nullptr;
  Dl_info info{};
  link_map* map = nullptr;
  // Asks the loader for the link map of the object containing the address, with no reference
  // added. Addresses outside any loaded object, such as heap memory, give null.
  if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
  // The loader's handles are its link maps; the program's is the one dlopen(NULL) gives.
  if (!map->l_name || !map->l_name[0]) return ProgramHandle();
  return map;
}

std::string WindowsModuleName(std::string_view linuxFileName) {
  std::string name(linuxFileName);
  // Reverses LinuxFileName: "libvlq07mon.so" has 14 characters, so the 8 after "lib" give
  // "vlq07mon.dll". More than 6 are needed for the stem not to be empty. A stem with a dot
  // ("libx.y.so") stays as it is, because LinuxFileName would not have produced it from a plain
  // name.
  if (name.size() > 6 && name.compare(0, 3, "lib") == 0 && name.compare(name.size() - 3, 3, ".so") == 0) {
    const std::string stem = name.substr(3, name.size() - 6);
    if (stem.find('.') == std::string::npos) return stem + ".dll";
  }
  return name;
}

std::string ModuleFilePath(std::u16string_view moduleNameOrPath) {
  // No caller's folder is given, so a bare name is sought among the loaded modules and then in the
  // program's folder. The result is empty when nothing is found, and nothing is loaded.
  return ResolveModule(Utf16ToUtf8(moduleNameOrPath), {});
}

}  // namespace win32
