// The PrinterStatus document that most bidirectional requests get back: which message the
// printer or the driver wants to show, for which job, how severe, in which words, and the data
// the printer returned for the request.
#pragma once

#include <cstdint>
#include <string>

struct PrinterStatusValues {
  std::string clientId;
  std::uint32_t windowsJobId = 0;
  std::uint32_t printerJobId = 0;
  std::uint32_t errorCode = 0;
  std::uint32_t errorSeverity = 0;
  std::u16string errorString;
  // The printer's data as it came (UTF-8; bytes that are not UTF-8 are tolerated).
  std::string dataFromPrinter;
};

// The document as UTF-16 text, tab-indented. DataFromPrinter is a CDATA section: its text is
// decoded as UTF-8, a "]]>" in it is split across two sections, and characters that XML 1.0
// cannot carry (and bytes that are not UTF-8) become U+FFFD, so the document is always
// well-formed. With `debugFileName` (for example u"c:\\XPSDriverLog\\PrinterStatus.xml") the
// document is also saved there; a copy that cannot be saved is only traced. Throws
// std::bad_alloc when memory runs out.
std::u16string BuildPrinterStatusXml(const PrinterStatusValues& values, const char16_t* debugFileName = nullptr);

// A text as XML 1.0 can carry it, in UTF-8: decoded from UTF-8, with every character XML cannot
// carry (controls other than tab, line feed and carriage return, U+FFFE, U+FFFF, and every byte
// sequence that is not UTF-8) replaced by U+FFFD.
std::string XmlSafeUtf8(const std::string& text);
std::string XmlSafeUtf8(const std::u16string& text);
