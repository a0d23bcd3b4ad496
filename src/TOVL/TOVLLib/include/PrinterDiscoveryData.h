// The printer's description as the channel hands it to the printer object: the actions it offers
// with their parameter names, its options, serial numbers and versions, its maker and model.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct PrinterAction {
  std::vector<std::string> parameterNames;
  std::string name;
};

struct PrinterDiscoveryData {
  std::vector<PrinterAction> actions;
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::string>> serializations;
  std::vector<std::pair<std::string, std::string>> versions;
  std::string manufacturer;
  std::string model;
  std::string agencyModel;
};
