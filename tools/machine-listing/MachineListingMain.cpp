// vlq07-machine-listing: what the machine root (VLQ07_ROOT, or --root DIR) holds.
//   vlq07-machine-listing [--root DIR]                 prints the listing
//   vlq07-machine-listing [--root DIR] save FILE       saves it
//   vlq07-machine-listing [--root DIR] compare FILE    prints what differs from the saved one
//                                                      ("- " gone, "+ " added); 1 when anything does
// Ends with 2 on a usage error or a file that cannot be read or written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MachineListing.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: vlq07-machine-listing [--root DIR] [save FILE | compare FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--root") {
    ::setenv("VLQ07_ROOT", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Usage();
    return 0;
  }
  if (args.empty()) {
    for (const std::string& line : machinelisting::ListMachine()) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (args.size() != 2) return Usage();
  if (args[0] == "save") {
    if (machinelisting::SaveListing(args[1], machinelisting::ListMachine())) return 0;
    std::fprintf(stderr, "cannot write %s\n", args[1].c_str());
    return 2;
  }
  if (args[0] == "compare") {
    std::vector<std::string> before;
    if (!machinelisting::LoadListing(args[1], before)) {
      std::fprintf(stderr, "cannot read %s\n", args[1].c_str());
      return 2;
    }
    const machinelisting::ListingDifference d = machinelisting::CompareListings(before, machinelisting::ListMachine());
    std::fputs(machinelisting::FormatDifference(d).c_str(), stdout);
    return d.empty() ? 0 : 1;
  }
  return Usage();
}
