/*
 * Supplies the data a printer starts from when no scenario file is given, and expands a named
 * hopper layout into supply entries. The default holds an identity, two supplies and two settings,
 * and the loader lays a document over a fresh copy of it. Hoppers are ordinary supply records told
 * apart by their module text, so they share one list with the ribbon and the film.
 */
#include "Scenario.h"

namespace emulator {

Scenario DefaultScenario() {
  Scenario sc;
  sc.identity.options = {"TOVL2", "TOVL2Secure", "PrintEngineType2", "CardStocks", "AutoCleaningCard", "DynamicEject"};
  sc.identity.versions.push_back({"AppVersion", "K6.51.2-0"});
  sc.identity.serializations.push_back({"SerialNumber", "CX7-000001"});
  sc.identity.serializations.push_back({"ProductCode", "CX7000100"});
  sc.identity.actions = {
      {"Pick", {"InputHopperNumber", "NotifyOnComplete"}},
      {"Color", {"PageNumber", "PrintColorResolution", "WorkFlow"}},
      {"Monochrome", {"PageNumber", "PrintMonoResolution", "MonochromePanelSelect"}},
      {"Topcoat", {"PageNumber"}},
      {"MagStripeEncode", {"MagStripeHeadSelect", "NotifyOnComplete"}},
      {"MagStripeRead", {"MagStripeHeadSelect", "NotifyOnComplete"}},
      {"Park", {"ParkPosition", "NotifyOnComplete"}},
      {"CheckSupplies", {"CheckInputHopper", "CheckPrintRibbon", "checkEmbosser"}},
      {"Eject", {"OutputHopperNumber"}},
  };
  SupplyRecord ribbon;
  ribbon.productCode = 800017;
  ribbon.supplyCode = 0x01010001;
  ribbon.module = "Printer-Ribbon";
  ribbon.percentRemain = 80;
  ribbon.maxLength = 500;
  ribbon.partNumber = 535000;
  ribbon.lotCode = "L0042";
  ribbon.serialNumber = "RIB-0001";
  // Copied once the ribbon is filled in, so the film shares its maxLength, partNumber and lotCode;
  // only the fields set below differ.
  SupplyRecord film = ribbon;
  film.supplyCode = 0x09810001;
  film.module = "FilmPrinter-Film";
  film.productCode = 800020;
  film.percentRemain = 65;
  film.serialNumber = "FLM-0001";
  sc.supplies = {ribbon, film};
  sc.settings = {{"Group01", "D1", "ProductSupport", "SupplyOrderUrl", "https://supplies.example/order"},
                 {"Group01", "D1", "Print", "ColorMode", "Vivid"}};
  return sc;
}

namespace {

SupplyRecord Hopper(std::string name, std::uint32_t level) {
  SupplyRecord hopper;
  hopper.module = std::move(name);
  hopper.percentRemain = level;
  return hopper;
}

}  // namespace

bool AddHopperLayout(Scenario& scenario, std::string_view layout) {
  std::vector<SupplyRecord> hoppers;
  if (layout == "ExceptionSlot") {
    hoppers = {Hopper("ExceptionHopper", 100)};
  } else if (layout == "SixInputHoppers") {
    const std::uint32_t levels[] = {0, 5, 50, 100, 20, 80};
    // The hopper number is one above the array index: index 3 becomes "InputHopper4" at level 100.
    for (int i = 0; i < 6; ++i) hoppers.push_back(Hopper("InputHopper" + std::to_string(i + 1), levels[i]));
  } else if (layout == "ThreeInThreeOut") {
    hoppers = {Hopper("OutputHopper1", 100), Hopper("OutputHopper2", 0), Hopper("OutputHopper3", 37),
               Hopper("InputHopper4", 0),    Hopper("InputHopper5", 5),  Hopper("InputHopper6", 5)};
  } else {
    return false;
  }
  // Appending keeps the indexes of the supplies already listed. A second call adds a second set of
  // hoppers, since nothing looks for existing ones.
  scenario.supplies.insert(scenario.supplies.end(), hoppers.begin(), hoppers.end());
  return true;
}

}  // namespace emulator
