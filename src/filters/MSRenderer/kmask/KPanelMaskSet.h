// Black-panel masking of one card side: the settings read from "KMask.INI" (and the card's
// black-panel mask record), the number of masks, and the two, three or five masked copies of the
// black panel, each keeping the panel's black pixels in one region of the card only, in the fixed
// order in which they leave.
//
// Calling order: PrepareKPanelMasks, BuildMaskedPanels, ShuffleMaskedPanels, then GetMaskedPanel
// for each index below maskCount.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The result of a retransfer printer that is asked to mask its black panel.
constexpr int kKMaskRetransferError = 525;

struct KPanelMaskSet {
  bool maskKPanel = false;
  bool maskKBackPanel = false;
  bool useExternal = false;
  std::int32_t maxBitmapCount = 3;
  std::uint32_t backVariant = 0;
  std::map<std::u16string, std::u16string> externalFiles;  // "Ext01of02" ... -> full path
  bool applyMask = false;
  bool applyBackMask = false;
  std::int16_t maskCount = 3;
  bool applyExternal = false;
  std::vector<std::string> maskedPanels;

  // Settings (KMask.INI, the mask record, the tick count of the clock seam).

  // Reads the settings and chooses maskCount by the tick count's parity (3: 2 or 3 masks; 5: 3
  // or 5; otherwise 2). Returns 0, or 525 for a retransfer printer that asks for masking, which
  // then stays off.
  int PrepareKPanelMasks(bool retransfer, const std::u16string& maskRecordText, std::uint16_t inputHopper,
                         std::int32_t side);
  int ReadKMaskIni(bool retransfer, const std::u16string& maskRecordText, std::uint16_t inputHopper, std::int32_t side);
  // The configured external names of the section, each to its full path in the bitmaps folder.
  std::map<std::u16string, std::u16string> ReadExternalMaskFiles(const std::u16string& iniPath,
                                                                 const std::u16string& section) const;
  std::u16string FindExternalMaskFile(const std::u16string& name) const;
  // The full path of a mask file of the bitmaps folder ("Back" before the first "." for the back
  // variant); empty when the folder is not known or the name is not a plain file name.
  std::u16string MakeMaskBitmapPath(const std::u16string& fileName) const;

  // Masked copies.

  // The resource number of a built-in mask name for this set's variant; 0 for any other name.
  unsigned InternalMaskResourceId(const std::u16string& name) const;
  // True when every external mask of the set was read and applied; a missing, unreadable or
  // unusable file (not a 1-bit PNG) gives up the whole external set.
  bool BuildExternalMaskedPanels(const std::string& panelPng);
  void BuildMaskedPanels(const std::string& panelPng);
  void ShuffleMaskedPanels();
  std::string GetMaskedPanel(std::size_t index) const;
};

// The mask names of a set of 2, 3 or 5 masks, in order ("Int01of03" ... or "Ext01of03" ...);
// empty for any other count.
std::vector<std::u16string> MaskNames(int count, bool external);
