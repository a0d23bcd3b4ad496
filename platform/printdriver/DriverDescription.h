// The driver description: a JSON file in the driver directory, the driver record's data file
// (".gpd"), that names the user-interface plug-in and lists the driver's features in order. Each
// feature has a keyword (the option item's keyword), a display text, its print-schema name
// ("psk:..." or "ns0000:...", the prefixes the description declares), a scope, and either
// options (keyword, text, print-schema name; a card size for the media size) with a default, or
// a numeric parameter (minimum, maximum, default).
//
//   { "plugin": "vlq07UI.dll",
//     "namespaces": { "psk": "...", "ns0000": "..." },
//     "features": [ { "keyword": "Orientation", "text": "Orientation", "name": "psk:PageOrientation",
//                     "scope": "page", "options": [ { "keyword": "PORTRAIT", "text": "Portrait",
//                     "name": "psk:Portrait" } ], "default": "PORTRAIT" },
//                   { "keyword": "Copies", "text": "Copies", "name": "psk:JobCopiesAllDocuments",
//                     "scope": "job", "parameter": { "min": 1, "max": 9999, "default": 1 } } ] }
//
// A keyword that begins with an earlier feature's keyword must follow it (items are found by the
// first keyword that begins with the one asked for), so a keyword never precedes one it is the
// beginning of.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/WinTypes.h"

namespace printdriver {

// The data file name the driver installs.
inline constexpr char16_t kDescriptionFileName[] = u"vlq07drv.gpd";

enum class FeatureScope { kJob, kDocument, kPage };

struct DescriptionOption {
  std::string keyword;
  std::u16string text;
  std::string name;  // qualified print-schema name ("ns0000:ID1")
  // A media size: micrometres, and the devmode's tenths of a millimetre (0 when not a size).
  LONG widthMicrons = 0;
  LONG heightMicrons = 0;
  SHORT paperWidth = 0;
  SHORT paperLength = 0;
};

struct DescriptionFeature {
  std::string keyword;
  std::u16string text;
  std::string name;  // qualified print-schema name of the feature or parameter
  FeatureScope scope = FeatureScope::kJob;
  std::vector<DescriptionOption> options;  // empty for a parameter
  std::size_t defaultOption = 0;
  bool parameter = false;
  LONG minValue = 0;
  LONG maxValue = 0;
  LONG defaultValue = 0;

  // The position of the option of that keyword or print-schema name, or npos.
  std::size_t FindOption(std::string_view keywordOrName) const;
  // The value a selection stands for, brought into the feature's range (a parameter's value, or
  // an option position), so that a stored selection is always one the feature has.
  LONG Bound(LONG selection) const;
  LONG DefaultSelection() const { return parameter ? defaultValue : static_cast<LONG>(defaultOption); }
};

struct DriverDescription {
  std::string file;  // where it was read from (for messages)
  std::u16string plugin;
  std::vector<std::pair<std::string, std::string>> namespaces;  // prefix, URI
  std::vector<DescriptionFeature> features;

  // The feature of that keyword (whole text), or null; its index through IndexOf.
  const DescriptionFeature* Find(std::string_view keyword) const;
  std::size_t IndexOf(std::string_view keyword) const;
  // The feature whose print-schema name has that namespace URI and local name, or null.
  const DescriptionFeature* FindByName(std::string_view uri, std::string_view local) const;
  // The URI of a prefix the description declares, or empty.
  std::string NamespaceOf(std::string_view prefix) const;
};

// Parses a description. ERROR_SUCCESS; ERROR_BAD_FORMAT with `error` naming the file and the place
// (line and column of a JSON fault, or the member path of a wrong value).
DWORD ParseDriverDescription(std::string_view text, const std::string& file, DriverDescription& out,
                             std::string& error);
// Reads and parses the file (a Linux path); an unreadable file is ERROR_BAD_FORMAT as well.
DWORD LoadDriverDescription(const std::string& path, DriverDescription& out, std::string& error);

// The description of a queue's driver, read once per file version and shared. ERROR_SUCCESS with
// `out` set; ERROR_SUCCESS with `out` null when the queue's driver names no description (its
// data file is not a ".gpd"); ERROR_BAD_FORMAT (with `error`) when the named file is missing or
// malformed; ERROR_INVALID_PRINTER_NAME or the store's error for an unknown queue or driver.
DWORD QueueDescription(std::u16string_view printer, std::shared_ptr<const DriverDescription>& out, std::string& error);
// The same for a driver record's data file and version.
DWORD DriverDescriptionOf(std::u16string_view dataFile, DWORD version, std::u16string_view environment,
                          std::shared_ptr<const DriverDescription>& out, std::string& error);

}  // namespace printdriver
