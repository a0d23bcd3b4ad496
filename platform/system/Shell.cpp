#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "system/MachineState.h"
#include "system/shellapi.h"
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
