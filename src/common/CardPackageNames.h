// Names of the card package's manifest: its file name, root element and the elements that the
// renderer writes and the monitor reads back.
#pragma once

#include <string>

const std::string kManifestFileName = "manifest.xml";
const std::string kManifestRoot = "manifest";
const std::string kManifestDuplexPrintEncodeSequence = "DuplexPrintEncodeSequence";
const std::string kManifestEmbossTopping = "EmbossTopping";
const std::string kManifestLongEdgeDpi = "LongEdgeDPI";
const std::string kManifestShortEdgeDpi = "ShortEdgeDPI";
