/*
 * Answers the Windows system-information and drive queries from two sources: the host, through
 * sysconf and the folders under the machine root, and the machine state, which names the processor
 * and the optical drives. The drive listing and the drive-type query share DriveLetters, so a
 * letter that is not listed has no root directory.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "system/MachineState.h"
#include "system/sysinfoapi.h"
#include "win32/MachineRoot.h"
#include "win32/WinError.h"

namespace {

WORD Architecture(const std::string& name) {
  if (sys::EqualNoCase(name, "x86")) return PROCESSOR_ARCHITECTURE_INTEL;
  if (sys::EqualNoCase(name, "IA64")) return PROCESSOR_ARCHITECTURE_IA64;
  if (sys::EqualNoCase(name, "ARM64")) return PROCESSOR_ARCHITECTURE_ARM64;
  if (sys::EqualNoCase(name, "ARM")) return PROCESSOR_ARCHITECTURE_ARM;
  // An empty or unknown name counts as AMD64.
  return PROCESSOR_ARCHITECTURE_AMD64;
}

bool IsFolder(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as a folder.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsCdrom(char letter, const std::string& cdroms) {
  // Only the configured characters are folded, so letter must already be upper case: "d" matches
  // 'D'.
  return std::any_of(cdroms.begin(), cdroms.end(), [&](char c) { return std::toupper(c) == letter; });
}

// The drive letters, in order.
std::string DriveLetters() {
  const std::string cdroms = sys::ReadMachineState().cdromDrives;
  const std::string root = win32::MachineRoot();
  std::string letters;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string folder = root + "/" + static_cast<char>(std::tolower(letter));
    // C exists even without a folder, and so does an optical drive; another letter needs its
    // lower-case folder, such as root/e for E.
    if (letter == 'C' || IsCdrom(letter, cdroms) || IsFolder(folder)) letters += letter;
  }
  return letters;
}

}  // namespace

void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (!lpSystemInfo) return;
  std::memset(lpSystemInfo, 0, sizeof *lpSystemInfo);
  lpSystemInfo->wProcessorArchitecture = Architecture(sys::ReadMachineState().processor);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when it cannot tell, hence the fallback here and for the processor count.
  lpSystemInfo->dwPageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  lpSystemInfo->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
  // One bit a processor: 4 processors give (1 << 4) - 1 = 0xF. Shifting a 64-bit value by 64 is
  // undefined, so from 64 up the full mask is written directly.
  lpSystemInfo->dwActiveProcessorMask = lpSystemInfo->dwNumberOfProcessors >= 64
                                            ? ~DWORD_PTR{0}
                                            : (DWORD_PTR{1} << lpSystemInfo->dwNumberOfProcessors) - 1;
  lpSystemInfo->dwAllocationGranularity = 65536;
  lpSystemInfo->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  lpSystemInfo->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFF);
  lpSystemInfo->dwProcessorType = lpSystemInfo->wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? 586 : 8664;
}

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) { GetNativeSystemInfo(lpSystemInfo); }

DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
  const std::string letters = DriveLetters();
  const DWORD length = static_cast<DWORD>(letters.size() * 4);  // "C:\" and its terminator each
  // The size asked for includes the final terminator, while the length returned on success leaves
  // it out: three drives give 13 here and 12 below.
  if (!lpBuffer || nBufferLength < length + 1) return length + 1;
  WCHAR* at = lpBuffer;
  for (char letter : letters) {
    *at++ = static_cast<WCHAR>(letter);
    *at++ = u':';
    *at++ = u'\\';
    *at++ = 0;
  }
  *at = 0;
  return length;
}

UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
  if (!lpRootPathName) return DRIVE_FIXED;
  const std::u16string root = lpRootPathName;
  const bool rootForm =
      root.size() >= 2 && root[1] == u':' && (root.size() == 2 || (root.size() == 3 && root[2] == u'\\'));
  // The 0x7F bound must be tested before isalpha, which is defined only for unsigned char values
  // and EOF.
  if (!rootForm || root[0] > 0x7F || !std::isalpha(static_cast<int>(root[0]))) return DRIVE_NO_ROOT_DIR;
  const char letter = static_cast<char>(std::toupper(static_cast<int>(root[0])));
  if (DriveLetters().find(letter) == std::string::npos) return DRIVE_NO_ROOT_DIR;
  return IsCdrom(letter, sys::ReadMachineState().cdromDrives) ? DRIVE_CDROM : DRIVE_FIXED;
}
