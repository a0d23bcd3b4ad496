/*
 * Converts text between UTF-16 and byte code pages. Both directions check their arguments, turn a
 * length of -1 into a real one, convert the whole input into a string and let Deliver apply the
 * size protocol, so a size query costs a full conversion. The ANSI pages and UTF-8 take the
 * WideText helpers; other pages open an iconv descriptor per call and replace bad input through
 * the callback of RunIconv. A refused input sets the last error and returns 0 before the caller's
 * buffer is touched.
 */
#include "win32/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsAnsi(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP; }
// The pages whose flags and default character the entry points restrict. UTF-7 still converts
// through iconv, unlike UTF-8.
bool IsUtf(UINT cp) { return cp == CP_UTF8 || cp == CP_UTF7; }

// The iconv name of a Windows code page.
std::string IconvName(UINT cp) {
  switch (cp) {
    case CP_MACCP:
    case 10000: return "MACINTOSH";
    case CP_UTF7: return "UTF-7";
    case 20127: return "ASCII";
    case 20932:
    case 51932: return "EUC-JP";
    case 50220:
    case 50221:
    case 50222: return "ISO-2022-JP";
    default:
      // The part number is the offset: 28605 - 28590 = 15 gives ISO-8859-15.
      if (cp >= 28591 && cp <= 28606) return "ISO-8859-" + std::to_string(cp - 28590);
      // A number iconv does not know makes iconv_open fail, which the callers turn into
      // ERROR_INVALID_PARAMETER or FALSE.
      return "CP" + std::to_string(cp);
  }
}

// Owns one iconv descriptor and cannot be copied, since two owners would close it twice.
// iconv_open reports failure as -1, not null, so check ok() before using get().
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs iconv over the whole input. onBad is called at each input position that does not
// convert (with the bytes left) and returns how many bytes to skip, or 0 to give up.
template <class OnBad>
bool RunIconv(iconv_t cd, const char* in, std::size_t inLeft, std::string& out, OnBad onBad) {
  char buffer[4096];
  auto* src = const_cast<char*>(in);
  while (inLeft > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t r = iconv(cd, &src, &inLeft, &dst, &room);
    // Keep what was written before iconv stopped, so that a replacement from onBad lands right
    // after it.
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    // E2BIG only means the buffer is full; src and inLeft have moved on, and the next round
    // continues with an empty buffer.
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ is an invalid sequence, EINVAL one cut off by the end of the input; both go to onBad.
    if (errno != EILSEQ && errno != EINVAL) return false;
    const std::size_t skip = onBad(src, inLeft, out);
    // A larger skip would wrap the unsigned inLeft and send iconv past the input.
    if (skip == 0 || skip > inLeft) return false;
    src += skip;
    inLeft -= skip;
  }
  for (;;) {  // the final shift sequence of a stateful encoding
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    // ISO-2022-JP text that ends in Japanese gets its escape back to ASCII here.
    const std::size_t r = iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != static_cast<std::size_t>(-1)) return true;
    if (errno != E2BIG) return false;
  }
}

