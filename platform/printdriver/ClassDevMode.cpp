/*
 * Builds, checks and merges the driver's devmode as one flat byte vector, in which a setting can
 * stand twice: as a selection in the core part and as a public DEVMODEW field. SelectionToPublic
 * and PublicToSelection carry values between the two, and both building and merging finish with
 * CoreToPublic, so the selections have the last word. Bytes from outside must pass CheckDevMode
 * before MergeDevMode lays them over a default devmode; ValidDevMode runs that whole path. The
 * plug-in writes straight into the result, so AfterPlugin follows each call to it.
 */
#include "printdriver/ClassDevMode.h"

#include <algorithm>
#include <cstring>

#include "spooler/SpoolerStore.h"
#include "spooler/UserPrintTicket.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

namespace printdriver {

namespace {

constexpr char kKeywordsNamespace[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
constexpr std::size_t kPublicSize = sizeof(DEVMODEW);

// The public settings that a feature of the description can stand for; kNone marks a feature that
// lives in the core part alone.
enum class PublicField { kNone, kOrientation, kPaper, kDuplex, kCopies, kColor };

// Without a colon, find gives npos, and npos + 1 wraps to 0, so the whole name is returned.
std::string_view Local(std::string_view name) { return name.substr(name.find(':') + 1); }

// Compares the namespace the prefix is bound to, not the prefix itself, so a description may bind
// any prefix to the keywords namespace. A name without a colon is looked up whole as its own
// prefix.
bool IsKeyword(const DriverDescription& d, std::string_view name, std::string_view local) {
  const std::size_t colon = name.find(':');
  return Local(name) == local && d.NamespaceOf(name.substr(0, colon)) == kKeywordsNamespace;
}

PublicField FieldOf(const DriverDescription& d, const DescriptionFeature& f) {
  if (IsKeyword(d, f.name, "PageOrientation")) return PublicField::kOrientation;
  if (IsKeyword(d, f.name, "PageMediaSize")) return PublicField::kPaper;
  if (IsKeyword(d, f.name, "JobDuplexAllDocumentsContiguously")) return PublicField::kDuplex;
  // Copies must be a parameter because its selection is the count itself; the other fields treat
  // the selection as a position in the option list.
  if (IsKeyword(d, f.name, "JobCopiesAllDocuments") && f.parameter) return PublicField::kCopies;
  if (IsKeyword(d, f.name, "PageOutputColor")) return PublicField::kColor;
  return PublicField::kNone;
}

// Paper has three bits, so a test with & against this mask is true when any one of them is set.
DWORD FieldBits(PublicField field) {
  switch (field) {
    case PublicField::kOrientation: return DM_ORIENTATION;
    case PublicField::kPaper: return DM_PAPERLENGTH | DM_PAPERWIDTH | DM_FORMNAME;
    case PublicField::kDuplex: return DM_DUPLEX;
    case PublicField::kCopies: return DM_COPIES;
    case PublicField::kColor: return DM_COLOR;
    case PublicField::kNone: break;
  }
  return 0;
}

// The public value of an option of an enumerated field, or 0 when it has none.
SHORT OptionValue(PublicField field, std::string_view local) {
  switch (field) {
    case PublicField::kOrientation:
      return local == "Portrait" ? DMORIENT_PORTRAIT : local == "Landscape" ? DMORIENT_LANDSCAPE : 0;
    case PublicField::kDuplex:
      return local == "OneSided"            ? DMDUP_SIMPLEX
             : local == "TwoSidedLongEdge"  ? DMDUP_VERTICAL
             : local == "TwoSidedShortEdge" ? DMDUP_HORIZONTAL
                                            : 0;
    case PublicField::kColor: return local == "Monochrome" ? DMCOLOR_MONOCHROME : local == "Color" ? DMCOLOR_COLOR : 0;
    default: return 0;
  }
}

// A name field of at most 32 characters, whether it is terminated or not.
std::u16string NameField(const WCHAR (&field)[32]) {
  std::size_t n = 0;
  while (n < 32 && field[n]) ++n;
  return std::u16string(field, n);
}

// Clearing the whole field first and copying at most 31 characters keeps it terminated and leaves
// no rest of a longer earlier name.
void SetNameField(WCHAR (&field)[32], std::u16string_view text) {
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 31), field);
}

// Copies instead of casting, since the caller's bytes need not be aligned for a DEVMODEW. At least
// kPublicSize bytes must be readable at p.
DEVMODEW ReadPublic(const BYTE* p) {
  DEVMODEW dm;
  std::memcpy(&dm, p, sizeof dm);
  return dm;
}

DEVMODEW Public(const std::vector<BYTE>& bytes) { return ReadPublic(bytes.data()); }
void WritePublic(std::vector<BYTE>& bytes, const DEVMODEW& dm) { std::memcpy(bytes.data(), &dm, sizeof dm); }

// Points into the vector, so it holds only until the vector is resized. The header is three
// DWORDs, so with 220 public bytes the first selection is at 220 + 12 = 232 and feature i at 232 +
// 4 * i.
LONG* Selections(std::vector<BYTE>& bytes) {
  return reinterpret_cast<LONG*>(bytes.data() + kPublicSize + sizeof(CoreDevModeHeader));
}

// Writes the public field of a feature from its selection.
void SelectionToPublic(const DriverDescription& d, std::size_t index, LONG selection, DEVMODEW& dm) {
  const DescriptionFeature& f = d.features[index];
  const PublicField field = FieldOf(d, f);
  if (field == PublicField::kNone) return;
  dm.dmFields |= FieldBits(field);
  if (field == PublicField::kCopies) {
    // dmCopies is a signed 16-bit field: a count of 40000 is stored as 32767, and 0 as 1.
    dm.dmCopies = static_cast<SHORT>(std::clamp<LONG>(selection, 1, 32767));
    return;
  }
  // The selection is used as an index unchecked, so callers must have brought it into range.
  const DescriptionOption& o = f.options[static_cast<std::size_t>(selection)];
  if (field == PublicField::kPaper) {
    dm.dmPaperWidth = o.paperWidth;
    dm.dmPaperLength = o.paperLength;
    SetNameField(dm.dmFormName, o.text);
    return;
  }
  const SHORT value = OptionValue(field, Local(o.name));
  if (value == 0) return;
  if (field == PublicField::kOrientation) dm.dmOrientation = value;
  if (field == PublicField::kDuplex) dm.dmDuplex = value;
  if (field == PublicField::kColor) dm.dmColor = value;
}

// The selection the public field of a feature stands for when dmFields names it: the field's
// option, the default for a value no option has, a count brought into range; -1 when dmFields
// does not name the field.
LONG PublicToSelection(const DriverDescription& d, std::size_t index, const DEVMODEW& dm) {
  const DescriptionFeature& f = d.features[index];
  const PublicField field = FieldOf(d, f);
  if (field == PublicField::kNone) return -1;
  if (field == PublicField::kCopies) return (dm.dmFields & DM_COPIES) ? f.Bound(dm.dmCopies) : -1;
  if (field == PublicField::kPaper) {
    // The form name is tried first, then the exact size, and the first matching option wins. A
    // name no option has still lets width and length decide, but only when dmFields names both;
    // width alone ends at the default.
    if (dm.dmFields & DM_FORMNAME) {
      const std::u16string form = NameField(dm.dmFormName);
      for (std::size_t i = 0; i < f.options.size(); ++i)
        if (f.options[i].text == form) return static_cast<LONG>(i);
    }
    if ((dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) == (DM_PAPERWIDTH | DM_PAPERLENGTH)) {
      for (std::size_t i = 0; i < f.options.size(); ++i)
        if (f.options[i].paperWidth == dm.dmPaperWidth && f.options[i].paperLength == dm.dmPaperLength)
          return static_cast<LONG>(i);
    }
    return (dm.dmFields & FieldBits(field)) ? f.DefaultSelection() : -1;
  }
  if (!(dm.dmFields & FieldBits(field))) return -1;
  const SHORT value = field == PublicField::kOrientation ? dm.dmOrientation
                      : field == PublicField::kDuplex    ? dm.dmDuplex
                                                         : dm.dmColor;
  for (std::size_t i = 0; i < f.options.size(); ++i)
    if (OptionValue(field, Local(f.options[i].name)) == value) return static_cast<LONG>(i);
  return f.DefaultSelection();
}

// Needs selections that are already in range. Fields no feature stands for are read and written
// back unchanged.
void CoreToPublic(const DriverDescription& d, std::vector<BYTE>& bytes) {
  DEVMODEW dm = Public(bytes);
  for (std::size_t i = 0; i < d.features.size(); ++i) SelectionToPublic(d, i, Selections(bytes)[i], dm);
  WritePublic(bytes, dm);
}

// The public fields without a feature that dmFields names, taken from the input as they are.
void CopyOtherFields(const DEVMODEW& from, DEVMODEW& into) {
  // Orientation, paper size, duplex, copies and colour are left out here on purpose: they get into
  // the result through a feature's selection, so for a description without that feature the base's
  // value stays.
  const DWORD f = from.dmFields;
  if (f & DM_PAPERSIZE) into.dmPaperSize = from.dmPaperSize;
  if (f & DM_SCALE) into.dmScale = from.dmScale;
  if (f & DM_DEFAULTSOURCE) into.dmDefaultSource = from.dmDefaultSource;
  if (f & DM_PRINTQUALITY) into.dmPrintQuality = from.dmPrintQuality;
  if (f & DM_YRESOLUTION) into.dmYResolution = from.dmYResolution;
  if (f & DM_TTOPTION) into.dmTTOption = from.dmTTOption;
  if (f & DM_COLLATE) into.dmCollate = from.dmCollate;
  if (f & DM_MEDIATYPE) into.dmMediaType = from.dmMediaType;
  into.dmFields |= f & (DM_PAPERSIZE | DM_SCALE | DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_YRESOLUTION | DM_TTOPTION |
                        DM_COLLATE | DM_MEDIATYPE);
}

// A copy of a plug-in part as present in the input, at least a header long, whose size field
// claims no more than the bytes that are there.
std::vector<BYTE> CutPart(const BYTE* part, std::size_t present) {
  // With nothing present this is a zeroed header, so the plug-in still gets a readable one that
  // claims 0 bytes.
  std::vector<BYTE> copy(std::max(present, sizeof(OEM_DMEXTRAHEADER)), 0);
  if (present) std::memcpy(copy.data(), part, present);
  DWORD claimed = 0;
  std::memcpy(&claimed, copy.data(), sizeof claimed);
  // A part that claims 64 bytes with 40 present is rewritten to claim 40, so that a plug-in
  // trusting the field does not read past the copy. A smaller claim is kept.
  if (claimed > present) {
    claimed = static_cast<DWORD>(present);
    std::memcpy(copy.data(), &claimed, sizeof claimed);
  }
  return copy;
}

// Callers check that Ui() is not null and PrivateSize() is not 0. Both output pointers lead into
// result, which must not be resized during the call. A failure is only traced; the callers go on
// to AfterPlugin either way.
HRESULT CallPlugin(PluginHost& plugin, DWORD mode, std::vector<BYTE>& result, std::size_t partOffset,
                   const BYTE* inputPublic, std::vector<BYTE>* inputPart) {
  OEMDMPARAM param{};
  param.cbSize = sizeof param;
  param.hPrinter = plugin.PrinterHandle();
  param.pPublicDMIn = inputPublic ? reinterpret_cast<PDEVMODEW>(const_cast<BYTE*>(inputPublic)) : nullptr;
  param.pPublicDMOut = reinterpret_cast<PDEVMODEW>(result.data());
  param.pOEMDMIn = inputPart ? inputPart->data() : nullptr;
  param.pOEMDMOut = result.data() + partOffset;
  param.cbBufSize = plugin.PrivateSize();
  const HRESULT hr = plugin.Ui()->DevMode(mode, &param);
  if (FAILED(hr))
    TRACE_ERROR("class driver: the plug-in's DevMode(%u) failed with 0x%08X", mode, static_cast<unsigned>(hr));
  return hr;
}

// After the plug-in wrote the public part: the public fields of features back into their
// selections, so that both agree; dmSize, dmDriverExtra and the name stay the driver's.
void AfterPlugin(const DriverDescription& d, std::vector<BYTE>& bytes, const DEVMODEW& before) {
  DEVMODEW dm = Public(bytes);
  // dmDriverExtra and dmSize describe the layout of the vector, which the plug-in cannot change,
  // so the values from before the call are put back.
  dm.dmSize = before.dmSize;
  dm.dmDriverExtra = before.dmDriverExtra;
  dm.dmSpecVersion = before.dmSpecVersion;
  std::memcpy(dm.dmDeviceName, before.dmDeviceName, sizeof dm.dmDeviceName);
  WritePublic(bytes, dm);
  for (std::size_t i = 0; i < d.features.size(); ++i) {
    const LONG s = PublicToSelection(d, i, dm);
    // A field the plug-in no longer names in dmFields gives -1 and keeps its selection.
    if (s >= 0) Selections(bytes)[i] = s;
  }
  // Needed after the loop because a selection may differ from what the plug-in wrote: a duplex
  // value no option has selects the default, and this writes the default's value back to dmDuplex.
  CoreToPublic(d, bytes);
}

}  // namespace

