// A listing of a machine root, to see what a program left behind: one line per thing the machine
// holds, sorted, so two listings compare line by line:
//   key <root>\<path>                           every registry key (HKEY_LOCAL_MACHINE,
//   value <root>\<path> "<name>" <type> <data>   HKEY_USERS, HKEY_CURRENT_USER) and value
//   queue <name> driver=<driver> ports=<ports>   the spooler's queues, ports, drivers and
//   port <name> monitor=<monitor>                monitors
//   driver <name> environment=<environment>
//   monitor <name>
//   package <published INF> <INF> <store folder>  the driver store
//   inf <file name>                              the inf folder's files
//   folder <path> / file <path> <size>           the drives' folders and files (the platform's
//                                                own state beside the drives is left out)
//   service <name> start=<start type> state=<state>
//   device <instance id> present|phantom         the device nodes
#pragma once

#include <string>
#include <vector>

namespace machinelisting {

// The listing of the machine root the process uses (VLQ07_ROOT), sorted.
std::vector<std::string> ListMachine();

// One line per entry; false when the file cannot be written or read.
bool SaveListing(const std::string& file, const std::vector<std::string>& listing);
bool LoadListing(const std::string& file, std::vector<std::string>& listing);

// What changed from one listing to the other: the lines only the first has, and those only the
// second has, both sorted.
struct ListingDifference {
  std::vector<std::string> gone;
  std::vector<std::string> added;
  bool empty() const { return gone.empty() && added.empty(); }
};
ListingDifference CompareListings(const std::vector<std::string>& before, const std::vector<std::string>& after);
// "- <line>" for each line gone, then "+ <line>" for each added, one a line.
std::string FormatDifference(const ListingDifference& difference);

// Whether a line added since the listing before the installation is one the package's uninstall
// leaves by design: the logs, the card-image folder "C:\CardPrinter" with its recorded access
// rules, the Start-menu folder "Orvanta" with its two shortcuts, the deletions left for the next
// start, the port monitors the print system ships (registered with the first port of their kind)
// and its store's record of its keys, and the folders and keys that hold only such lines or
// nothing (the empty system folders and print-system keys a machine has anyway). `added`: every
// line added.
bool IsUninstallLeftover(const std::string& line, const std::vector<std::string>& added);

}  // namespace machinelisting
