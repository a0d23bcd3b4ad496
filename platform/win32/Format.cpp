/*
 * Formats printf-style text into a growing string first and fits it to the caller's buffer
 * afterwards. Formatter walks the format, reads each directive into a Spec and takes the matching
 * arguments from one shared argument list, in order. FormatAppend runs it on a copy of the
 * caller's list and hands over text only when the whole format was valid. The buffer templates
 * below it differ only in how they treat short buffers, bad parameters and errno, and the public
 * functions bind them to wide or narrow characters.
 */
#include "win32/Format.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

// va_list is an array type on some ABIs; wrapping a copy lets the formatter pass it around.
struct Args {
  va_list ap;
};

// Long reads 32 bits, as does Wide on an integer, since both take the default branch of the
// readers; Long and Wide also mark a character or string as wide.
enum class Length { None, Char, Short, Long, Wide, LongLong, Size, LongDouble };

// One parsed directive. The width is never negative: a negative '*' argument becomes the left flag
// and a positive width.
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Length length = Length::None;
};

// Char is the unit of the format and of the output; arguments of the other width are converted on
// the way. An object serves one run, because the argument list moves forward as directives are
// read.
template <class Char>
class Formatter {
 public:
  using String = std::basic_string<Char>;
  Formatter(String& out, Args& args) : out_(out), args_(args) {}

  // Stops at the first invalid directive and leaves the text made so far in out_, so callers must
  // pass a scratch string.
  bool Run(const Char* f) {
    while (*f) {
      if (*f != '%') {
        out_.push_back(*f++);
        continue;
      }
      ++f;
      if (*f == '%') {
        out_.push_back('%');
        ++f;
        continue;
      }
      Spec spec;
      // The range test comes before the cast to char: the unit 0x0173 would otherwise lose its
      // high byte and pass as 0x73, which is 's'.
      if (!ParseSpec(f, spec) || static_cast<unsigned>(*f) > 0x7F) return false;
      if (!Convert(static_cast<char>(*f), spec)) return false;
      ++f;
    }
    return true;
  }

 private:
  static bool IsDigit(Char c) { return c >= '0' && c <= '9'; }

