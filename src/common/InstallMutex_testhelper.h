// Another process that holds an install mutex, for the tests of the processes that share it: the
// child role "hold_install_mutex" takes the named mutex, sets "<name>_ready" and holds it until
// "<name>_release" is set (with "die" as its second argument it ends holding it).
#pragma once

#include <string>

#include "testsupport/ChildProcess.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Mutex.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace installmutextest {

VLQ07_CHILD_ROLE(hold_install_mutex) {
  const std::u16string name = win32::Utf8ToUtf16(args.at(0));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  WaitForSingleObject(mutex, INFINITE);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + u"_ready").c_str());
  SetEvent(ready);
  if (args.size() > 1 && args[1] == "die") return 0;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + u"_release").c_str());
  WaitForSingleObject(release, INFINITE);
  ReleaseMutex(mutex);
  return 0;
}

// Starts a holder of the mutex and returns once it holds it.
inline pid_t StartHolder(const std::u16string& name) {
  const pid_t child = testsupport::StartChild("hold_install_mutex", {win32::Utf16ToUtf8(name)});
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + u"_ready").c_str());
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
  return child;
}

// Lets the holder go; its exit code.
inline int ReleaseHolder(const std::u16string& name, pid_t child) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + u"_release").c_str());
  SetEvent(release);
  const int code = testsupport::WaitChild(child);
  CloseHandle(release);
  return code;
}

// A holder that ends while it holds the mutex: its exit code.
inline int RunDyingHolder(const std::u16string& name) {
  return testsupport::RunChild("hold_install_mutex", {win32::Utf16ToUtf8(name), "die"});
}

}  // namespace installmutextest
