#pragma once

// Reads a fixture of the binding's tests from the testdata/ folder beside this header.
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/TestRoot.h"

namespace tovltest {
inline std::string ReadTestData(const std::string& name) {
  std::ifstream in(testsupport::SourceFolder() + "/src/TOVL/binding/testdata/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace tovltest