  // Leaves f on the conversion letter. The order is fixed: flags, width, precision, length; the
  // '*' arguments are thus taken from the list before the value they apply to. It fails when a
  // number is too large or the format ends before the letter.
  bool ParseSpec(const Char*& f, Spec& spec) {
    for (;; ++f) {
      if (*f == '-')
        spec.left = true;
      else if (*f == '+')
        spec.plus = true;
      else if (*f == ' ')
        spec.space = true;
      else if (*f == '#')
        spec.alt = true;
      else if (*f == '0')
        spec.zero = true;
      else
        break;
    }
    if (*f == '*') {
      int w = va_arg(args_.ap, int);
      if (w < 0) {
        spec.left = true;
        // Negating INT32_MIN would overflow an int, so that one value becomes the largest width
        // instead.
        w = w == INT32_MIN ? INT32_MAX : -w;
      }
      spec.width = w;
      ++f;
    } else {
      if (!ReadNumber(f, spec.width)) return false;
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        int p = va_arg(args_.ap, int);
        spec.precision = p < 0 ? -1 : p;
        ++f;
      } else {
        // A dot without digits means precision 0, not "none", so "%.d" prints nothing for the
        // value 0.
        spec.precision = 0;
        if (!ReadNumber(f, spec.precision)) return false;
      }
    }
    switch (*f) {
      case 'h':
        ++f;
        spec.length = Length::Short;
        if (*f == 'h') {
          spec.length = Length::Char;
          ++f;
        }
        break;
      case 'l':
        ++f;
        spec.length = Length::Long;
        if (*f == 'l') {
          spec.length = Length::LongLong;
          ++f;
        }
        break;
      case 'w':
        ++f;
        spec.length = Length::Wide;
        break;
      case 'L':
        ++f;
        spec.length = Length::LongDouble;
        break;
      case 'q':
        ++f;
        spec.length = Length::LongLong;
        break;
      case 'z':
      case 'j':
      case 't':
        ++f;
        spec.length = Length::Size;
        break;
      case 'I':
        ++f;
        // The second character is looked at only when the first matched, so a format ending after
        // 'I' is not read past its terminator. In "%I6d" the 'I' stands alone and the '6' is then
        // refused as a conversion letter.
        if (f[0] == '6' && f[1] == '4') {
          spec.length = Length::LongLong;
          f += 2;
        } else if (f[0] == '3' && f[1] == '2') {
          spec.length = Length::Long;
          f += 2;
        } else {
          spec.length = Length::Size;
        }
        break;
      default: break;
    }
    return *f != 0;
  }

  // A missing number is no failure: value keeps what the caller put there. The limit is tested
  // after each digit, so v is at most INT32_MAX before the next multiplication and cannot overflow
  // 64 bits.
  static bool ReadNumber(const Char*& f, int& value) {
    std::int64_t v = 0;
    bool any = false;
    while (IsDigit(*f)) {
      v = v * 10 + (*f - '0');
      if (v > INT32_MAX) return false;
      any = true;
      ++f;
    }
    if (any) value = static_cast<int>(v);
    return true;
  }

  // Each branch must take exactly the argument its directive stands for, since a wrong size would
  // shift all later reads. A false result makes the whole format invalid.
  bool Convert(char conv, const Spec& spec) {
    switch (conv) {
      case 'd':
      case 'i': return Signed(spec);
      case 'u':
      case 'x':
      case 'X':
      case 'o': return Unsigned(conv, spec);
      case 'c':
      case 'C': return Character(WideArgument(conv, spec), spec);
      case 's':
      case 'S': return Text(WideArgument(conv, spec), spec);
      case 'p': return Pointer(spec);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': return Floating(conv, spec);
      default: return false;  // %n and unknown directives
    }
  }

  // Whether a %c/%s-like argument is wide, by the Windows rules.
  static bool WideArgument(char conv, const Spec& spec) {
    // An explicit h, l or w decides before the letter does. Without one, the lower-case letter has
    // the width of the format and the upper-case letter the other: "%S" is narrow in a wide format
    // and wide in a narrow one.
    if (spec.length == Length::Short) return false;
    if (spec.length == Length::Long || spec.length == Length::Wide) return true;
    const bool upper = conv == 'C' || conv == 'S';
    constexpr bool wideFormat = sizeof(Char) == 2;
    return upper ? !wideFormat : wideFormat;
  }

  // Arguments shorter than int arrive promoted to int, so they are read at that size and then cut:
  // -1 under "%hu" becomes 65535.
  std::uint64_t ReadUnsigned(const Spec& spec) {
    switch (spec.length) {
      case Length::LongLong:
      case Length::Size: return va_arg(args_.ap, unsigned long long);
      case Length::Char: return static_cast<unsigned char>(va_arg(args_.ap, unsigned int));
      case Length::Short: return static_cast<std::uint16_t>(va_arg(args_.ap, unsigned int));
      default: return va_arg(args_.ap, unsigned int);
    }
  }

  // The cut value is sign-extended again: 70000 under "%hd" keeps its low 16 bits, 4464, and 300
  // under "%hhd" gives 44.
  std::int64_t ReadSigned(const Spec& spec) {
    switch (spec.length) {
      case Length::LongLong:
      case Length::Size: return va_arg(args_.ap, long long);
      case Length::Char: return static_cast<signed char>(va_arg(args_.ap, int));
      case Length::Short: return static_cast<std::int16_t>(va_arg(args_.ap, int));
      default: return va_arg(args_.ap, int);
    }
  }

  bool Signed(const Spec& spec) {
    const std::int64_t v = ReadSigned(spec);
    // Subtracting in unsigned arithmetic also works for the smallest 64-bit value, whose negation
    // does not fit a signed type.
    const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const char* sign = v < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
    Integer(sign, "", Digits(magnitude, 10, false), magnitude == 0, false, spec);
    return true;
  }

  bool Unsigned(char conv, const Spec& spec) {
    const std::uint64_t v = ReadUnsigned(spec);
    const unsigned base = conv == 'o' ? 8 : conv == 'u' ? 10 : 16;
    // Zero gets no "0x", so "%#x" of 0 is plain "0". The octal '#' is no prefix here; Integer
    // handles it, because it depends on the zeros the precision adds.
    const char* prefix = spec.alt && v != 0 && base == 16 ? (conv == 'X' ? "0X" : "0x") : "";
    Integer("", prefix, Digits(v, base, conv == 'X'), v == 0, spec.alt && base == 8, spec);
    return true;
  }

  static std::string Digits(std::uint64_t v, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string d;
    // The loop runs at least once, so 0 gives "0". Digits come lowest first and are inserted in
    // front: 255 in base 16 gives 'f', then 'f' again.
    do {
      d.insert(d.begin(), set[v % base]);
      v /= base;
    } while (v);
    return d;
  }

  // sign, prefix ("0x"), digits; octalAlt: the octal '#', whose text begins with a zero.
  void Integer(std::string sign, const std::string& prefix, std::string digits, bool isZero, bool octalAlt,
               const Spec& spec) {
    // The order of these three steps matters. Precision 0 first removes the digit of a zero value,
    // then the precision adds leading zeros, and last the octal '#' adds a zero only if none
    // leads: 8 becomes "10", then "010", while "%#.0o" of 0 still prints "0".
    if (spec.precision == 0 && isZero) digits.clear();
    if (spec.precision > static_cast<int>(digits.size()))
      digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), '0');
    if (octalAlt && (digits.empty() || digits[0] != '0')) digits.insert(digits.begin(), '0');
    const std::size_t body = sign.size() + prefix.size() + digits.size();
    // The comparison comes before the subtraction because the sizes are unsigned and the
    // difference would wrap when the text is wider than the field.
    const std::size_t pad = static_cast<std::size_t>(spec.width) > body ? spec.width - body : 0;
    // Zeros go between the sign or prefix and the digits: "%05d" of -42 has a body of 3 and a pad
    // of 2, giving "-0042". The '-' flag or a precision turns this off, and spaces go outside the
    // sign instead.
    if (!spec.left && spec.zero && spec.precision < 0) {
      AppendAscii(sign + prefix);
      out_.append(pad, '0');
      AppendAscii(digits);
      return;
    }
    if (!spec.left) out_.append(pad, ' ');
    AppendAscii(sign + prefix + digits);
    if (spec.left) out_.append(pad, ' ');
  }

  bool Pointer(const Spec& spec) {
    const auto v = reinterpret_cast<std::uintptr_t>(va_arg(args_.ap, void*));
    std::string digits = Digits(v, 16, true);
    // A 64-bit pointer has at most 16 hexadecimal digits, so the subtraction does not wrap.
    digits.insert(0, 16 - digits.size(), '0');
    // Only the alignment and width are carried over, so a '0' flag pads with spaces and a
    // precision has no effect.
    Spec s;
    s.left = spec.left;
    s.width = spec.width;
    Padded(FromAscii(digits), s);
    return true;
  }

  bool Character(bool wide, const Spec& spec) {
    // Characters of both widths are promoted when passed, so one read serves both; the value is
    // then cut to a single code unit.
    const unsigned int c = va_arg(args_.ap, unsigned int);
    if (wide) {
      const char16_t w = static_cast<char16_t>(c);
      Padded(FromWide(std::u16string_view(&w, 1)), spec);
    } else {
      const char n = static_cast<char>(c);
      Padded(FromNarrow(std::string_view(&n, 1)), spec);
    }
    return true;
  }

  bool Text(bool wide, const Spec& spec) {
    const void* p = va_arg(args_.ap, const void*);
    // The replacement text is narrow, so wide must be cleared before it is measured. A precision
    // still applies: "%.3s" of a null string prints "(nu".
    if (!p) {
      wide = false;
      p = "(null)";
    }
    // The limit counts units of the argument before conversion, and the loops test it before they
    // read a unit, so "%.3s" on three units without a terminator does not touch a fourth. The
    // width, by contrast, counts units of the converted text.
    const std::size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(spec.precision);
    if (wide) {
      const auto* w = static_cast<const char16_t*>(p);
      std::size_t n = 0;
      while (n < limit && w[n]) ++n;
      Padded(FromWide(std::u16string_view(w, n)), spec);
    } else {
      const auto* s = static_cast<const char*>(p);
      std::size_t n = 0;
      while (n < limit && s[n]) ++n;
      Padded(FromNarrow(std::string_view(s, n)), spec);
    }
    return true;
  }

  bool Floating(char conv, const Spec& spec) {
    // The rebuilt directive needs at most 12 characters: '%', five flags, "*.*", 'L', the letter
    // and the terminator. Width and precision are passed as arguments, so their size does not
    // matter here.
    char fmt[32];
    char* f = fmt;
    *f++ = '%';
    if (spec.left) *f++ = '-';
    if (spec.plus) *f++ = '+';
    if (spec.space) *f++ = ' ';
    if (spec.alt) *f++ = '#';
    if (spec.zero) *f++ = '0';
    *f++ = '*';
    *f++ = '.';
    *f++ = '*';
    if (spec.length == Length::LongDouble) *f++ = 'L';
    *f++ = conv;
    *f = 0;
    // A missing precision becomes the usual 6, except for %a and %A, where the negative value is
    // passed on and the C library takes it as no precision.
    const int precision = spec.precision < 0 ? (conv == 'a' || conv == 'A' ? -1 : 6) : spec.precision;
    std::string text;
    int n;
    // The two branches differ in the type read from the list, which must match the 'L' in fmt.
    if (spec.length == Length::LongDouble) {
      const long double v = va_arg(args_.ap, long double);
      // The first call only measures and the second writes. For "%.2f" of 3.14159 it reports 4,
      // the string gets 5 places for the terminator snprintf adds, and the resize at the end drops
      // that one again.
      n = std::snprintf(nullptr, 0, fmt, spec.width, precision, v);
      if (n < 0) return false;
      text.resize(static_cast<std::size_t>(n) + 1);
      std::snprintf(text.data(), text.size(), fmt, spec.width, precision, v);
    } else {
      const double v = va_arg(args_.ap, double);
      n = std::snprintf(nullptr, 0, fmt, spec.width, precision, v);
      if (n < 0) return false;
      text.resize(static_cast<std::size_t>(n) + 1);
      std::snprintf(text.data(), text.size(), fmt, spec.width, precision, v);
    }
    text.resize(static_cast<std::size_t>(n));
    AppendAscii(text);
    return true;
  }

  // Pads a converted text to the width; Windows pads strings with zeros under the '0' flag.
  void Padded(const String& text, const Spec& spec) {
    // Sizes here are units of the output: a narrow character of three UTF-8 bytes fills three
    // places of the width, but one place in a wide text if it is one UTF-16 unit.
    const std::size_t pad = static_cast<std::size_t>(spec.width) > text.size() ? spec.width - text.size() : 0;
    const Char fill = spec.zero && !spec.left ? '0' : ' ';
    if (!spec.left) out_.append(pad, fill);
    out_.append(text);
    if (spec.left) out_.append(pad, ' ');
  }

  void AppendAscii(const std::string& s) { out_.append(s.begin(), s.end()); }
  static String FromAscii(const std::string& s) { return String(s.begin(), s.end()); }

  static String FromWide(std::u16string_view w) {
    // The choice is made at compile time because the two branches return different string types
    // and only one of them fits String.
    if constexpr (sizeof(Char) == 2) {
      return String(w);
    } else {
      return win32::Utf16ToUtf8(w);
    }
  }
  static String FromNarrow(std::string_view n) {
    if constexpr (sizeof(Char) == 2) {
      return win32::Utf8ToUtf16(n);
    } else {
      return String(n);
    }
  }

  String& out_;
  // Held by reference so that every read, a '*' width as well as a value, advances the same list.
  Args& args_;
};

