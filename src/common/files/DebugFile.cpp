/*
 * Writes a block of job data to a named file in the debug folder, builds such names and reads the
 * per-printer switch. The three routines do not call each other: WriteDebugFile does not look at
 * the switch, so callers must ask for it themselves.
 */
#include "common/files/DebugFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/LogLocations.h"
#include "common/files/SafeFileOpen.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

// Dumps may hold card data: only the owner reads them.
constexpr mode_t kDumpFileMode = 0600;

// lstat does not follow links, so a symbolic link to a folder is not accepted as the folder
// itself.
bool IsRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void WriteDebugFile(const std::u16string& fileName, const void* data, std::uint32_t length) {
  if (!IsRealFolder(win32::MapPath(kDebugFolder))) {
    TRACE_ERROR("WriteDebugFile: the debug folder %s does not exist", kDebugFolder.c_str());
    return;
  }
  const std::u16string windowsPath = kDebugFolderW + u"//" + fileName;
  const std::string path = win32::MapPath(windowsPath);
  // O_TRUNC empties an earlier dump of that name, so a shorter new one leaves no old bytes at its
  // end.
  const int fd = OpenInExistingFolder(path, O_TRUNC, kDumpFileMode);
  if (fd < 0) {
    TRACE_ERROR("WriteDebugFile: cannot open %s (errno %d)", win32::Utf16ToUtf8(windowsPath).c_str(), errno);
    return;
  }
  const std::size_t written = data ? WriteAll(fd, data, length) : 0;
  // A dump of length 0 is traced as an error too, although its empty file stays.
  if (written == 0 || written < length)
    TRACE_ERROR("WriteDebugFile: %s: %u bytes asked for, %zu written", win32::Utf16ToUtf8(windowsPath).c_str(), length,
                written);
  ::close(fd);
}

// Four digits are a minimum width: job 7 gives 0007, while 12345 stays whole.
std::string MakeDebugFileName(const std::string& prefix, std::uint32_t jobId, std::int32_t page, bool backSide) {
  return win32::FormatNarrow("%s_WinJobID_%04d_pg_%04d_%s_", prefix.c_str(), jobId, page, backSide ? "back" : "front");
}

bool IsWriteFilesOnDiskEnabled(const std::u16string& printerName) {
  const std::u16string keyPath =
      u"System\\CurrentControlSet\\control\\Print\\Printers\\" + printerName + u"\\PrinterDriverData";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LONG status =
      RegQueryValueExW(key, u"WriteFilesOnDisk", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // Type and size are both checked, so the text "1" or a 64-bit 1 does not switch dumps on.
  return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0;
}
