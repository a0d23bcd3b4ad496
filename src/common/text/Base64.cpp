/*
 * Converts between bytes and Base64 text by packing bits into an integer: four 6-bit values make
 * three bytes, and the reverse. The decoder keeps counting past the end of the buffer, so a caller
 * whose buffer was null or too small learns the size it needs from *count.
 */
#include "common/text/Base64.h"

namespace {

int ValueOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool Base64Decode(const char* text, DWORD length, BYTE* buffer, DWORD* count) {
  if (!text || !count) return false;
  const DWORD capacity = buffer ? *count : 0;
  DWORD decoded = 0;
  unsigned group = 0;
  int inGroup = 0;
  const auto emit = [&](BYTE b) {
    // Writes stop at the capacity but the count goes on: "QUJDREVG" with room for 4 stores "ABCD"
    // and reports 6.
    if (decoded < capacity) buffer[decoded] = b;
    ++decoded;
  };
  for (DWORD i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Inside a group a zero character does not end the text; ValueOf gives -1 for it and it is
    // skipped.
    if (c == 0 && inGroup == 0) break;
    const int v = ValueOf(c);
    if (v < 0) continue;
    group = (group << 6) | static_cast<unsigned>(v);
    if (++inGroup == 4) {
      emit(static_cast<BYTE>(group >> 16));
      emit(static_cast<BYTE>(group >> 8));
      emit(static_cast<BYTE>(group));
      group = 0;
      inGroup = 0;
    }
  }
  // Two characters hold 12 bits, of which the low 4 are dropped: "YQ" is 24 and 16, group 1552,
  // and 1552 >> 4 is 97, "a".
  if (inGroup == 2) {
    emit(static_cast<BYTE>(group >> 4));
  } else if (inGroup == 3) {
    // Three characters hold 18 bits, of which the low 2 are dropped: "YWI" gives 99720, whose
    // shifts by 10 and 2 leave 97 and 98, "ab".
    emit(static_cast<BYTE>(group >> 10));
    emit(static_cast<BYTE>(group >> 2));
  }
  *count = decoded;
  return buffer != nullptr && decoded <= capacity;
}

std::string Base64Encode(const BYTE* bytes, std::size_t count) {
  std::string text;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += kAlphabet[v & 63];
  }
  if (count - i == 1) {
    const unsigned v = bytes[i] << 16;
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += "==";
  } else if (count - i == 2) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += '=';
  }
  return text;
}
