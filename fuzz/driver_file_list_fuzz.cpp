// A driver's file list of any bytes (a REG_MULTI_SZ value's, two bytes a unit), read as the
// uninstaller's file deletion reads it: every name is a non-empty piece of the list of at most
// 259 characters with no zero, blank, path separator or drive in it and is neither "." nor "..",
// and the names come in the order of the list. Nothing is deleted.
#include <cstdint>
#include <string>
#include <vector>

#include "DriverRemoval.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string list;
  for (std::size_t i = 0; i + 1 < size; i += 2) list += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const std::vector<std::u16string> names = uninstall::SplitDriverFileList(list);
  std::size_t from = 0;
  for (const std::u16string& name : names) {
    FUZZ_CHECK(!name.empty() && name.size() <= 259);
    FUZZ_CHECK(name.find_first_of(std::u16string(u"\0 \t\r\n\\/:", 9)) == std::u16string::npos);
    FUZZ_CHECK(name != u"." && name != u"..");
    const std::size_t at = list.find(name, from);
    FUZZ_CHECK(at != std::u16string::npos);
    from = at + name.size();
    uninstall::IsProtectedDriverFile(name);
  }
  return 0;
}
