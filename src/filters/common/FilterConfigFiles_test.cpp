/*
 * Checks which INI file each index leads to, and how the read functions treat empty, overlong and
 * partly numeric values. The second test writes its own values into the KBlock file under the
 * machine root first.
 */
#include "filters/common/FilterConfigFiles.h"

#include <gtest/gtest.h>

#include "win32/MachineRoot.h"
#include "win32/WideText.h"

TEST(FilterConfigFiles, FilesByIndexInTheDataFolder) {
  const std::string folder = win32::MachineRoot() + "/c/ProgramData/Mirelda/Orvanta/";
  struct Case {
    int index;
    const char* file;
  };
  const Case cases[] = {
      {5, "ColorTrap.INI"}, {12, "VLQ07Config.INI"}, {0, "VLQ07Config.INI"},     {-1, "VLQ07Config.INI"},
      {2, "KBlock.INI"},    {3, "KMask.INI"},        {4, "PrinterSettings.ini"}, {7, "RasterizationConverter.INI"}};
  // MapPath turns the Windows path into the host path below the machine root. The indexes 12, 0
  // and -1 fall back to the first file.
  for (const Case& c : cases) EXPECT_EQ(win32::MapPath(GetDriverIniPath(c.index)), folder + c.file) << c.index;
  EXPECT_EQ(GetDriverIniPath(5), u"C:\\ProgramData\\Mirelda\\Orvanta\\ColorTrap.INI");
}

TEST(FilterConfigFiles, EmptyValuesKeepDefaultsAndLongValuesAreCut) {
  win32::CreateFolders(win32::MachineRoot() + "/c/ProgramData/Mirelda/Orvanta");
  const std::u16string path = GetDriverIniPath(DriverIni_KBlock);
  WriteIniString(path, u"PreventKPrintFront", u"Left", u"");
  WriteIniString(path, u"PreventKPrintFront", u"Long", std::u16string(300, u'y'));
  WriteIniString(path, u"PreventKPrintFront", u"colorExtractGrayThreshold", u"12abc");
  double left = 1.5;
  ReadIniDouble(path, u"PreventKPrintFront", u"Left", left);
  // The key exists but is empty, which leaves the caller's 1.5 alone.
  EXPECT_EQ(left, 1.5);
  std::u16string text = u"default";
  ReadIniString(path, u"PreventKPrintFront", u"Left", text);
  EXPECT_EQ(text, u"default");
  ReadIniString(path, u"PreventKPrintFront", u"Long", text);
  // Of the 300 characters written, 255 come back.
  EXPECT_EQ(text, std::u16string(255, u'y'));
  int threshold = 6;
  ReadIniInt(path, u"preventkprintfront", u"COLOREXTRACTGRAYTHRESHOLD", threshold);
  // Section and key are found in another case, and "12abc" gives its leading number.
  EXPECT_EQ(threshold, 12);
}
