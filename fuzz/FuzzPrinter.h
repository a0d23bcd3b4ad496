// The printer emulator's protocol core as the fuzz targets of its front ends use it: a fresh
// printer for every input (its model never started, so that a status request answers at once
// instead of waiting for news), with card output in a scratch folder emptied after each input.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Dashboard.h"
#include "FaultModes.h"
#include "Journal.h"
#include "PrinterModel.h"
#include "SoapEngine.h"

namespace fuzz {

inline const std::string& ScratchOutputFolder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlq07-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

struct FuzzPrinter {
  emulator::PrinterModel model{emulator::DefaultScenario(), ScratchOutputFolder() + "/cards"};
  emulator::Journal journal;
  emulator::FaultModes faults;
  emulator::SoapEngine engine{model, journal, faults, [this] { return emulator::RenderDashboard(model); }};

  FuzzPrinter() { model.Stop(); }
  ~FuzzPrinter() {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchOutputFolder() + "/cards", ignored);
  }
};

}  // namespace fuzz
