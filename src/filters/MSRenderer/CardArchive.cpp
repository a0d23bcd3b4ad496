/*
 * Opens the zip that takes a card side's members, in memory or in a file named from the port, job
 * and archive numbers. That name is built just for a file, so an archive in memory accepts an
 * empty port name.
 */
#include "filters/MSRenderer/CardArchive.h"

#include <cstdio>

#include "trace/Trace.h"
#include "win32/MachineRoot.h"
#include "win32/WinError.h"

std::string MakeJobZipFileName(const std::string& baseName, ULONG jobId, ULONG archiveNumber) {
  if (baseName.empty()) {
    TRACE_ERROR("MakeJobZipFileName: no port name");
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "_job%04lu_%04lu", static_cast<unsigned long>(jobId),
                static_cast<unsigned long>(archiveNumber));
  const std::size_t element = baseName.find_last_of("\\/:");
  const std::size_t elementStart = element == std::string::npos ? 0 : element + 1;
  // The search covers the whole path, so a folder's dot must be ruled out: in "c:\my.cards\out"
  // the dot is at 5 but the element starts at 12.
  const std::size_t dot = baseName.rfind('.');
  if (dot == std::string::npos || dot <= elementStart) return baseName + suffix;
  return baseName.substr(0, dot) + suffix + baseName.substr(dot);
}

JobZipArchive CreateJobZipArchive(bool toFile, const std::string& baseName, ULONG jobId, ULONG archiveNumber) {
  JobZipArchive result;
  result.number = archiveNumber;
  if (!toFile) {
    result.archive = ZipArchive::CreateInMemory();
    return result;
  }
  const std::string name = MakeJobZipFileName(baseName, jobId, archiveNumber);
  TRACE_INFO("CreateJobZipArchive: %s", name.c_str());
  result.archive = ZipArchive::CreateInFile(win32::MapPath(std::string_view(name)));
  return result;
}