// With three features this is 12 + 3 * 4 = 24 bytes, so the plug-in's part starts at 220 + 24 =
// 244.
std::size_t CorePartSize(const DriverDescription& d) {
  return sizeof(CoreDevModeHeader) + sizeof(LONG) * d.features.size();
}

std::size_t DevModeSize(const DriverDescription& d, const PluginHost& plugin) {
  return kPublicSize + CorePartSize(d) + plugin.PrivateSize();
}

bool CheckDevMode(const BYTE* devmode, std::size_t available, std::string& why) {
  // Has to come first, because ReadPublic copies the full public size without looking at the
  // length.
  if (!devmode || available < kPublicSize) {
    why = "the devmode has " + std::to_string(devmode ? available : 0) + " bytes, fewer than its 220 public bytes";
    return false;
  }
  const DEVMODEW dm = ReadPublic(devmode);
  if (dm.dmSize != kPublicSize) {
    why = "dmSize is " + std::to_string(dm.dmSize) + ", not 220";
    return false;
  }
  // For example, dmDriverExtra 100 with 300 bytes given fails, as 220 + 100 = 320. Bytes beyond
  // the claimed extra are accepted.
  if (kPublicSize + dm.dmDriverExtra > available) {
    why = "dmDriverExtra (" + std::to_string(dm.dmDriverExtra) + ") runs past the " + std::to_string(available) +
          " bytes given";
    return false;
  }
  return true;
}

