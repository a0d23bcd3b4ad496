// Card documents the road's tests and benchmarks make from the samples: a package whose parts
// inflate to far more than they take on disk, a document of many pages, and the photo ID with its
// content types stored in pieces.
#pragma once

#include <cstdint>
#include <string>

namespace printroad {

// A package of `members` parts of `mib` MiB of zeros each: the zeros are deflated once and the
// same bytes stored in every member, so a package of 40 parts of 250 MiB takes 10 MB.
std::string InflatingPackage(int members, std::uint32_t mib);

// A package of `pages` pages, each a copy of a page of the given package (its first fixed
// document's pages in turn); empty when the package is no such document.
std::string ManyPages(const std::string& package, int pages);

// The package with its "[Content_Types].xml" stored in two pieces ("[0].piece", "[1].last.piece").
std::string PiecedContentTypes(const std::string& package);

}  // namespace printroad
