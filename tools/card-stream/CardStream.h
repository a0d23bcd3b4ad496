// Card streams as the renderer writes them, made for tests, tools and benchmarks: card packages
// (zip archives of panel images and data documents with their manifest, written with libzip
// through ZipArchive), the documents they carry, and the card record that precedes each package
// on the print stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/FilterpipelineData.h"

namespace cardstream {

// One file of a card package.
struct PackageMember {
  std::string name;
  std::string bytes;
};

// One panel's entry in the manifest.
struct PanelResolution {
  std::string member;  // "K.png", "Color.png", ...
  int shortEdgeDpi = 300;
  int longEdgeDpi = 300;
};

// The manifest text: root "manifest", one element per panel with "ShortEdgeDPI" and
// "LongEdgeDPI", then "EmbossTopping" and "DuplexPrintEncodeSequence".
std::string ManifestXml(const std::vector<PanelResolution>& panels, bool embossTopping, int duplexSequence);

// An emboss document of one line: the indent text and its horizontal offset.
std::string EmbossXml(int horz, const std::string& text);

// A magnetic-stripe document with the data of track 1.
std::string MagStripeXml(const std::string& track1);

// A PNG panel image: 1-bit (depth 1) or 8-bit gray (depth 8) or 24-bit colour (depth 24),
// every pixel of the given level.
std::string PanelPng(unsigned width, unsigned height, int depth = 24, unsigned char level = 0x80);

// The zip archive of the members, in their order.
std::string BuildCardPackage(const std::vector<PackageMember>& members);

// A package of the named panels (small PNG images), with a manifest giving each 300 x 300 and
// the duplex sequence, and with extra members (documents) added after the panels.
std::string SimplePackage(const std::vector<std::string>& panelNames, int duplexSequence = 0,
                          const std::vector<PackageMember>& extra = {});

// A card record for one package: the defaults, with the package's size, the side, the two-sided
// and last flags and the copy numbers set.
FilterpipelineData CardRecord(std::uint32_t zipSize, std::uint8_t side = 0, bool twoSided = false, bool last = true,
                              std::uint32_t copies = 1, std::uint32_t copy = 1);

// The record's 500 bytes followed by the package, as they arrive on the print stream.
std::string StreamBytes(const FilterpipelineData& record, const std::string& package);

}  // namespace cardstream