bool HasCorePart(const DriverDescription& d, const BYTE* devmode, std::size_t size) {
  const std::size_t core = CorePartSize(d);
  // Both the real size and the claimed extra must cover the core part before its header is read.
  // The header's size must then equal this description's, so a devmode written for a different
  // number of features does not match.
  if (size < kPublicSize + core) return false;
  const DEVMODEW dm = ReadPublic(devmode);
  if (dm.dmDriverExtra < core) return false;
  CoreDevModeHeader header;
  std::memcpy(&header, devmode + kPublicSize, sizeof header);
  return header.size == core && header.signature == kCoreSignature && header.version == kCoreVersion;
}

std::vector<BYTE> DefaultDevMode(const DriverDescription& d, PluginHost& plugin) {
  std::vector<BYTE> bytes(DevModeSize(d, plugin), 0);
  DEVMODEW dm{};
  SetNameField(dm.dmDeviceName, plugin.Printer());
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmDriverVersion = 0x0100;
  dm.dmSize = kPublicSize;
  dm.dmDriverExtra = static_cast<WORD>(bytes.size() - kPublicSize);
  // These values serve a description that lacks the matching feature; CoreToPublic overwrites
  // those that have one. dmFields starts at 0, so they are present without being named there.
  dm.dmScale = 100;
  dm.dmCopies = 1;
  dm.dmOrientation = DMORIENT_PORTRAIT;
  dm.dmColor = DMCOLOR_COLOR;
  dm.dmDuplex = DMDUP_SIMPLEX;
  WritePublic(bytes, dm);
  const CoreDevModeHeader header{static_cast<DWORD>(CorePartSize(d)), kCoreSignature, kCoreVersion};
  std::memcpy(bytes.data() + kPublicSize, &header, sizeof header);
  for (std::size_t i = 0; i < d.features.size(); ++i) Selections(bytes)[i] = d.features[i].DefaultSelection();
  CoreToPublic(d, bytes);
  if (plugin.Ui() && plugin.PrivateSize()) {
    // Taken after CoreToPublic, so that AfterPlugin restores finished values.
    const DEVMODEW before = Public(bytes);
    CallPlugin(plugin, OEMDM_DEFAULT, bytes, kPublicSize + CorePartSize(d), nullptr, nullptr);
    AfterPlugin(d, bytes, before);
  }
  return bytes;
}

