// The English library holds a title and a body for every message the driver can show, and the
// button captions of the message boxes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "resources/Resources.h"
#include "resources/Version.h"
#include "win32/Module.h"
#include "win32/WinError.h"

namespace {

// The message numbers of the driver's message table, as inclusive ranges.
const std::vector<std::pair<int, int>> kMessageRanges = {{100, 247}, {275, 298}, {300, 301}, {303, 326}, {329, 329},
                                                         {343, 348}, {500, 518}, {520, 521}, {523, 530}};

std::u16string Text(HMODULE module, UINT id) {
  WCHAR buffer[1024];
  int n = LoadStringW(module, id, buffer, 1024);
  return std::u16string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

TEST(vlq07enu, EveryMessageHasATitleAndABody) {
  HMODULE module =
      LoadLibraryExW(u"vlq07enu.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();
  auto listed = [](int number) {
    for (auto [first, last] : kMessageRanges)
      if (number >= first && number <= last) return true;
    return false;
  };
  for (auto [first, last] : kMessageRanges) {
    for (int number = first; number <= last; ++number) {
      EXPECT_FALSE(Text(module, static_cast<UINT>(number)).empty()) << number;
      EXPECT_FALSE(Text(module, static_cast<UINT>(1000 + number)).empty()) << 1000 + number;
    }
    // The ranges are the whole table: the numbers next to a range carry no message.
    for (int outside : {first - 1, last + 1}) {
      if (listed(outside)) continue;
      EXPECT_TRUE(Text(module, static_cast<UINT>(outside)).empty()) << outside;
      EXPECT_TRUE(Text(module, static_cast<UINT>(1000 + outside)).empty()) << 1000 + outside;
    }
  }
  EXPECT_EQ(Text(module, 15), u"Cancel");
  EXPECT_EQ(Text(module, 36), u"OK");
  EXPECT_EQ(Text(module, 38), u"Retry");
  EXPECT_EQ(Text(module, 99), u"");
  FreeLibrary(module);
}

TEST(vlq07enu, HoldsTheUninstallersTexts) {
  HMODULE module = LoadLibraryExW(u"vlq07enu.dll", nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << GetLastError();
  // The caption of its boxes and the texts of the boxes it shows.
  EXPECT_EQ(Text(module, 52), u"Orvanta Uninstall");
  for (UINT id : {53u, 54u, 55u, 58u, 59u}) {
    const std::u16string text = Text(module, id);
    EXPECT_FALSE(text.empty()) << id;
    EXPECT_LT(text.size(), 260u) << id << ": the uninstaller reads each text into 260 characters";
  }
  EXPECT_TRUE(Text(module, 58).back() == u'?') << "the restart box asks Yes or No";
  FreeLibrary(module);
}

TEST(vlq07enu, CarriesTheBuildsVersion) { EXPECT_GT(GetFileVersionInfoSizeW(u"vlq07enu.dll", nullptr), 0u); }
