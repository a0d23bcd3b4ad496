// The entry module's two utilities that the port functions use.
#include <cstdlib>
#include <cstring>
#include <string>

#include "MonitorEntry.h"
#include "SimpleCommServer.h"

// Returns null both for null text and when memory runs out; the caller owns the block and must
// release it with free, not delete.
WCHAR* DuplicateHeapString(const WCHAR* text) {
  if (!text) return nullptr;
  std::size_t length = std::char_traits<char16_t>::length(text);
  // The zeroed extra unit is the terminator, since the copy below leaves it out: "nul" allocates 4
  // units and copies 3.
  auto* copy = static_cast<WCHAR*>(std::calloc(length + 1, sizeof(WCHAR)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length * sizeof(WCHAR));
  return copy;
}

// Never returns null: a failed allocation throws instead.
std::unique_ptr<CSimpleCommServer> CreateSimpleCommServer(const std::u16string& portName,
                                                          std::shared_ptr<IUsbTransactionExecutor> executor) {
  return std::make_unique<CSimpleCommServer>(portName, std::move(executor));
}
