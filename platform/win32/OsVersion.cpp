/*
 * Reports an OS version read from the registry and tests it against a caller's requirement.
 * VerSetConditionMask packs one comparison per member into a 64-bit mask, which VerifyVersionInfoW
 * unpacks and applies to what RtlGetVersion returns. The registry is read again on each call, so
 * no version is cached here. A caller must set a condition for every member it names before
 * verifying.
 */
#include "win32/OsVersion.h"

#include <cstring>
#include <string>

#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// The smaller of the two record sizes accepted; such a record ends before the service pack, suite
// and product fields.
constexpr DWORD kBasicRecordSize = 276;

// A REG_DWORD, or a REG_SZ of decimal digits; `fallback` when the value is absent or not a number.
DWORD ReadNumber(HKEY key, const char16_t* name, DWORD fallback) {
  BYTE data[64] = {};
  DWORD type = 0;
  // Keeps one WCHAR of the zeroed buffer out of the query's reach; a value too long for the rest
  // fails and yields the fallback.
  DWORD size = sizeof data - sizeof(WCHAR);
  if (RegQueryValueExW(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) return fallback;
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
  }
  if (type != REG_SZ) return fallback;
  // The size is in bytes and may count the terminator: "19045" stored with it is 12 bytes, so 6
  // units, trimmed to 5.
  std::u16string text(reinterpret_cast<const char16_t*>(data), size / sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  // Nine digits reach at most 999999999, so the sum below cannot overflow a DWORD.
  if (text.empty() || text.size() > 9) return fallback;
  DWORD value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return fallback;
    value = value * 10 + static_cast<DWORD>(c - u'0');
  }
  return value;
}

}  // namespace

extern "C" NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW info) {
  if (!info ||
      (info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOEXW) && info->dwOSVersionInfoSize != kBasicRecordSize))
    return STATUS_INVALID_PARAMETER;
  // Each default stands on its own: it stays when the key does not open or when just that value is
  // unusable.
  DWORD major = 10, minor = 0, build = 19045;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    major = ReadNumber(key, u"CurrentMajorVersionNumber", major);
    minor = ReadNumber(key, u"CurrentMinorVersionNumber", minor);
    build = ReadNumber(key, u"CurrentBuildNumber", build);
    RegCloseKey(key);
  }
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // Writing these fields into the smaller record would run past the caller's buffer.
  if (info->dwOSVersionInfoSize == sizeof(RTL_OSVERSIONINFOEXW)) {
    info->wServicePackMajor = 0;
    info->wServicePackMinor = 0;
    info->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    info->wProductType = VER_NT_WORKSTATION;
    info->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

namespace {

// The three-bit condition of each member, at the member bit's position times three.
BYTE ConditionOf(ULONGLONG mask, DWORD type) {
  // Expects a single member bit: VER_BUILDNUMBER is bit 2, so its condition sits at bits 6 to 8.
  // Several bits at once give 0, meaning no condition.
  for (unsigned bit = 0; bit < 8; ++bit)
    if (type == (1u << bit)) return static_cast<BYTE>((mask >> (bit * 3)) & 7);
  return 0;
}

bool CompareVersionPart(ULONGLONG have, ULONGLONG want, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return have == want;
    case VER_GREATER: return have > want;
    case VER_GREATER_EQUAL: return have >= want;
    case VER_LESS: return have < want;
    case VER_LESS_EQUAL: return have <= want;
    default: return false;
  }
}

}  // namespace

ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (!(TypeMask & (1u << bit))) continue;
    // Clearing first lets a later call replace a condition; otherwise VER_EQUAL (1) followed by
    // VER_LESS (4) would merge into 5.
    ConditionMask &= ~(ULONGLONG{7} << (bit * 3));
    ConditionMask |= ULONGLONG{static_cast<BYTE>(Condition & 7)} << (bit * 3);
  }
  return ConditionMask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW want, DWORD dwTypeMask, ULONGLONG dwlConditionMask) {
  if (!want || dwTypeMask == 0 || (dwTypeMask & ~DWORD{0xFF})) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  // A named member without a condition is a caller's mistake, reported apart from a version
  // mismatch.
  for (unsigned bit = 0; bit < 8; ++bit)
    if ((dwTypeMask & (1u << bit)) && ConditionOf(dwlConditionMask, 1u << bit) == 0) {
      SetLastError(ERROR_BAD_ARGUMENTS);
      return FALSE;
    }
  RTL_OSVERSIONINFOEXW have = {};
  have.dwOSVersionInfoSize = sizeof have;
  RtlGetVersion(&have);
  bool match = true;
  // The version parts, highest first: those named form one number compared at once.
  const DWORD parts[] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR};
  const ULONGLONG haveParts[] = {have.dwMajorVersion, have.dwMinorVersion, have.wServicePackMajor,
                                 have.wServicePackMinor};
  const ULONGLONG wantParts[] = {want->dwMajorVersion, want->dwMinorVersion, want->wServicePackMajor,
                                 want->wServicePackMinor};
  // The highest named part supplies the condition for the whole number. Wanting at least 6.1 on
  // 10.0 passes, since major 10 outweighs 6, while comparing minors alone would fail on 0 against
  // 1.
  BYTE versionCondition = 0;
  ULONGLONG haveVersion = 0, wantVersion = 0;
  for (int i = 0; i < 4; ++i) {
    // Shifting comes before the skip, so a part not named leaves zeros on both sides and the
    // others keep their places.
    haveVersion <<= 16;
    wantVersion <<= 16;
    if (!(dwTypeMask & parts[i])) continue;
    if (!versionCondition) versionCondition = ConditionOf(dwlConditionMask, parts[i]);
    haveVersion |= haveParts[i] & 0xFFFF;
    wantVersion |= wantParts[i] & 0xFFFF;
  }
  if (versionCondition) match = CompareVersionPart(haveVersion, wantVersion, versionCondition);
  if (match && (dwTypeMask & VER_BUILDNUMBER))
    match = CompareVersionPart(have.dwBuildNumber, want->dwBuildNumber, ConditionOf(dwlConditionMask, VER_BUILDNUMBER));
  if (match && (dwTypeMask & VER_PLATFORMID))
    match = CompareVersionPart(have.dwPlatformId, want->dwPlatformId, ConditionOf(dwlConditionMask, VER_PLATFORMID));
  if (match && (dwTypeMask & VER_PRODUCT_TYPE))
    match = CompareVersionPart(have.wProductType, want->wProductType, ConditionOf(dwlConditionMask, VER_PRODUCT_TYPE));
  if (match && (dwTypeMask & VER_SUITENAME)) {
    const BYTE condition = ConditionOf(dwlConditionMask, VER_SUITENAME);
    const WORD common = static_cast<WORD>(have.wSuiteMask & want->wSuiteMask);
    // VER_OR needs one wanted suite bit present; any other condition needs all of them.
    match = condition == VER_OR ? common != 0 : common == want->wSuiteMask;
  }
  if (!match) {
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}
