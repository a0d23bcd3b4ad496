// Security descriptors in their string form (SDDL), as the installers give them to the folders
// they create: ConvertStringSecurityDescriptorToSecurityDescriptorW builds a descriptor that
// CreateDirectoryW takes in its SECURITY_ATTRIBUTES, and LocalFree frees.
//
// The grammar read: "O:" sid, "G:" sid and "D:" with its flags ("P", "AI", "AR") and its ACEs,
// each part at most once, in any order; an ACE is "(" type ";" flags ";" rights ";" ";" ";" sid ")"
// with type "A" or "D", flags from "OI", "CI", "NP", "IO", "ID", rights as two-letter codes (GA,
// GR, GW, GX, RC, SD, WD, WO, FA, FR, FW, FX, KA, KR, KW, KX) or a 0x number, and the sid an alias
// (AU, BA, BU, SY, WD, CO, LS, NS, AN, IU, NU, BG, PU, RD) or "S-1-..." in digits. Letters are
// read without regard to case; no blanks. Anything else is ERROR_INVALID_PARAMETER; a revision
// other than SDDL_REVISION_1 is ERROR_UNKNOWN_REVISION.
//
// Folders here keep their usual modes: the descriptor is not applied to the file system. A folder
// created with one records it beside itself (the file ".<name>.security" in the parent folder, its
// text in the canonical form: upper case), for tests to read with RecordedSecurityDescriptor; the
// record goes when RemoveDirectoryW removes the folder.
#pragma once

#include <string>

#include "win32/WinTypes.h"

using PSECURITY_DESCRIPTOR = void*;

inline constexpr DWORD SDDL_REVISION_1 = 1;
inline constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
inline constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;

// The descriptor in a LocalAlloc block (*SecurityDescriptor; free it with LocalFree) and its size.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          ULONG* SecurityDescriptorSize);

namespace win32 {

// The canonical text of a descriptor this layer built; false (ERROR_INVALID_SECURITY_DESCR) for
// any other pointer.
bool SecurityDescriptorText(PSECURITY_DESCRIPTOR descriptor, std::u16string& text);

// Writes the record of a folder's descriptor beside it, or removes it (text empty). Used by the
// folder calls of win32/Files.h.
bool WriteSecurityRecord(const std::string& mappedFolder, const std::u16string& text);

// The descriptor recorded for the folder (a Windows path) when it was created; empty when it was
// created without one.
std::u16string RecordedSecurityDescriptor(const std::u16string& folder);

}  // namespace win32
