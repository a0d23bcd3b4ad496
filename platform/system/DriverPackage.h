// Driver packages: the driver store, and the install of a printer driver from a package's model.
//
// Adding a package (pnputil -a, or an install from a package not yet in the store) checks its
// setup information file and every file it names, copies them into
// C:\Windows\System32\DriverStore\FileRepository\<inf>_amd64_<hash>\ and publishes the INF as
// C:\Windows\inf\oem<N>.inf with its precompiled .pnf, N the lowest number no published INF has.
// The same package again (same INF and files) keeps its published name. A package is deleted
// only while no printer driver installed from it is left, unless forced (the driver stays).
//
// Installing a printer driver from a model of a package (the print UI's "/ia", WMI's
// Win32_PrinterDriver.AddPrinterDriver) stages the package, copies the model's install section's
// files into their destinations (66000: the printer driver directory's "3" folder), the language
// monitor's module also into System32, registers the monitor, applies the section's AddReg, and
// registers the classes of the filters the driver's pipeline configuration names on their modules
// in the driver folder. The driver is added last, so the class driver's driver event runs on a
// driver whose files are in place. Nothing is copied or registered when the package, the model
// or one of its files is missing or malformed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

// Installs the printer driver of the model named in the INF: 0, or the Win32 error
// (ERROR_FILE_NOT_FOUND for a missing INF or package file, ERROR_UNKNOWN_PRINTER_DRIVER for a
// model the INF does not have, ERROR_INVALID_DATA for a malformed INF, ERROR_INVALID_PARAMETER
// for a package that is not of the Printer class).
std::uint32_t InstallDriverFromInf(const std::u16string& modelName, const std::u16string& infPath);

// The outcome of adding a package.
struct AddedPackage {
  std::u16string publishedName;  // "oem1.inf"
  std::u16string storeFolder;    // "C:\Windows\System32\DriverStore\FileRepository\vlq07drv.inf_amd64_..."
  bool alreadyPresent = false;   // the same package was in the store
};

// Adds a package to the store: 0 or the Win32 error, `message` saying why.
std::uint32_t AddDriverPackage(const std::u16string& infPath, AddedPackage& added, std::string& message);

// Deletes a published package ("oem1.inf"): 0; ERROR_FILE_NOT_FOUND when no package has that name;
// ERROR_ACCESS_DENIED while a printer driver installed from it exists, unless `force`.
std::uint32_t DeleteDriverPackage(const std::u16string& publishedName, bool force, std::string& message);

// The published names of the packages in the store, in number order.
std::vector<std::u16string> PublishedDriverPackages();

}  // namespace sys
