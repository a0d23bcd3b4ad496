/*
 * Serves Win32-style resource calls from the parsed entries of a module. FindResourceW and
 * LoadStringW look an entry up by type and number, and an HRSRC is simply a pointer to that entry.
 * LoadResource turns the entry into the address of its bytes, which LockResource hands back
 * unchanged, so callers share the data and get no copy. Failed lookups return null or 0 and leave
 * the reason in the last error.
 */
#include "resources/Resources.h"

#include <algorithm>
#include <cstring>

#include "resources/ModuleResources.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

constexpr std::uint32_t kString = 6;

// When the lookup misses, a second pass over the entries only chooses the error: an entry of the
// same type makes it a missing name, none makes it a missing type. Setting the last error is left
// to the callers.
const resources::ResourceEntry* Find(HMODULE module, std::uint32_t type, std::uint32_t id, DWORD& error) {
  auto resources = resources::ResourcesOfModule(module, error);
  if (!resources) return nullptr;
  const resources::ResourceEntry* entry = resources->Find(type, id);
  if (!entry) {
    bool anyOfType = false;
    for (const auto& e : resources->entries) anyOfType |= e.type == type;
    error = anyOfType ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  return entry;
}

}  // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  // A null name passes as number 0, while a null type is refused.
  if (!lpType || !IS_INTRESOURCE(lpName)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (!IS_INTRESOURCE(lpType)) {
    DWORD error = ERROR_SUCCESS;
    auto resources = resources::ResourcesOfModule(hModule, error);
    if (!resources) {
      SetLastError(error);
      return nullptr;
    }
    const std::u16string_view typeName(lpType);
    const std::uint32_t id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lpName));
    if (const resources::ResourceEntry* entry = resources->Find(typeName, id)) return entry;
    bool anyOfType = false;
    for (const auto& e : resources->entries)
      anyOfType |= !e.typeName.empty() && win32::EqualIgnoreCaseOrdinal(e.typeName, typeName);
    SetLastError(anyOfType ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  const resources::ResourceEntry* entry =
      Find(hModule, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lpType)),
           static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lpName)), error);
  if (!entry) SetLastError(error);
  return entry;
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  if (!hResInfo) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The cached entry lives as long as the process; an empty resource still has an address.
  static const BYTE empty = 0;
  return const_cast<BYTE*>(hResInfo->data.empty() ? &empty : hResInfo->data.data());
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) { return hResInfo ? static_cast<DWORD>(hResInfo->data.size()) : 0; }

// FALSE is the success result of this call; nothing is released, as the data belongs to the entry.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error = ERROR_SUCCESS;
  const resources::ResourceEntry* entry = Find(hInstance, kString, uID, error);
  std::size_t length = entry ? entry->data.size() / sizeof(WCHAR) : 0;
  if (cchBufferMax == 0) {
    static const WCHAR none = 0;
    const WCHAR* text = entry && length ? reinterpret_cast<const WCHAR*>(entry->data.data()) : &none;
    // The buffer is written as storage for one pointer, so it needs room for sizeof text bytes
    // although the count is 0.
    std::memcpy(lpBuffer, &text, sizeof text);
    if (!entry) SetLastError(error);
    return static_cast<int>(length);
  }
  if (!entry) {
    lpBuffer[0] = 0;
    SetLastError(error);
    return 0;
  }
  // The count is at least 1 here, so the subtraction cannot wrap. A 10-character string with a
  // count of 5 copies 4 and puts the NUL at index 4.
  std::size_t n = std::min<std::size_t>(length, static_cast<std::size_t>(cchBufferMax) - 1);
  if (n) std::memcpy(lpBuffer, entry->data.data(), n * sizeof(WCHAR));
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}
