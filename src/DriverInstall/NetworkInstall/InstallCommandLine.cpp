/*
 * Turns the installer's command line into an InstallRequest and an exit code.
 * ParseInstallerCommandLine splits the text into tokens, lets ParseInstallMode take the mode word
 * and a possible address, then gives the rest to ParseInstallOptions. Both parsers share one read
 * index by reference, so the mode step has to run first: it leaves the index at the first token it
 * did not take. A failure in the mode step ends the parse, while a bad option is remembered and
 * the scan goes on.
 */
#include "InstallCommandLine.h"

#include "InstallMode.h"
#include "common/files/PackageNames.h"
#include "trace/Trace.h"
#include "win32/CodePage.h"
#include "win32/Locale.h"

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> tokens;
  // Command lines are far shorter than 2^31 characters; a longer text is cut there.
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
  std::int32_t p = 0;
  while (p < n) {
    const char c = text[static_cast<std::size_t>(p)];
    // A quote opens quoted text at the start of a token alone; inside a word it is an ordinary
    // character, because the word branch runs straight to the next blank. The closing quote must
    // be the same character, so single quotes can enclose double ones.
    if (c == '"' || c == '\'') {
      const std::size_t close = text.find(c, static_cast<std::size_t>(p) + 1);
      if (close == std::string_view::npos || close >= static_cast<std::size_t>(n)) {
        tokens.emplace_back(text.substr(static_cast<std::size_t>(p) + 1, static_cast<std::size_t>(n - p - 1)));
        p = n;
      } else {
        tokens.emplace_back(text.substr(static_cast<std::size_t>(p) + 1, close - static_cast<std::size_t>(p) - 1));
        // The one character after the closing quote is the separator.
        p = static_cast<std::int32_t>(std::min<std::size_t>(close + 2, static_cast<std::size_t>(n)));
      }
    } else {
      const std::size_t blank = text.find(' ', static_cast<std::size_t>(p));
      const std::size_t end = blank == std::string_view::npos ? static_cast<std::size_t>(n) : blank;
      tokens.emplace_back(text.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)));
      // Steps over the blank itself. For "usb " the index goes to 4, the length of the text, so
      // one trailing blank adds no empty token.
      p = static_cast<std::int32_t>(end + 1);
    }
  }
  return tokens;
}

bool EqualsKeyword(const std::string& token, const std::string& keyword) {
  // The invariant locale keeps the match independent of the user's language settings. A failed
  // comparison returns 0, not CSTR_EQUAL, and so counts as no match.
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, token.c_str(), -1, keyword.c_str(), -1) == CSTR_EQUAL;
}

namespace {

// The token in the thread's ANSI code page as a wide string; false when it is not text there.
bool AnsiToWide(const std::string& token, std::u16string& wide) {
  wide.clear();
  // MultiByteToWideChar returns 0 for a length of 0, which would look like a failure below.
  if (token.empty()) return true;
  const int length = static_cast<int>(std::min<std::size_t>(token.size(), 0x7FFFFFFF));
  // Bytes that are no text in the code page refuse the name, rather than naming another queue.
  const int chars = MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, token.data(), length, nullptr, 0);
  if (chars <= 0) return false;
  wide.resize(static_cast<std::size_t>(chars));
  if (MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, token.data(), length, wide.data(), chars) == chars)
    return true;
  wide.clear();
  return false;
}

}  // namespace

bool ParseInstallOptions(const std::vector<std::string>& tokens, InstallRequest& request, std::size_t& readIndex) {
  bool failed = false;
  for (; readIndex < tokens.size(); ++readIndex) {
    const std::string& token = tokens[readIndex];
    // Doubled blanks leave empty tokens, which are skipped here; directly after "PrinterName" an
    // empty token is taken as the name instead.
    if (token.empty()) continue;
    if (EqualsKeyword(token, kOptionPrinterName)) {
      if (readIndex + 1 >= tokens.size()) {
        TRACE_ERROR("ParseInstallOptions: PrinterName without a queue name");
        failed = true;
        continue;
      }
      // The next token is the name as it stands, even when it spells a keyword.
      ++readIndex;
      if (!AnsiToWide(tokens[readIndex], request.printerName)) {
        TRACE_ERROR("ParseInstallOptions: the queue name is not text of the ANSI code page");
        failed = true;
      }
    } else if (EqualsKeyword(token, kOptionMagstripeFonts) || EqualsKeyword(token, kOptionCustomMaskingBitmaps) ||
               EqualsKeyword(token, kOptionLegacyMagstripeFonts)) {
      // These three keywords are valid but change nothing in the request.
      TRACE_INFO("ParseInstallOptions: %s accepted", token.c_str());
    } else if (EqualsKeyword(token, kOptionDisplayDashboard)) {
      request.displayDashboard = true;
    } else if (EqualsKeyword(token, kOptionPrintSampleCard)) {
      request.printSampleCard = true;
    } else {
      TRACE_ERROR("ParseInstallOptions: \"%s\" is no option keyword", token.c_str());
      failed = true;
    }
  }
  return failed;
}

std::int32_t ParseInstallerCommandLine(std::string_view commandLine, InstallRequest& request) {
  const std::vector<std::string> tokens = SplitCommandLine(commandLine);
  if (tokens.empty()) {
    TRACE_ERROR("ParseInstallerCommandLine: empty command line");
    return 1;
  }
  std::size_t readIndex = 0;
  const std::int32_t mode = ParseInstallMode(tokens, request, readIndex);
  // The code from the mode step goes out unchanged, and the options stay unread.
  if (mode != 0) return mode;
  return ParseInstallOptions(tokens, request, readIndex) ? 1 : 0;
}
