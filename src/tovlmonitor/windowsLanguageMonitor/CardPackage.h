// The card package: the zip archive of one card side as the renderer writes it, one file per panel
// image or data document and one "manifest.xml" with the panels' resolutions and two job values.
// Read from memory into the panel array of a CardSideJob.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "CardSideJob.h"
#include "com/OleAuto.h"
#include "win32/WinTypes.h"

// The panel kind a file name stands for (PanelKind), by the first word the name contains; 1 for
// a name that contains none of them (traced).
std::int32_t PanelKindFromName(const std::u16string& name);

// The manifest of one card package.
class CardPackageManifest {
 public:
  // The resolution of a panel for which the manifest says nothing.
  static constexpr std::int32_t kDefaultDpi = 300;

  CardPackageManifest() = default;
  virtual ~CardPackageManifest() = default;

  // Finds the manifest in the archive and parses it. S_OK also when the archive has no manifest
  // (ManifestCount() then says so); a failure of the archive or of the parse otherwise.
  HRESULT Read(const void* bytes, std::size_t length);
  // Takes the values of the manifest text; a value the text does not give stays as it was.
  HRESULT Parse(BSTR text);

  // The panel's DPI along the short and the long card edge: the manifest's value for the name; for
  // a name starting with "K" that has none, the value for "K.png"; else 300.
  std::int32_t ShortEdgeDpi(const std::string& name) const;
  std::int32_t LongEdgeDpi(const std::string& name) const;

  bool EmbossTopping() const { return m_embossTopping; }
  std::int32_t DuplexSequence() const { return m_duplexSequence; }
  // The number of archive entries named "manifest.xml" (in any letter case).
  int ManifestCount() const { return m_manifestCount; }

 private:
  const std::pair<std::int32_t, std::int32_t>* Find(const std::string& name) const;

  bool m_embossTopping = false;
  std::int32_t m_duplexSequence = 0;
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> m_resolutions;
  int m_manifestCount = 0;
};

// True for the archive entry name of the manifest.
bool IsManifestName(const std::string& name);

// The indent text of an emboss document: from its root element's first child element, the "horz"
// value (a signed decimal number that fits 32 bits) and the "stringData" text. False when the
// document does not parse or has no "stringData" text; horz is 0 when it is missing or no number.
bool ParseEmbossDocument(const char* bytes, std::size_t length, std::int32_t& horz, std::string& text);

// What the package reader needs from its print worker.
struct CardPackageReadOptions {
  // The printer has an indenter: emboss panels become indent panels.
  bool indent = false;
  // Called with each panel file (name, bytes) before it is filled in; empty: none.
  std::function<void(const std::string& name, const char* data, std::uint32_t size)> dump;
};

// The largest panel file that is read, and how many times its packed size an entry may claim
// (deflate never packs better than about 1032 to 1).
inline constexpr std::uint64_t kMaxPanelFileSize = 64u << 20;
inline constexpr std::uint64_t kMaxPackRatio = 1032;

// Fills job.panels (a calloc'ed array; each panel's data a calloc'ed buffer) and job.panelCount
// with the panels of the package, for the front (side 0) or the back (side 1). False (traced) for
// an archive that cannot be read, a package without exactly one manifest, a manifest that cannot
// be parsed, or an entry too large to read; the panels are then freed again. Never throws.
bool ReadCardPackageData(const void* bytes, std::size_t length, CardSideJob& job, std::uint8_t side,
                         const CardPackageReadOptions& options);

// Frees what ReadCardPackageData allocated and empties the panel array.
void FreeCardPanels(CardSideJob& job);

// The file name with everything up to its last "/" or "\" left out; "panel" for a name that
// leaves nothing, "." or "..": what a debug dump of the file may be named.
std::string PanelBaseName(const std::string& name);
