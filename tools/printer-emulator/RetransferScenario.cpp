/*
 * Builds on the default scenario and changes only what differs: options, model names, the ribbon's
 * place and code, and two added laminates. Everything else follows DefaultScenario.
 */
#include "RetransferScenario.h"

#include <algorithm>

namespace emulator {

Scenario RetransferScenario() {
  Scenario scenario = DefaultScenario();
  std::vector<std::string>& options = scenario.identity.options;
  // The option is added only when the default list lacks it, so it is not reported twice.
  if (std::find(options.begin(), options.end(), "PrintEngineType2") == options.end())
    options.push_back("PrintEngineType2");
  for (const char* option : {"LaminatorEngineType1", "LaminatorEngineType2", "MagstripeISO"})
    options.emplace_back(option);
  scenario.identity.model = "CX-9 Retransfer Card Printer";
  scenario.identity.agencyModel = "CX9";
  // The ribbon sits in the film printer, beside its film.
  for (SupplyRecord& supply : scenario.supplies)
    if (supply.module == "Printer-Ribbon") {
      supply.module = "FilmPrinter-Ribbon";
      supply.supplyCode = kRetransferRibbonCode;
    }
  // The laminates of the two stations.
  SupplyRecord laminate;
  laminate.productCode = 800030;
  laminate.module = "L1 Laminator-L1LaminationOverlay";
  laminate.percentRemain = 90;
  laminate.maxLength = 250;
  laminate.partNumber = 536000;
  laminate.lotCode = "L0077";
  laminate.serialNumber = "LAM-0001";
  // push_back stores a copy, so the same record can be altered for the second station, which
  // differs only in module and serial number.
  scenario.supplies.push_back(laminate);
  laminate.module = "L2 Laminator-L2LaminationOverlay";
  laminate.serialNumber = "LAM-0002";
  scenario.supplies.push_back(laminate);
  return scenario;
}

}  // namespace emulator
