// Debug dumps of job data into "c:\XPSDriverLog", their names, and the printer setting that
// switches them on.
#pragma once

#include <cstdint>
#include <string>

// Writes `length` bytes to the file of that name in the debug folder, replacing an earlier file.
// Does nothing but trace an error when the folder does not exist.
void WriteDebugFile(const std::u16string& fileName, const void* data, std::uint32_t length);

// "<prefix>_WinJobID_0007_pg_0002_front_" (or "_back_"); callers append their own ending.
std::string MakeDebugFileName(const std::string& prefix, std::uint32_t jobId, std::int32_t page, bool backSide);

// True only when the print queue's driver data holds "WriteFilesOnDisk" as a REG_DWORD other
// than 0.
bool IsWriteFilesOnDiskEnabled(const std::u16string& printerName);
