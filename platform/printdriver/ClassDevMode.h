// The class driver's devmode: the public 220 bytes, then dmDriverExtra bytes: the core part (our
// header, then one 32-bit selection per feature of the description, in its order: the option's
// position, or a parameter's value), then the plug-in's part (OEMDM_SIZE bytes, its own header
// first). The public fields that stand for features (orientation, card size, two-sided printing,
// copies, colour) always agree with their selections.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "printdriver/DriverDescription.h"
#include "printdriver/PluginHost.h"
#include "spooler/DevMode.h"

namespace printdriver {

struct CoreDevModeHeader {
  DWORD size;  // the whole core part
  DWORD signature;
  DWORD version;
};

inline constexpr DWORD kCoreSignature = 0x44433751;  // "Q7CD"
inline constexpr DWORD kCoreVersion = 1;

std::size_t CorePartSize(const DriverDescription& description);
// The devmode's whole size for the description and the plug-in.
std::size_t DevModeSize(const DriverDescription& description, const PluginHost& plugin);

// dmSize must be 220 and dmDriverExtra must lie within the `available` bytes. False with a text
// naming the field.
bool CheckDevMode(const BYTE* devmode, std::size_t available, std::string& why);

// The description's defaults: the public part, the core part, then the plug-in's DEFAULT on a
// zeroed part. dmDeviceName is the printer's name (at most 31 characters).
std::vector<BYTE> DefaultDevMode(const DriverDescription& description, PluginHost& plugin);

// `input` (checked, `size` bytes) merged over `base` (one of ours): the public fields that
// dmFields names, brought into range; the core part when the input is one of ours, else the
// description's defaults; the plug-in's part through OEMDM_MERGE (ours) or OEMDM_CONVERT (another
// driver's), the input part cut to the bytes that are present.
std::vector<BYTE> MergeDevMode(const DriverDescription& description, PluginHost& plugin, const std::vector<BYTE>& base,
                               const BYTE* input, std::size_t size);

// A stored devmode (a printer's, a user's) as one of ours: merged over the default; the default
// when it is missing or fails the check.
std::vector<BYTE> ValidDevMode(const DriverDescription& description, PluginHost& plugin,
                               const std::vector<BYTE>& stored);

// The devmode stored for the printer: with `user`, the calling user's (level 9) when there is one,
// else the printer's (level 8); empty when none is stored (ValidDevMode makes it the default).
std::vector<BYTE> StoredDevMode(std::u16string_view printer, bool user);

// Whether the devmode's driver extra begins with a core part of this description.
bool HasCorePart(const DriverDescription& description, const BYTE* devmode, std::size_t size);

// A feature's selection in one of our devmodes (index into description.features), and writing
// one (brought into range; the public field of the feature follows).
LONG GetSelection(const DriverDescription& description, const std::vector<BYTE>& devmode, std::size_t feature);
void SetSelection(const DriverDescription& description, std::vector<BYTE>& devmode, std::size_t feature, LONG value);

// The plug-in's part of one of our devmodes (null when it has none).
BYTE* PluginPart(const DriverDescription& description, std::vector<BYTE>& devmode);

}  // namespace printdriver
