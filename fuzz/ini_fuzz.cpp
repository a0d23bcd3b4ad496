// INI profile files: any bytes parse; an 8-bit file that is not changed is written back byte for
// byte; a value that is set reads back after the file is written and parsed again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "win32/ProfileFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  win32::ProfileFile file = win32::ProfileFile::Parse(bytes);
  if (file.FileEncoding() != win32::ProfileFile::Encoding::Utf16) FUZZ_CHECK(file.Serialize() == bytes);

  const auto sections = file.Sections();
  for (const auto& section : sections) {
    for (const auto& key : file.Keys(section)) FUZZ_CHECK(file.Value(section, key).has_value());
  }
  if (sections.empty()) return 0;

  const std::u16string& section = sections.front();
  const auto keys = file.Keys(section);
  const std::u16string key = keys.empty() ? std::u16string(u"FuzzKey") : keys.back();
  file.SetValue(section, key, u"set value");
  win32::ProfileFile again = win32::ProfileFile::Parse(file.Serialize());
  FUZZ_CHECK(again.Value(section, key) == std::u16string(u"set value"));

  file.DeleteKey(section, key);
  file.DeleteSection(sections.back());
  win32::ProfileFile::Parse(file.Serialize());
  return 0;
}