// The input must have passed CheckDevMode: with fewer than 220 bytes, size - kPublicSize would
// wrap. base must have been made for the same description and plug-in, as its layout is reused as
// it is.
std::vector<BYTE> MergeDevMode(const DriverDescription& d, PluginHost& plugin, const std::vector<BYTE>& base,
                               const BYTE* input, std::size_t size) {
  std::vector<BYTE> result = base;
  const std::size_t core = CorePartSize(d);
  const DEVMODEW in = ReadPublic(input);
  const std::size_t extra = std::min<std::size_t>(in.dmDriverExtra, size - kPublicSize);
  const bool ours = HasCorePart(d, input, size);
  for (std::size_t i = 0; i < d.features.size(); ++i) {
    LONG selection = d.features[i].DefaultSelection();
    if (ours) std::memcpy(&selection, input + kPublicSize + sizeof(CoreDevModeHeader) + i * sizeof(LONG), sizeof(LONG));
    // Replaces each of base's selections, also for another driver's input, which starts from the
    // description's defaults. Bound matters here because the stored numbers are used as option
    // positions later.
    Selections(result)[i] = d.features[i].Bound(selection);
  }
  if (!ours) TRACE_INFO("class driver: a devmode of another driver; its core part is defaulted");
  DEVMODEW dm = Public(result);
  // Runs after the core part is taken over, so a public field named in dmFields wins. An input
  // whose selection says one-sided but whose dmDuplex is DMDUP_VERTICAL, with DM_DUPLEX set,
  // becomes two-sided, which lets a program change public fields without knowing the core part.
  for (std::size_t i = 0; i < d.features.size(); ++i) {
    const LONG s = PublicToSelection(d, i, in);
    if (s >= 0) Selections(result)[i] = s;
  }
  CopyOtherFields(in, dm);
  // dm still has base's values for the feature fields, so this must come before CoreToPublic,
  // which replaces them from the new selections.
  WritePublic(result, dm);
  CoreToPublic(d, result);
  if (plugin.Ui() && plugin.PrivateSize()) {
    const DEVMODEW before = Public(result);
    std::vector<BYTE> part =
        ours ? CutPart(input + kPublicSize + core, extra - core) : CutPart(input + kPublicSize, extra);
    CallPlugin(plugin, ours ? OEMDM_MERGE : OEMDM_CONVERT, result, kPublicSize + core, input, &part);
    AfterPlugin(d, result, before);
  }
  return result;
}