// Works on a copy of the argument list, so the caller's va_list is not advanced. The text is built
// apart and appended at the end, which keeps out unchanged on failure and lets an argument point
// into out itself.
template <class Char>
bool FormatAppend(std::basic_string<Char>& out, const Char* format, va_list ap) {
  if (!format) return false;
  Args args;
  va_copy(args.ap, ap);
  std::basic_string<Char> text;
  const bool ok = Formatter<Char>(text, args).Run(format);
  va_end(args.ap);
  if (ok) out += text;
  return ok;
}

// The formatted text, or false for an invalid format.
template <class Char>
bool FormatText(std::basic_string<Char>& text, const Char* format, va_list ap) {
  text.clear();
  return FormatAppend(text, format, ap);
}

// The formatted text; empty for an invalid format.
template <class Char>
std::basic_string<Char> Formatted(const Char* format, va_list ap) {
  std::basic_string<Char> text;
  FormatAppend(text, format, ap);
  return text;
}

// Copies n code units and no terminator; callers keep n within both the text and the buffer and
// write the terminator themselves where their rules ask for one.
template <class Char>
void CopyOut(Char* buffer, const std::basic_string<Char>& text, std::size_t n) {
  std::memcpy(buffer, text.data(), n * sizeof(Char));
}

// A null buffer with count 0 asks for the length alone. The format is checked first, so an invalid
// one gives -1 even then.
template <class Char>
int Vsnprintf(Char* buffer, std::size_t count, const Char* format, va_list args) {
  std::basic_string<Char> text;
  if (!FormatText(text, format, args)) {
    errno = EINVAL;
    return -1;
  }
  if (!buffer && count == 0) return static_cast<int>(text.size());
  if (!buffer) {
    errno = EINVAL;
    return -1;
  }
  // Equality counts as a fit: "abc" with count 3 returns 3 and leaves no terminator, so a caller
  // cannot take a non-negative result as proof of one.
  if (text.size() <= count) {
    CopyOut(buffer, text, text.size());
    if (text.size() < count) buffer[text.size()] = 0;
    return static_cast<int>(text.size());
  }
  CopyOut(buffer, text, count);
  return -1;
}

