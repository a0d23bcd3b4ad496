// Test helpers: XPS packages from a folder of hand-written parts (testdata/), or from a list of
// members, and the members of a zip read back.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xps::test {

using Members = std::vector<std::pair<std::string, std::string>>;  // name in the zip, bytes

// Every file under the folder, by its path relative to the folder ("/" separators), in name order.
Members ReadFolder(const std::string& folder);
// A zip of the members (deflated). A member listed in `splitIntoPieces` is stored as that many
// interleaved pieces "<name>/[0].piece" ... "<name>/[n].last.piece".
std::string ZipMembers(const Members& members, const std::map<std::string, int>& splitIntoPieces = {});
// The package built from a folder.
std::string BuildXpsPackage(const std::string& folder, const std::map<std::string, int>& splitIntoPieces = {});
// The members of a zip archive (empty when it is not one).
std::map<std::string, std::string> UnzipMembers(const std::string& zip);
// The folder of a fixture under platform/xps/testdata.
std::string XpsTestData(const std::string& name);

}  // namespace xps::test
