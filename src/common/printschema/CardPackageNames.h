// Names of the card package's manifest: its file name, root element and the elements that the
// renderer writes and the monitor reads back.
#pragma once

#include <string>

inline const std::string kManifestFileName = "manifest.xml";
inline const std::string kManifestRoot = "manifest";
inline const std::string kManifestDuplexPrintEncodeSequence = "DuplexPrintEncodeSequence";
inline const std::string kManifestEmbossTopping = "EmbossTopping";
inline const std::string kManifestLongEdgeDpi = "LongEdgeDPI";
inline const std::string kManifestShortEdgeDpi = "ShortEdgeDPI";