// Low byte first on any host, to match the name UTF-16LE: U+20AC becomes AC 20.
std::string ToUtf16Bytes(std::u16string_view s) {
  std::string bytes;
  bytes.reserve(s.size() * 2);
  for (char16_t c : s) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// The casts to unsigned char keep a byte above 0x7F from sign-extending over the other half: FD FF
// must give 0xFFFD.
std::u16string FromUtf16Bytes(const std::string& bytes) {
  std::u16string s;
  s.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    s.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return s;
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::size_t CountReplacementSequences(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t pos = utf8.find("\xEF\xBF\xBD"); pos != std::string_view::npos;
       pos = utf8.find("\xEF\xBF\xBD", pos + 3))
    ++n;
  return n;
}

// Decodes into out; false with the error set when the input is refused.
bool Decode(UINT cp, DWORD flags, std::string_view in, std::u16string& out) {
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  if (IsAnsi(cp) || cp == CP_UTF8) {
    out = win32::Utf8ToUtf16(in);
    if (strict) {
      // A U+FFFD in the output may be genuine, so strict mode compares counts: EF BF BD gives 1
      // against 1 and passes, a lone FF gives 1 against 0 and is refused.
      std::size_t replaced = 0;
      for (char16_t c : out) replaced += c == kReplacement;
      if (replaced != CountReplacementSequences(in)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
      }
    }
    return true;
  }
  Iconv cd("UTF-16LE", IconvName(cp));
  if (!cd.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string bytes;
  bool bad = false;
  const bool ok =
      RunIconv(cd.get(), in.data(), in.size(), bytes, [&](const char*, std::size_t, std::string& o) -> std::size_t {
        bad = true;
        o.append("\xFD\xFF", 2);  // U+FFFD, little-endian
        // Skipping a single byte lets the byte after it start a new character.
        return 1;
      });
  if (!ok || (strict && bad)) {
    SetLastError(ok ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
    return false;
  }
  out = FromUtf16Bytes(bytes);
  return true;
}

// Encodes into out; false with the error set when the input is refused.
bool Encode(UINT cp, DWORD flags, std::u16string_view in, LPCSTR defaultChar, bool& usedDefault, std::string& out) {
  // At most two bytes are taken, enough for one double-byte character: "abc" counts as "ab".
  const std::string fallback = defaultChar ? std::string(defaultChar, strnlen(defaultChar, 2)) : std::string("?");
  if (IsAnsi(cp) || cp == CP_UTF8) {
    // Valid runs convert as they are; an unpaired surrogate is what UTF-8 cannot hold.
    std::size_t start = 0;
    // The extra round at i == in.size() flushes the last valid run. For a, 0xD800, b: round 1
    // writes "a" and the replacement and sets start to 2, round 3 writes "b".
    for (std::size_t i = 0; i <= in.size(); ++i) {
      const bool end = i == in.size();
      bool lone = false;
      if (!end) {
        if (IsHigh(in[i])) {
          if (i + 1 < in.size() && IsLow(in[i + 1])) {
            // Step over the low half, or the next round would take it for an unpaired one.
            ++i;
            continue;
          }
          lone = true;
        } else {
          lone = IsLow(in[i]);
        }
      }
      if (!end && !lone) continue;
      out += win32::Utf16ToUtf8(in.substr(start, i - start));
      if (lone) {
        if (cp == CP_UTF8) {
          if (flags & WC_ERR_INVALID_CHARS) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
          }
          out += "\xEF\xBF\xBD";
        } else {
          out += fallback;
          usedDefault = true;
        }
      }
      start = i + 1;
    }
    return true;
  }
  Iconv cd(IconvName(cp), "UTF-16LE");
  if (!cd.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string bytes = ToUtf16Bytes(in);
  const bool ok = RunIconv(
      cd.get(), bytes.data(), bytes.size(), out, [&](const char* at, std::size_t left, std::string& o) -> std::size_t {
        if (left < 2) return 0;
        usedDefault = true;
        o += fallback;
        const auto unit =
            static_cast<char16_t>(static_cast<unsigned char>(at[0]) | (static_cast<unsigned char>(at[1]) << 8));
        // A pair counts as one character: U+1F600 in 1252 gives one "?" and skips 4 bytes. The
        // check of left keeps at[2] and at[3] inside the input.
        if (IsHigh(unit) && left >= 4) {
          const auto next =
              static_cast<char16_t>(static_cast<unsigned char>(at[2]) | (static_cast<unsigned char>(at[3]) << 8));
          if (IsLow(next)) return 4;
        }
        return 2;
      });
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// The size protocol shared by both directions.
template <class Char>
int Deliver(const std::basic_string<Char>& result, Char* dest, int destSize) {
  if (result.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const int n = static_cast<int>(result.size());
  // Must come before the size check, which would refuse every non-empty result.
  if (destSize == 0) return n;
  if (n > destSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // n counts characters, memcpy bytes. No terminator is added here; the result holds one only if
  // the source length covered it.
  std::memcpy(dest, result.data(), result.size() * sizeof(Char));
  return n;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int cbMultiByte, LPWSTR wideCharStr,
                        int cchWideChar) {
  if (!multiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !wideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (IsUtf(codePage) && (flags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // Counting the terminator makes it part of the text, so "abc" with -1 has length 4.
  const std::size_t length = cbMultiByte == -1 ? std::strlen(multiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  std::u16string result;
  if (!Decode(codePage, flags, std::string_view(multiByteStr, length), result)) return 0;
  return Deliver(result, wideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int cchWideChar, LPSTR multiByteStr,
                        int cbMultiByte, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!wideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !multiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (IsUtf(codePage)) {
    if (defaultChar || usedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
  }
  const std::size_t length =
      cchWideChar == -1 ? win32::WideLength(wideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
  std::string result;
  bool usedDefault = false;
  if (!Encode(codePage, flags, std::u16string_view(wideCharStr, length), defaultChar, usedDefault, result)) return 0;
  const int n = Deliver(result, multiByteStr, cbMultiByte);
  // Written after a conversion or a size query, FALSE included, so an old TRUE does not survive. A
  // buffer that is too small leaves the flag as it was.
  if (usedDefaultChar && (n > 0 || cbMultiByte == 0)) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  return n;
}

// Must agree with the IsAnsi branches of Decode and Encode, which treat these pages as UTF-8.
UINT GetACP() { return CP_UTF8; }
UINT GetOEMCP() { return CP_UTF8; }

BOOL IsValidCodePage(UINT codePage) {
  if (codePage == CP_UTF8 || codePage == CP_UTF7) return TRUE;
  if (IsAnsi(codePage) || codePage == CP_MACCP) return FALSE;  // pseudo code pages, as on Windows
  Iconv cd("UTF-16LE", IconvName(codePage));
  return cd.ok() ? TRUE : FALSE;
}
