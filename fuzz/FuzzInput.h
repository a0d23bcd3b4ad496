// What every fuzz target shares: the input read as a few control bytes followed by the bytes
// under test, and the piece sizes by which a stream hands those bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A property every input must keep; a broken one ends the run as a crash, naming the check.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next control byte (0 once the input is used up).
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }

  // Everything not yet taken.
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The largest piece a reader hands out for a control byte: 0 means no limit, others give small
// pieces (1 to 127 bytes) or, with the top bit set, pieces of a few hundred bytes to 32 KiB.
inline std::size_t PieceSize(std::uint8_t control) {
  if (control == 0) return 0;
  if (control < 0x80) return control;
  return static_cast<std::size_t>(control & 0x7F) * 256 + 1;
}

// The next line of the text (up to '\n', without it), taken from it.
inline std::string TakeLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string line(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace fuzz
