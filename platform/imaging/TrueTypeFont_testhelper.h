// Test fonts: a complete TrueType font whose one glyph, mapped from 'A', is a filled rectangle
// of the em square (1000 units, ascender 800): a page drawn with it shows where that font's
// glyph lies, so a substitute font (a real letter A) is told apart by probe pixels. The OS/2
// embedding bits (fsType) are chosen by the caller; `ObfuscateFont` applies the XPS font key of
// a part name ("{GUID}.odttf" or a bare GUID).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace imaging::test {

struct GlyphBox {
  int16_t xMin = 0, yMin = 0, xMax = 1000, yMax = 800;
};

namespace detail {
inline void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v >> 16));
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
}
}  // namespace detail

inline std::string MakeBoxFont(GlyphBox box, uint16_t fsType = 0) {
  using detail::Put16;
  using detail::Put32;
  std::vector<std::pair<std::string, std::string>> tables;
  std::string os2;
  Put16(os2, 1);                               // version
  Put16(os2, 1000);                            // xAvgCharWidth
  Put16(os2, 400);                             // usWeightClass
  Put16(os2, 5);                               // usWidthClass
  Put16(os2, fsType);                          // fsType
  for (int i = 0; i < 11; ++i) Put16(os2, 0);  // sub/superscript, strikeout, family class
  os2.append(10, '\0');                        // panose
  os2.append(16, '\0');                        // unicode ranges
  os2 += "TEST";
  Put16(os2, 0x40);  // fsSelection
  Put16(os2, 0x41);  // first char
  Put16(os2, 0x41);  // last char
  Put16(os2, 800);
  Put16(os2, static_cast<uint16_t>(-200));
  Put16(os2, 0);
  Put16(os2, 800);
  Put16(os2, 200);
  Put32(os2, 1);
  Put32(os2, 0);
  tables.push_back({"OS/2", os2});

  std::string cmap;
  Put16(cmap, 0);
  Put16(cmap, 1);
  Put16(cmap, 3);
  Put16(cmap, 1);
  Put32(cmap, 12);
  Put16(cmap, 4);   // format
  Put16(cmap, 32);  // length
  Put16(cmap, 0);   // language
  Put16(cmap, 4);   // segCountX2
  Put16(cmap, 4);   // searchRange
  Put16(cmap, 1);   // entrySelector
  Put16(cmap, 0);   // rangeShift
  Put16(cmap, 0x41);
  Put16(cmap, 0xFFFF);
  Put16(cmap, 0);
  Put16(cmap, 0x41);
  Put16(cmap, 0xFFFF);
  Put16(cmap, static_cast<uint16_t>(1 - 0x41));
  Put16(cmap, 1);
  Put16(cmap, 0);
  Put16(cmap, 0);
  tables.push_back({"cmap", cmap});

  std::string glyf;
  Put16(glyf, 1);
  Put16(glyf, static_cast<uint16_t>(box.xMin));
  Put16(glyf, static_cast<uint16_t>(box.yMin));
  Put16(glyf, static_cast<uint16_t>(box.xMax));
  Put16(glyf, static_cast<uint16_t>(box.yMax));
  Put16(glyf, 3);                                 // end point of the contour
  Put16(glyf, 0);                                 // no instructions
  for (int i = 0; i < 4; ++i) glyf.push_back(1);  // on-curve, 16-bit deltas
  const int16_t xs[4] = {box.xMin, box.xMin, box.xMax, box.xMax};
  const int16_t ys[4] = {box.yMin, box.yMax, box.yMax, box.yMin};
  int16_t last = 0;
  for (int16_t x : xs) {
    Put16(glyf, static_cast<uint16_t>(x - last));
    last = x;
  }
  last = 0;
  for (int16_t y : ys) {
    Put16(glyf, static_cast<uint16_t>(y - last));
    last = y;
  }
  const uint16_t glyphLength = static_cast<uint16_t>(glyf.size());
  tables.push_back({"glyf", glyf});

  std::string head;
  Put32(head, 0x00010000);
  Put32(head, 0x00010000);
  Put32(head, 0);
  Put32(head, 0x5F0F3CF5);
  Put16(head, 0x000B);
  Put16(head, 1000);
  head.append(16, '\0');
  Put16(head, static_cast<uint16_t>(box.xMin));
  Put16(head, static_cast<uint16_t>(box.yMin));
  Put16(head, static_cast<uint16_t>(box.xMax));
  Put16(head, static_cast<uint16_t>(box.yMax));
  Put16(head, 0);
  Put16(head, 8);
  Put16(head, 2);
  Put16(head, 0);  // short loca
  Put16(head, 0);
  tables.push_back({"head", head});

  std::string hhea;
  Put32(hhea, 0x00010000);
  Put16(hhea, 800);
  Put16(hhea, static_cast<uint16_t>(-200));
  Put16(hhea, 0);
  Put16(hhea, 1000);
  Put16(hhea, 0);
  Put16(hhea, 0);
  Put16(hhea, 1000);
  Put16(hhea, 1);
  Put16(hhea, 0);
  Put16(hhea, 0);
  for (int i = 0; i < 4; ++i) Put16(hhea, 0);
  Put16(hhea, 0);
  Put16(hhea, 2);
  tables.push_back({"hhea", hhea});

  std::string hmtx;
  Put16(hmtx, 1000);
  Put16(hmtx, 0);
  Put16(hmtx, 1000);
  Put16(hmtx, static_cast<uint16_t>(box.xMin));  // the left side bearing is the glyph's left edge
  tables.push_back({"hmtx", hmtx});

  std::string loca;
  Put16(loca, 0);
  Put16(loca, 0);
  Put16(loca, static_cast<uint16_t>(glyphLength / 2));
  tables.push_back({"loca", loca});

  std::string maxp;
  Put32(maxp, 0x00010000);
  Put16(maxp, 2);
  Put16(maxp, 4);
  Put16(maxp, 1);
  Put16(maxp, 0);
  Put16(maxp, 0);
  Put16(maxp, 2);
  for (int i = 0; i < 8; ++i) Put16(maxp, 0);
  tables.push_back({"maxp", maxp});

  std::string name;
  Put16(name, 0);
  Put16(name, 0);
  Put16(name, 6);
  tables.push_back({"name", name});

  std::string post;
  Put32(post, 0x00030000);
  post.append(28, '\0');
  tables.push_back({"post", post});

  std::string font;
  Put32(font, 0x00010000);
  Put16(font, static_cast<uint16_t>(tables.size()));
  Put16(font, 128);
  Put16(font, 3);
  Put16(font, static_cast<uint16_t>(tables.size() * 16 - 128));
  uint32_t offset = static_cast<uint32_t>(12 + tables.size() * 16);
  std::string body;
  for (auto& [tag, data] : tables) {
    uint32_t sum = 0;
    std::string padded = data;
    while (padded.size() % 4) padded.push_back('\0');
    for (std::size_t i = 0; i < padded.size(); i += 4)
      sum += (uint32_t(uint8_t(padded[i])) << 24) | (uint32_t(uint8_t(padded[i + 1])) << 16) |
             (uint32_t(uint8_t(padded[i + 2])) << 8) | uint32_t(uint8_t(padded[i + 3]));
    font += tag;
    Put32(font, sum);
    Put32(font, offset);
    Put32(font, static_cast<uint32_t>(data.size()));
    body += padded;
    offset += static_cast<uint32_t>(padded.size());
  }
  return font + body;
}

// XORs the first 32 bytes with the key of the part name's GUID (applying it twice restores).
inline std::string ObfuscateFont(std::string font, const std::string& partName) {
  std::string base = partName.substr(partName.rfind('/') + 1);
  base = base.substr(0, base.find('.'));
  std::string hex;
  for (char c : base)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  static const int kPair[16] = {15, 14, 13, 12, 11, 10, 9, 8, 6, 7, 4, 5, 0, 1, 2, 3};
  for (int i = 0; i < 32 && hex.size() == 32; ++i)
    font[i] = static_cast<char>(font[i] ^ std::stoi(hex.substr(2 * kPair[i % 16], 2), nullptr, 16));
  return font;
}

}  // namespace imaging::test
