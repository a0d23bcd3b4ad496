/*
 * Turns message numbers, printer traits and one INI value into plain results. Severities come from
 * a fixed table, while overrides go through the shared code group map.
 */
#include "PrinterMessages.h"

#include "common/files/ConfigFile.h"
#include "common/status/CodeGroupMap.h"
#include "trace/Trace.h"

std::uint32_t MessageSeverity(std::uint32_t messageNumber) {
  switch (messageNumber) {
    case 510:
    case 513:
    case 514:
    case 516: return 5;
    case 500:
    case 507: return 4;
    case 501:
    case 502:
    case 503:
    case 504:
    case 505:
    case 506:
    case 508:
    case 509:
    case 511:
    case 512:
    case 515:
    case 517:
    case 518:
    case 520:
    case 521:
    case 523:
    case 525:
    case 526:
    case 527:
    case 528:
    case 529:
    case 530: return 2;
    default: return 4;
  }
}

std::optional<std::uint32_t> GetSeverityOverride(std::uint32_t messageNumber) {
  const int mapped = LookupCodeGroup(messageNumber);
  // A negative answer means there is no override; zero or above is handed on as a severity.
  if (mapped < 0) return std::nullopt;
  TRACE_VERBOSE("message %u takes the severity %d", messageNumber, mapped);
  return static_cast<std::uint32_t>(mapped);
}

std::u16string ModelSuffix(bool enhancedDtcPrinter, int printEngine) {
  // Only engine 0 differs between the printers: with engine 1 an enhanced one still gets "5".
  if (enhancedDtcPrinter && printEngine == 0) return u"14";
  switch (printEngine) {
    case 1: return u"5";
    case 0: return {};
    default: return u"14";
  }
}

std::vector<std::u16string> ReadErrorOverridesToIgnore() {
  std::u16string value;
  ReadIniString(GetConfigFilePath(CONFIG_FILE_DISABLED_ERROR_MESSAGES), u"DisabledErrorMessages",
                u"errorOverridesToIgnore", value);
  std::vector<std::u16string> words;
  std::u16string word;
  // The added space ends the last word, so "150 171" yields both words without another push after
  // the loop.
  for (const char16_t c : value + u" ") {
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}
