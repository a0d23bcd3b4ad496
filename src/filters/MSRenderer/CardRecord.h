// The card record's side of the card output: the name of the prefix document that stands in for
// the record when the job prints to a file. FillFilterpipelineData, WriteCardToStream and
// EmitCardOutput are members of the filter (CardRecord.cpp).
#pragma once

#include <string>

#include "win32/WinTypes.h"

// The prefix document's file name in the log folder: the port name's last path element split at
// its last "." into stem and extension, "<stem>_job%04d_%04d_%02d<extension>.prefix.xml" (a name
// without an extension: "<name>_job%04d_%04d_%02d.prefix.xml"). An empty port name is
// E_INVALIDARG (traced and thrown).
std::u16string MakePrefixDocumentName(const std::u16string& portName, ULONG jobId, ULONG archiveNumber,
                                      ULONG copyNumber);

// The log folder of the prefix documents.
inline constexpr char16_t kPrefixDocumentFolder[] = u"c:\\XPSDriverLog";
