// Setup information files: any bytes parse or are refused with a message; what parses gives
// models and installs whose every part can be read, and an install that resolves names files.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "system/InfFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  sys::InfFile inf;
  std::string error;
  if (!sys::InfFile::Parse(bytes, inf, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  inf.Class();
  inf.PackageFiles();
  for (const sys::InfModel& model : inf.Models()) {
    FUZZ_CHECK(!model.name.empty() && !model.installSection.empty());
    FUZZ_CHECK(inf.FindModel(model.name).has_value());
    sys::InfDriverInstall install;
    std::string message;
    if (inf.DriverInstall(model, install, message)) {
      for (const sys::InfCopyFile& file : install.files) FUZZ_CHECK(!file.target.empty() && !file.source.empty());
    } else {
      FUZZ_CHECK(!message.empty());
    }
  }
  return 0;
}
