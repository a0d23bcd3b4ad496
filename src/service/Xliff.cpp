/*
 * Turns an XLIFF file into one locale and its texts by key. LoadXliffFile gets the bytes from
 * ReadLandingFile, hands them to ParseXliff and traces what went wrong; ParseXliff itself traces
 * nothing. A failure is returned in `problem` with the locale and texts left empty, while a faulty
 * unit costs only itself and is counted.
 */
#include "Xliff.h"

#include <tinyxml2.h>

#include "LandingFile.h"
#include "trace/Trace.h"

namespace usb_web_proxy {

namespace {
XliffTranslations Unusable(std::string problem) {
  XliffTranslations result;
  result.problem = std::move(problem);
  return result;
}

bool IsEmpty(const char* text) { return !text || !*text; }
}  // namespace

XliffTranslations ParseXliff(std::string_view bytes) {
  // tinyxml2 loads no DTD: only the predefined and numeric character references are expanded,
  // others stay as they are written, and nesting deeper than its limit is a parse error.
  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  // The size is passed along because a string_view need not end in a null.
  if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
    const char* error = document.ErrorStr();
    return Unusable(std::string("not XML: ") + (error ? error : "parse error"));
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (!root) return Unusable("no root element");
  const tinyxml2::XMLElement* file = root->FirstChildElement("file");
  if (!file) return Unusable("no \"file\" element");
  const char* locale = file->Attribute("target-language");
  if (IsEmpty(locale)) return Unusable("no \"target-language\"");
  const tinyxml2::XMLElement* body = file->FirstChildElement("body");
  if (!body) return Unusable("no \"body\" element");

  XliffTranslations result;
  result.locale = locale;
  for (const tinyxml2::XMLElement* unit = body->FirstChildElement("trans-unit"); unit;
       unit = unit->NextSiblingElement("trans-unit")) {
    const char* key = unit->Attribute("resname");
    const tinyxml2::XMLElement* target = unit->FirstChildElement("target");
    // An empty target passes, since only a missing one makes the unit unusable.
    if (IsEmpty(key) || !target) {
      ++result.skippedUnits;
      continue;
    }
    // GetText gives null for an element without text, which must not reach the string assignment.
    const char* text = target->GetText();
    result.texts[key] = text ? text : "";
  }
  return result;
}

XliffTranslations LoadXliffFile(const std::string& path) {
  std::string bytes, problem;
  switch (ReadLandingFile(path, bytes, problem)) {
    case LandingFileResult::kRead: break;
    case LandingFileResult::kCannotOpen:
      TRACE_ERROR("cannot read the translation file %s: %s", path.c_str(), problem.c_str());
      // Returned before parsing, so a file that was not read is reported with the reader's reason
      // and not as bad XML.
      return Unusable(problem);
    case LandingFileResult::kTooLarge:
    case LandingFileResult::kOutside:
      TRACE_ERROR("translation file %s not used: %s", path.c_str(), problem.c_str());
      return Unusable(problem);
  }
  XliffTranslations result = ParseXliff(bytes);
  if (!result.problem.empty()) TRACE_ERROR("translation file %s not used: %s", path.c_str(), result.problem.c_str());
  // Usable files can have skipped units too, so this is checked apart from `problem`.
  if (result.skippedUnits > 0)
    TRACE_WARNING("translation file %s: %zu units without \"resname\" or \"target\" skipped", path.c_str(),
                  result.skippedUnits);
  return result;
}

}  // namespace usb_web_proxy
