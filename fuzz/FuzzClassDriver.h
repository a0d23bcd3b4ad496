// The printer class driver of the devmode and ticket targets: a queue of the fuzz process's own
// machine root whose driver names a small description with the public features (orientation,
// card size, two-sided printing, copies), two private ones, and the driver's user-interface
// plug-in (its devmode part and its print-ticket provider).
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzMachineRoot.h"
#include "printdriver/DriverDescription.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerStore.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"

namespace fuzz {

inline constexpr char16_t kClassQueue[] = u"Fuzz Class";

inline constexpr char kClassDescription[] = R"json({
  "plugin": "vlq07UI.dll",
  "namespaces": {"psk": "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords",
                 "ns0000": "http://schemas.orvanta.example/2009/09/printing/Orvanta"},
  "features": [
    {"keyword": "Orientation", "text": "Orientation", "name": "psk:PageOrientation", "scope": "page",
     "options": [{"keyword": "LANDSCAPE_CC90", "text": "Landscape", "name": "psk:Landscape"},
                 {"keyword": "PORTRAIT", "text": "Portrait", "name": "psk:Portrait"}], "default": "LANDSCAPE_CC90"},
    {"keyword": "PaperSize", "text": "Card size", "name": "psk:PageMediaSize", "scope": "page",
     "options": [{"keyword": "ID1", "text": "ISO ID-1 (85.60 x 53.98 mm)", "name": "ns0000:ID1", "size": [54160, 85910], "devmode": [541, 859]},
                 {"keyword": "ID2", "text": "ISO ID-1 Retransfer", "name": "ns0000:ID2", "size": [56706, 89180], "devmode": [567, 891]}],
     "default": "ID1"},
    {"keyword": "Duplex", "text": "Two-sided", "name": "psk:JobDuplexAllDocumentsContiguously", "scope": "job",
     "options": [{"keyword": "NONE", "text": "One side", "name": "psk:OneSided"},
                 {"keyword": "VERTICAL", "text": "Long edge", "name": "psk:TwoSidedLongEdge"}], "default": "NONE"},
    {"keyword": "Copies", "text": "Copies", "name": "psk:JobCopiesAllDocuments", "scope": "job",
     "parameter": {"min": 1, "max": 9999, "default": 1}},
    {"keyword": "JobDebowCard", "text": "Debow card", "name": "ns0000:JobDebowCard", "scope": "job",
     "options": [{"keyword": "OFF", "text": "Off", "name": "ns0000:OFF"}, {"keyword": "ON", "text": "On", "name": "ns0000:ON"}],
     "default": "OFF"},
    {"keyword": "DocumentColorModeDS", "text": "Color mode", "name": "ns0000:DocumentColorModeDS", "scope": "document",
     "options": [{"keyword": "UseDefaultWorkFlow", "text": "Default", "name": "ns0000:UseDefaultWorkFlow"},
                 {"keyword": "NQ_HXWorkFlow", "text": "NQ/HX", "name": "ns0000:NQ_HXWorkFlow"}], "default": "UseDefaultWorkFlow"}
  ]
})json";

// Installs the queue once; gives its description.
inline std::shared_ptr<const printdriver::DriverDescription> UseClassDriverQueue(const char* target) {
  static const std::shared_ptr<const printdriver::DriverDescription> description = [target] {
    UseOwnMachineRoot(target);
    std::u16string folder;
    spooler::SpoolerStore::GetDriverDirectory(spooler::kDefaultEnvironment, folder);
    const std::string path = win32::MapPath(folder + u"\\3\\" + printdriver::kDescriptionFileName);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << kClassDescription;
    spooler::DriverRecord driver;
    driver.name = u"Fuzz Class Driver";
    driver.dataFile = printdriver::kDescriptionFileName;
    driver.configFile = u"vlq07UI.dll";
    spooler::SpoolerStore::AddDriver(driver);
    spooler::FakeQueue queue;
    queue.name = kClassQueue;
    queue.driver = driver.name;
    spooler::InstallFakeQueue(queue);
    // The plug-in stays loaded for the whole run: the driver loads and frees it with each call,
    // and an unloaded module would take the fuzzer's coverage counters of its code with it.
    LoadLibraryW(u"vlq07UI.dll");
    std::shared_ptr<const printdriver::DriverDescription> d;
    std::string error;
    printdriver::QueueDescription(kClassQueue, d, error);
    return d;
  }();
  return description;
}

}  // namespace fuzz
