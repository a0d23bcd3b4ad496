/*
 * Builds the status answer as a pugixml tree with a fixed element order, writes it out as UTF-8
 * and converts that to UTF-16 for the caller. Texts pass through XmlSafeUtf8 before they enter the
 * tree, because the writer escapes markup but doesn't replace characters XML forbids. The byte
 * version of XmlSafeUtf8 decodes to UTF-16 and calls the wide one, so the replacement rules exist
 * in one loop only. No state is kept between calls.
 */
#include "PrinterStatusDocument.h"

#include <sstream>

#include <pugixml.hpp>

#include "trace/Trace.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

// Judges a single UTF-16 unit and lets surrogates through, so the caller has to deal with those
// first.
bool XmlCarries(char16_t c) {
  if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\r';
  return c != 0xFFFE && c != 0xFFFF;
}

void AppendElement(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

void AppendElement(pugi::xml_node parent, const char* name, std::uint32_t value) {
  AppendElement(parent, name, std::to_string(value));
}

}  // namespace

std::string XmlSafeUtf8(const std::u16string& text) {
  std::u16string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A complete pair is copied as a whole and the index skips its second half. A surrogate
    // without its partner, also one at the very end of the text, falls to the next branch and
    // becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      safe += c;
      safe += text[++i];
    } else if ((c >= 0xD800 && c <= 0xDFFF) || !XmlCarries(c)) {
      safe += u'\uFFFD';
    } else {
      safe += c;
    }
  }
  return win32::Utf16ToUtf8(safe);
}

std::string XmlSafeUtf8(const std::string& text) {
  // The conversion turns every byte sequence that is not UTF-8 into U+FFFD.
  return XmlSafeUtf8(win32::Utf8ToUtf16(text));
}

std::u16string BuildPrinterStatusXml(const PrinterStatusValues& values, const char16_t* debugFileName) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  document.append_child(pugi::node_comment).set_value("Printer status xml.");
  pugi::xml_node root = document.append_child("PrinterStatus");
  AppendElement(root, "ClientID", XmlSafeUtf8(values.clientId));
  AppendElement(root, "WindowsJobID", values.windowsJobId);
  AppendElement(root, "PrinterJobID", values.printerJobId);
  AppendElement(root, "ErrorCode", values.errorCode);
  AppendElement(root, "ErrorSeverity", values.errorSeverity);
  AppendElement(root, "ErrorString", XmlSafeUtf8(values.errorString));
  // The writer splits a "]]>" of the text across two sections.
  root.append_child("DataFromPrinter")
      .append_child(pugi::node_cdata)
      .set_value(XmlSafeUtf8(values.dataFromPrinter).c_str());

  std::ostringstream text;
  document.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
  // The copy is written from the same tree with the same settings, so its bytes match the returned
  // text; failing to save it doesn't affect the result.
  if (debugFileName != nullptr) {
    const std::string path = win32::MapPath(std::u16string_view(debugFileName));
    if (!document.save_file(path.c_str(), "\t", pugi::format_default, pugi::encoding_utf8))
      TRACE_ERROR("the debug copy %s could not be saved", path.c_str());
  }
  return win32::Utf8ToUtf16(text.str());
}
