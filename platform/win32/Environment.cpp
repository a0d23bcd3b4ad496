/*
 * Looks a variable up in three steps: an exact match in the process environment, then a match that
 * ignores ASCII case, then the built-in defaults, so a variable that is set wins over its default.
 * Names and values are converted between UTF-16 and UTF-8 on the way.
 */
#include "win32/Environment.h"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// The machine's own variables, present in every Windows process.
constexpr struct {
  const char16_t* name;
  const char16_t* value;
} kMachineDefaults[] = {
    {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
    {u"PUBLIC", u"C:\\Users\\Public"},
};

std::optional<std::u16string> LookupVariable(std::u16string_view name) {
  // An equals sign separates name from value in environ, so it cannot be part of a name.
  if (name.empty() || name.find(u'=') != std::u16string_view::npos) return std::nullopt;
  const std::string narrow = win32::Utf16ToUtf8(name);
  if (const char* exact = std::getenv(narrow.c_str())) return win32::Utf8ToUtf16(exact);
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (!eq) continue;
    if (win32::EqualIgnoreAsciiCase(win32::Utf8ToUtf16(std::string_view(*entry, eq - *entry)), name))
      return win32::Utf8ToUtf16(eq + 1);
  }
  for (const auto& d : kMachineDefaults)
    if (win32::EqualIgnoreAsciiCase(d.name, name)) return std::u16string(d.value);
  return std::nullopt;
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::optional<std::u16string> value = LookupVariable(lpName);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const DWORD needed = static_cast<DWORD>(value->size() + 1);
  // C:\Users\Public has 15 characters, so nSize 15 gives 16 back and leaves the buffer untouched.
  if (!lpBuffer || nSize < needed) return needed;
  std::memcpy(lpBuffer, value->c_str(), needed * sizeof(WCHAR));
  // An empty value also returns 0; the cleared error tells it from an unset variable.
  SetLastError(ERROR_SUCCESS);
  return needed - 1;
}