// The parameters are checked before any formatting, so the failure paths below can write
// buffer[0].
template <class Char>
int VsprintfS(Char* buffer, std::size_t size, const Char* format, va_list args) {
  if (!buffer || size == 0 || !format) {
    errno = EINVAL;
    return -1;
  }
  std::basic_string<Char> text;
  if (!FormatText(text, format, args)) {
    buffer[0] = 0;
    errno = EINVAL;
    return -1;
  }
  // One place is kept for the terminator: a size of 6 takes 5 characters, and a text of 6 already
  // empties the buffer.
  if (text.size() >= size) {
    buffer[0] = 0;
    errno = ERANGE;
    return -1;
  }
  CopyOut(buffer, text, text.size());
  buffer[text.size()] = 0;
  return static_cast<int>(text.size());
}

template <class Char>
int VsnprintfS(Char* buffer, std::size_t size, std::size_t count, const Char* format, va_list args) {
  // All three empty is an accepted call that returns 0 without looking at the format.
  if (!buffer && size == 0 && count == 0) return 0;
  if (!buffer || size == 0 || !format) {
    errno = EINVAL;
    return -1;
  }
  std::basic_string<Char> text;
  if (!FormatText(text, format, args)) {
    buffer[0] = 0;
    errno = EINVAL;
    return -1;
  }
  // The most characters that may be kept besides the terminator. With size 6, a count of 3 gives
  // 3, while 10 or _TRUNCATE gives 5.
  const std::size_t room = count == _TRUNCATE || count >= size ? size - 1 : count;
  if (text.size() <= room) {
    CopyOut(buffer, text, text.size());
    buffer[text.size()] = 0;
    return static_cast<int>(text.size());
  }
  // Reached only when the text is longer than room. With size 6 and "abcdefgh", a count of 3
  // leaves "abc" and _TRUNCATE "abcde", both without touching errno; a count of 10 had promised
  // more than fits and falls through to the emptied buffer.
  if (count == _TRUNCATE || count < size) {
    CopyOut(buffer, text, room);
    buffer[room] = 0;
    return -1;
  }
  buffer[0] = 0;
  errno = ERANGE;
  return -1;
}

