// Card documents the road's tests and benchmarks make from the samples: a package whose parts
// inflate to far more than they take on disk, a document of many pages, the photo ID with its
// content types stored in pieces, and a sample with one part changed or left out.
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

// The package with the named part's bytes replaced (the part added when the package has none).
std::string WithPart(const std::string& package, const std::string& name, const std::string& bytes);

// The package without the named part.
std::string WithoutPart(const std::string& package, const std::string& name);

// A black 8-bit grey PNG image of the size; its rows are deflated as they are made, so an image
// of 100,000 by 1,001 pixels takes a few hundred kilobytes.
std::string BlankPng(std::uint32_t width, std::uint32_t height);

}  // namespace printroad
