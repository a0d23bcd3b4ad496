// The settings half of KPanelMaskSet: "KMask.INI", the external-file section, the mask count and
// the paths of external mask files.
#include <algorithm>
#include <cstdio>

#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "filters/MSRenderer/kmask/KPanelMaskSet.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/KnownFolders.h"
#include "win32/Profile.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kFlagsSection[] = u"AllPrintersFlags";
constexpr DWORD kMaskFileNameChars = 260;

// The API hands back an unsigned number; the cast makes a result such as 0xFFFFFFFF the signed -1
// again.
std::int32_t ReadInt(const std::u16string& path, const char16_t* key, int fallback) {
  return static_cast<std::int32_t>(GetPrivateProfileIntW(kFlagsSection, key, fallback, path.c_str()));
}

// A mask file name from the configuration names a file of the bitmaps folder: no folder part,
// no drive and no parent reference may lead out of it.
bool IsPlainFileName(const std::u16string& name) {
  return !name.empty() && name.find_first_of(u"\\/:") == std::u16string::npos &&
         name.find(u"..") == std::u16string::npos;
}

}  // namespace

int KPanelMaskSet::ReadKMaskIni(bool retransfer, const std::u16string& maskRecordText, std::uint16_t inputHopper,
                                std::int32_t side) {
  const std::u16string path = GetConfigFilePath(CONFIG_FILE_KMASK);
  if (path.empty() || !FileExists(path)) return 0;
  // Only the exact value 1 switches the mask on, so MaskKPanel=2 counts as off, yet a non-empty
  // record text asks for masking whatever the flag says.
  const bool wantsMask = ReadInt(path, u"MaskKPanel", 0) == 1 || !maskRecordText.empty();
  const bool wantsBackMask = ReadInt(path, u"MaskKBackPanel", 0) == 1;
  // A retransfer printer cannot mask its black panel: asking for it is the card's error, and the
  // panel goes out unmasked. A file that asks for nothing is no error.
  if (retransfer) return wantsMask || wantsBackMask ? kKMaskRetransferError : 0;
  maskKPanel = wantsMask;
  maskKBackPanel = wantsBackMask;
  // The cap works from above only: 9 becomes 5, while 0 and -1 pass through and end as two masks
  // in PrepareKPanelMasks.
  maxBitmapCount = std::min<std::int32_t>(ReadInt(path, u"MaxBitmapCount", 3), 5);
  useExternal = ReadInt(path, u"UseExternal", 0) == 1;
  // Needs an odd, positive side: -1 % 2 is -1 in C++ and so gives 0. It must be set before
  // ReadExternalMaskFiles runs, because MakeMaskBitmapPath reads it to choose the file name.
  backVariant = maskKBackPanel && side % 2 == 1 ? 1 : 0;
  if (useExternal) {
    // The record text wins over the hopper, and the hopper over the flags section; hopper 2 reads
    // "MultiInputHopper_2". Names absent from the chosen section are not looked up in another one.
    std::u16string section = kFlagsSection;
    if (!maskRecordText.empty()) {
      section = maskRecordText;
    } else if (inputHopper != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "MultiInputHopper_%u", static_cast<unsigned>(inputHopper));
      section = win32::Utf8ToUtf16(text);
    }
    externalFiles = ReadExternalMaskFiles(path, section);
  }
  return 0;
}

int KPanelMaskSet::PrepareKPanelMasks(bool retransfer, const std::u16string& maskRecordText, std::uint16_t inputHopper,
                                      std::int32_t side) {
  const int result = ReadKMaskIni(retransfer, maskRecordText, inputHopper, side);
  // These copies are made whatever the result was. ReadKMaskIni leaves the fields untouched when
  // it returns early, so on a retransfer error or a missing file they carry the values the object
  // already had.
  applyMask = maskKPanel;
  applyBackMask = maskKBackPanel;
  applyExternal = useExternal;
  // The parity of the tick count varies the number of masks between calls: a maximum of 3 gives 2
  // or 3 masks, 5 gives 3 or 5, and any other value gives 2.
  const bool odd = (GetTickCount64() & 1) != 0;
  if (maxBitmapCount == 3)
    maskCount = odd ? 3 : 2;
  else if (maxBitmapCount == 5)
    maskCount = odd ? 5 : 3;
  else
    maskCount = 2;
  return result;
}

std::map<std::u16string, std::u16string> KPanelMaskSet::ReadExternalMaskFiles(const std::u16string& iniPath,
                                                                              const std::u16string& section) const {
  std::map<std::u16string, std::u16string> files;
  // The names of all three set sizes are read, since maskCount is chosen only after this returns.
  for (int count : {2, 3, 5})
    for (const std::u16string& name : MaskNames(count, true)) {
      WCHAR buffer[kMaskFileNameChars] = {};
      const DWORD length =
          GetPrivateProfileStringW(section.c_str(), name.c_str(), u"", buffer, kMaskFileNameChars, iniPath.c_str());
      if (length >= kMaskFileNameChars) throw static_cast<HRESULT>(E_INVALIDARG);
      if (length == 0) continue;
      // A refused name still gets an entry, with an empty path; FindExternalMaskFile then answers
      // just as it does for a name that is not configured.
      files[name] = MakeMaskBitmapPath(std::u16string(buffer, length));
    }
  return files;
}

std::u16string KPanelMaskSet::FindExternalMaskFile(const std::u16string& name) const {
  const auto it = externalFiles.find(name);
  return it == externalFiles.end() ? std::u16string() : it->second;
}

std::u16string KPanelMaskSet::MakeMaskBitmapPath(const std::u16string& fileName) const {
  if (!IsPlainFileName(fileName)) {
    TRACE_ERROR("MakeMaskBitmapPath: the mask file name \"%s\" is not a plain file name; the built-in masks serve",
                win32::Utf16ToUtf8(fileName).c_str());
    return {};
  }
  std::u16string name = fileName;
  if (backVariant == 1) {
    // The first dot counts: "k.second.png" becomes "kBack.second.png", and a name without a dot
    // stays as it is.
    const std::size_t dot = name.find(u'.');
    if (dot != std::u16string::npos) name.insert(dot, u"Back");
  }
  WCHAR folder[MAX_PATH] = {};
  const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  if (FAILED(hr)) {
    TRACE_ERROR("MakeMaskBitmapPath: no common application-data folder: HRESULT = 0x%08x", static_cast<unsigned>(hr));
    return {};
  }
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  return path + u"Mirelda\\Orvanta\\bitmaps\\" + name;
}
