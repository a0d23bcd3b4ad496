/*
 * Reads a module file's version block by file name and answers queries on a copy of it. A caller
 * asks for the size, fetches the bytes into its own buffer and then queries that buffer; the first
 * two steps each look the entry up afresh. The query step sees neither the file nor the buffer's
 * size, so it relies on the length stored in the block's first two bytes.
 */
#include "resources/Version.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "resources/ModuleResources.h"
#include "resources/Resources.h"
#include "resources/VersionBlock.h"
#include "win32/WinError.h"

namespace {

const resources::ResourceEntry* VersionEntry(LPCWSTR name, DWORD& error) {
  auto module = resources::ResourcesOfFile(name ? name : u"", error);
  if (!module) return nullptr;
  const resources::ResourceEntry* entry = module->Find(16, 1);  // RT_VERSION, VS_VERSION_INFO
  // Any missing entry counts as a missing type here, even if the module has other entries of type
  // 16.
  if (!entry) error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  return entry;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  DWORD error = ERROR_SUCCESS;
  const resources::ResourceEntry* entry = VersionEntry(lptstrFilename, error);
  if (!entry) {
    SetLastError(error);
    return 0;
  }
  return static_cast<DWORD>(entry->data.size());
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  const resources::ResourceEntry* entry = VersionEntry(lptstrFilename, error);
  if (!entry) {
    SetLastError(error);
    return FALSE;
  }
  std::size_t n = std::min<std::size_t>(dwLen, entry->data.size());
  std::memcpy(lpData, entry->data.data(), n);
  // A shortened copy says so in its root length, so that queries stay inside the caller's buffer.
  if (n >= 2 && n < entry->data.size()) {
    auto* bytes = static_cast<BYTE*>(lpData);
    // The length is stored low byte first: 300 is 0x012C, giving 0x2C and then 0x01.
    bytes[0] = static_cast<BYTE>(n);
    bytes[1] = static_cast<BYTE>(n >> 8);
  }
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) return FALSE;
  const auto* block = static_cast<const std::uint8_t*>(pBlock);
  std::size_t size = static_cast<std::size_t>(block[0] | block[1] << 8);
  const void* value = nullptr;
  UINT length = 0;
  if (!resources::FindVersionValue(block, size, lpSubBlock, &value, &length)) {
    *puLen = 0;
    return FALSE;
  }
  *lplpBuffer = const_cast<void*>(value);
  *puLen = length;
  return TRUE;
}