// Once the buffer and count are accepted, every path ends the buffer with a terminator. A cut
// returns -1 but keeps the first count - 1 characters and does not set errno.
template <class Char>
int Vswprintf(Char* buffer, std::size_t count, const Char* format, va_list args) {
  if (!buffer || count == 0) {
    errno = EINVAL;
    return -1;
  }
  std::basic_string<Char> text;
  if (!FormatText(text, format, args)) {
    buffer[0] = 0;
    errno = EINVAL;
    return -1;
  }
  if (text.size() < count) {
    CopyOut(buffer, text, text.size());
    buffer[text.size()] = 0;
    return static_cast<int>(text.size());
  }
  CopyOut(buffer, text, count - 1);
  buffer[count - 1] = 0;
  return -1;
}

// The length leaves out the terminator, so a buffer for the text needs one unit more.
template <class Char>
int Vscprintf(const Char* format, va_list args) {
  std::basic_string<Char> text;
  if (!FormatText(text, format, args)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(text.size());
}

}  // namespace

namespace win32 {

bool FormatAppendV(std::u16string& out, const WCHAR* format, va_list args) { return FormatAppend(out, format, args); }
bool FormatAppendV(std::string& out, const char* format, va_list args) { return FormatAppend(out, format, args); }

// An empty result can also come from a valid format; a caller that must tell the two apart uses
// FormatAppendV.
std::u16string FormatWideV(const WCHAR* format, va_list args) { return Formatted(format, args); }
std::string FormatNarrowV(const char* format, va_list args) { return Formatted(format, args); }

std::u16string FormatWide(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = Formatted(format, args);
  va_end(args);
  return text;
}

std::string FormatNarrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Formatted(format, args);
  va_end(args);
  return text;
}

}  // namespace win32

