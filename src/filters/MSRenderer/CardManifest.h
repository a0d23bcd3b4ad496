// The card manifest ("manifest.xml"): the resolution of each panel image of a card archive and a
// few facts of the card (emboss topping, the duplex print-encode sequence, the system's version,
// the renderer's file version), which the language monitor reads with the archive. Each archive
// has its own manifest settings.
#pragma once

#include <string>

#include "filters/MSRenderer/ImageResolutionMap.h"
#include "win32/WinTypes.h"

class ZipArchive;

struct SideManifestData {
  bool embossTopping = false;
  LONG duplexPrintEncodeSequence = 0;
  bool reserved = false;
  ImageResolutionMap resolutions;
};

// The manifest document in UTF-8: "<?xml version='1.0'?>", the root "manifest" with one element
// per resolution entry (in the map's order; "ShortEdgeDPI" and "LongEdgeDPI", values below 300
// written as 300), "EmbossTopping", "DuplexPrintEncodeSequence", "OSVersionInfoEx" and
// "FileVersion". Empty text (traced) when the document cannot be built; never throws for that.
std::string JobManifest(const SideManifestData& manifest);

// Adds JobManifest's text as "manifest.xml"; an empty manifest is refused (E_INVALIDARG, traced
// and thrown).
void AddManifestMember(ZipArchive& archive, const SideManifestData& manifest);

// A non-zero result of an archive add, traced with the member's name and thrown as the HRESULT.
void CheckArchiveAdd(HRESULT hr, const char* memberName);
