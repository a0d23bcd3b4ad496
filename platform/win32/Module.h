// Module loading: LoadLibrary, GetProcAddress, FreeLibrary and the module-name lookups, over the
// dynamic loader (dlopen).
//
// One naming rule for the whole project: a deliverable is known by its Windows module name
// ("vlq07mon.dll", "vlq07MSRenderer.dll"; compared without regard to case), and its file here is
// "lib" + the name's stem + ".so" ("libvlq07mon.so") in the same folder. All deliverables are
// built into one folder, so a bare name is looked for
//   1. among the modules already loaded in the process (as Windows does),
//   2. in the folder of the module that calls LoadLibrary,
//   3. in the folder of the program.
// A path ("c:\Driver\vlq07ui.dll", "/opt/x/vlq07ui.dll") is mapped with win32::MapPath and the
// file looked for in that folder only. The file name, and the folders of a path, are found
// case-insensitively (libvlq07MSRenderer.so answers "VLQ07MSRENDERER.DLL"). A name without an extension means ".dll",
// as on Windows. A name that is already a Linux file name ("libfoo.so") is taken as it is.
//
// GetModuleFileName of a loaded deliverable gives the Windows form of its file: the real folder
// of the .so followed by "/" and the Windows module name ("/opt/vlq07/bin/vlq07mon.dll" for
// /opt/vlq07/bin/libvlq07mon.so). Code that takes the folder of that path and appends another
// module name therefore loads the neighbour unchanged, and the loader maps the name back. Use
// win32::ModuleFilePath to get the real file of such a path (to read the file's bytes). A module
// whose file does not follow the rule (libc.so.6) keeps its real path. The program's file name
// gets ".exe" when it has no extension ("/opt/vlq07/bin/vlq07XPSWinService.exe"), as programs have
// on Windows; win32::ModuleFilePath maps that back to the file.
#pragma once

#include <string>
#include <string_view>

#include "win32/WinTypes.h"

// An exported function, to be cast to its real type. void (*)() is the type that casts to any other
// function type without a warning.
using FARPROC = void (*)();

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x00000100;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

// Loads a module (see the naming rule above) and returns its handle, or null with the last error
// ERROR_MOD_NOT_FOUND (no such file) or ERROR_BAD_EXE_FORMAT (the file cannot be loaded). Every
// successful load is balanced by one FreeLibrary. The data-file and image-resource flags load the
// module as well: resource modules are shared libraries here.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);

// An exported function of the module itself (not of the modules it depends on); null with
// ERROR_PROC_NOT_FOUND when it has none of that name. Export by ordinal is not supported.
// A null module means the program.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Drops one reference taken by LoadLibrary; the module is unloaded with the last one. A handle that
// LoadLibrary did not give gives FALSE and ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE hLibModule);

// The handle of an already loaded module by its Windows name (or file name), without taking a
// reference; null (the name) gives the program. Null with ERROR_MOD_NOT_FOUND when none is loaded.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, the module that contains the address given in
// place of the name. A reference is taken unless GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is
// given (release it with FreeLibrary).
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

// The module's file (Windows form, see above) or the program's file for a null module; the number
// of characters copied without the terminator. A buffer that is too small receives the truncated,
// terminated name; the result is then nSize and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// Thread notifications are never sent here; always succeeds for a loaded module.
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

namespace win32 {

// The module that contains an address (a function or a variable of that module): how a module
// finds its own handle. Null when the address belongs to no module.
HMODULE ModuleFromAddress(const void* address);

// The Windows module name of a Linux file name: "libvlq07mon.so" -> "vlq07mon.dll". A name that
// does not follow the naming rule is returned unchanged.
std::string WindowsModuleName(std::string_view linuxFileName);

// The real file of a module name or path (Windows or Linux form), looked for as LoadLibrary does
// from the program's folder; empty when there is none.
std::string ModuleFilePath(std::u16string_view moduleNameOrPath);

}  // namespace win32

// Runs the module's entry function DllMain(module, reason, reserved) as Windows does: with
// DLL_PROCESS_ATTACH when the module is loaded and DLL_PROCESS_DETACH when it is unloaded. Write
// it once, at namespace scope, in the source file that defines the entry function. It runs during
// the module's static initialisation, so the entry function must not rely on other objects of the
// module that have dynamic initialisers (function-local statics are fine).
#define VLQ07_DLL_ENTRY(entry)                                                                               \
  namespace {                                                                                                \
  struct Vlq07DllEntryCaller {                                                                               \
    Vlq07DllEntryCaller() {                                                                                  \
      entry(::win32::ModuleFromAddress(reinterpret_cast<const void*>(&entry)), DLL_PROCESS_ATTACH, nullptr); \
    }                                                                                                        \
    ~Vlq07DllEntryCaller() {                                                                                 \
      entry(::win32::ModuleFromAddress(reinterpret_cast<const void*>(&entry)), DLL_PROCESS_DETACH, nullptr); \
    }                                                                                                        \
  } const vlq07DllEntryCaller;                                                                               \
  }