// Body of the variadic functions that return a buffer routine's result. The parameter must be
// named format and the call must use args. The result is stored before va_end, and the return is
// part of the macro, so nothing can follow it.
#define VLQ07_VARARGS(call) \
  va_list args;             \
  va_start(args, format);   \
  auto result = call;       \
  va_end(args);             \
  return result

int vswprintf_s(WCHAR* buffer, std::size_t size, const WCHAR* format, va_list args) {
  return VsprintfS(buffer, size, format, args);
}
int swprintf_s(WCHAR* buffer, std::size_t size, const WCHAR* format, ...) {
  VLQ07_VARARGS(VsprintfS(buffer, size, format, args));
}
int _vsnwprintf_s(WCHAR* buffer, std::size_t size, std::size_t count, const WCHAR* format, va_list args) {
  return VsnprintfS(buffer, size, count, format, args);
}
int _snwprintf_s(WCHAR* buffer, std::size_t size, std::size_t count, const WCHAR* format, ...) {
  VLQ07_VARARGS(VsnprintfS(buffer, size, count, format, args));
}
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args) {
  return Vsnprintf(buffer, count, format, args);
}
int _snwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
  VLQ07_VARARGS(Vsnprintf(buffer, count, format, args));
}
int vswprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args) {
  return Vswprintf(buffer, count, format, args);
}
int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
  VLQ07_VARARGS(Vswprintf(buffer, count, format, args));
}
int _vscwprintf(const WCHAR* format, va_list args) { return Vscprintf(format, args); }
int _scwprintf(const WCHAR* format, ...) { VLQ07_VARARGS(Vscprintf(format, args)); }

// Reports through its result alone and leaves errno to the formatter. A bad size returns before
// dest is touched, while an invalid format empties it.
HRESULT StringCchVPrintfW(LPWSTR dest, std::size_t cchDest, LPCWSTR format, va_list args) {
  if (!dest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  std::u16string text;
  if (!FormatText(text, format, args)) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  if (text.size() < cchDest) {
    CopyOut(dest, text, text.size());
    dest[text.size()] = 0;
    return S_OK;
  }
  // A text too long is cut and kept, unlike in swprintf_s: 123456 into 6 places leaves "12345"
  // along with the error.
  CopyOut(dest, text, cchDest - 1);
  dest[cchDest - 1] = 0;
  return STRSAFE_E_INSUFFICIENT_BUFFER;
}
HRESULT StringCchPrintfW(LPWSTR dest, std::size_t cchDest, LPCWSTR format, ...) {
  VLQ07_VARARGS(StringCchVPrintfW(dest, cchDest, format, args));
}

// The narrow functions share the templates with the wide ones, so a change to a truncation rule
// there reaches both widths.
int vsprintf_s(char* buffer, std::size_t size, const char* format, va_list args) {
  return VsprintfS(buffer, size, format, args);
}
int sprintf_s(char* buffer, std::size_t size, const char* format, ...) {
  VLQ07_VARARGS(VsprintfS(buffer, size, format, args));
}
int _vsnprintf_s(char* buffer, std::size_t size, std::size_t count, const char* format, va_list args) {
  return VsnprintfS(buffer, size, count, format, args);
}
int _snprintf_s(char* buffer, std::size_t size, std::size_t count, const char* format, ...) {
  VLQ07_VARARGS(VsnprintfS(buffer, size, count, format, args));
}
int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args) {
  return Vsnprintf(buffer, count, format, args);
}
int _snprintf(char* buffer, std::size_t count, const char* format, ...) {
  VLQ07_VARARGS(Vsnprintf(buffer, count, format, args));
}
int _vscprintf(const char* format, va_list args) { return Vscprintf(format, args); }
int _scprintf(const char* format, ...) { VLQ07_VARARGS(Vscprintf(format, args)); }

#undef VLQ07_VARARGS