std::vector<BYTE> ValidDevMode(const DriverDescription& d, PluginHost& plugin, const std::vector<BYTE>& stored) {
  std::vector<BYTE> result = DefaultDevMode(d, plugin);
  std::string why;
  // Nothing stored is an ordinary case and returns without the warning a malformed devmode gets.
  if (stored.empty()) return result;
  if (!CheckDevMode(stored.data(), stored.size(), why)) {
    TRACE_WARNING("class driver: a stored devmode is not used: %s", why.c_str());
    return result;
  }
  return MergeDevMode(d, plugin, result, stored.data(), stored.size());
}

std::vector<BYTE> StoredDevMode(std::u16string_view printer, bool user) {
  std::vector<BYTE> devmode;
  // A failed lookup and an empty user devmode both fall through to the printer's own. The bytes
  // are returned unchecked.
  if (user && spooler::GetUserDevMode(printer, spooler::CurrentUserName(), devmode) == ERROR_SUCCESS &&
      !devmode.empty())
    return devmode;
  spooler::PrinterRecord record;
  if (spooler::SpoolerStore::GetPrinter(printer, record) == ERROR_SUCCESS) return record.devmode;
  return {};
}

// The devmode must hold a full core part and feature must be a valid index; neither is tested. The
// value is bounded on reading too, so a stored number out of range still gives a usable selection.
LONG GetSelection(const DriverDescription& d, const std::vector<BYTE>& devmode, std::size_t feature) {
  LONG value = 0;
  std::memcpy(&value, devmode.data() + kPublicSize + sizeof(CoreDevModeHeader) + feature * sizeof(LONG), sizeof value);
  return d.features[feature].Bound(value);
}

void SetSelection(const DriverDescription& d, std::vector<BYTE>& devmode, std::size_t feature, LONG value) {
  // Bounded before use, because SelectionToPublic indexes the options with it. Only this feature's
  // public field is rewritten.
  const LONG bounded = d.features[feature].Bound(value);
  Selections(devmode)[feature] = bounded;
  DEVMODEW dm = Public(devmode);
  SelectionToPublic(d, feature, bounded, dm);
  WritePublic(devmode, dm);
}

BYTE* PluginPart(const DriverDescription& d, std::vector<BYTE>& devmode) {
  const std::size_t offset = kPublicSize + CorePartSize(d);
  // A devmode that ends with its core part gives null. The pointer leads into the vector and is
  // lost when that is resized.
  return devmode.size() > offset ? devmode.data() + offset : nullptr;
}

}  // namespace printdriver
