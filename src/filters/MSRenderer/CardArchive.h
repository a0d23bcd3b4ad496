// The card archives of a job: each a zip file with the panel images and data documents of a card
// side, written in memory (its bytes then follow the card record on the pipeline's stream) or,
// when the job prints to a file, into a file named after the port and numbered per job.
#pragma once

#include <memory>
#include <string>

#include "common/ZipArchive.h"
#include "win32/WinTypes.h"

// One card archive of the job with the number it was given (it names the archive's file and its
// prefix document).
struct JobZipArchive {
  std::shared_ptr<ZipArchive> archive;
  ULONG number = 0;
  ZipArchive* operator->() const { return archive.get(); }
  explicit operator bool() const { return archive != nullptr; }
};

// An archive in memory, or with `toFile` in the file MakeJobZipFileName gives (a Windows path of
// the machine, or a Linux path). Throws the archive writer's runtime errors.
JobZipArchive CreateJobZipArchive(bool toFile, const std::string& baseName, ULONG jobId, ULONG archiveNumber);

// "<stem>_job%04d_%04d<extension>", the extension from the last "." of the name's last path
// element; a name without an extension (or whose only "." opens it) gets the suffix at its end.
// An empty name is E_INVALIDARG (traced and thrown).
std::string MakeJobZipFileName(const std::string& baseName, ULONG jobId, ULONG archiveNumber);
