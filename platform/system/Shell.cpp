#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "system/MachineState.h"
#include "system/Processes.h"
#include "system/shellapi.h"
#include "win32/LocalMemory.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

extern char** environ;

namespace sys {

std::vector<std::u16string> OpenerArguments(const std::u16string& address) {
  std::vector<std::u16string> args;
  for (const std::string& a : ReadMachineState().opener) args.push_back(win32::Utf8ToUtf16(a));
  args.push_back(address);
  return args;
}

}  // namespace sys

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR, LPCWSTR, INT) {
  auto result = [](INT_PTR v) { return reinterpret_cast<HINSTANCE>(v); };
  if (lpOperation && !win32::EqualIgnoreCaseOrdinal(lpOperation, u"open")) return result(SE_ERR_NOASSOC);
  if (!lpFile || !*lpFile) return result(2);
  std::vector<std::string> args;
  for (const std::u16string& a : sys::OpenerArguments(lpFile)) args.push_back(win32::Utf16ToUtf8(a));
  if (args.size() < 2) return result(2);
  std::string line = "shell open";
  for (const std::string& a : args) line += " " + a;
  sys::AppendJournal(line);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return result(2);
  // The opener belongs to the user; it is only collected when it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return result(42);
}

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (!pNumArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::vector<std::u16string> args = sys::SplitCommandLine(lpCmdLine ? lpCmdLine : u"");
  // The pointer array (with a null after the last), then every string with its null.
  std::size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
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
