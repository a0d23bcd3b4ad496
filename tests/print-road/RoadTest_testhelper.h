// What the print road's tests share: the transports a road runs over, the samples of examples/
// as packages, and a printed card's side by name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "PrintRoad.h"
#include "testsupport/TestRoot.h"

namespace roadtest {

enum class Transport { kUsb, kNetwork, kHttps };

// The sample document examples/<name> as the package a user would submit.
inline std::string Sample(const std::string& name) {
  std::string package, error;
  EXPECT_TRUE(printroad::LoadDocument(testsupport::SourceFolder() + "/examples/" + name, package, error)) << error;
  return package;
}

// The side ("front", "back") of a printed card, or null when the printer wrote none.
inline const printroad::CardSide* Side(const printroad::PrintedCard& card, const std::string& name) {
  for (const auto& side : card.sides)
    if (side.side == name) return &side;
  return nullptr;
}

}  // namespace roadtest
