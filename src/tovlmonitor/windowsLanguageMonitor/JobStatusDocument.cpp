#include "JobStatusDocument.h"

#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

#include "trace/Trace.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

void ReadJobStatusRequest(const std::u16string& request, std::int32_t& printerJobId) {
  pugi::xml_document document;
  const std::string text = win32::Utf16ToUtf8(request);
  const pugi::xml_parse_result parsed = document.load_string(text.c_str());
  if (!parsed) {
    TRACE_ERROR("JobStatus request does not parse: %s", parsed.description());
    return;
  }
  const pugi::xml_node node = document.select_node("JobStatus/PrinterJobID").node();
  if (!node) {
    TRACE_ERROR("JobStatus request without PrinterJobID");
    return;
  }
  try {
    printerJobId = std::stoi(node.child_value(), nullptr, 10);
  } catch (const std::exception& e) {
    TRACE_ERROR("JobStatus request: PrinterJobID \"%s\" is no number (%s)", node.child_value(), e.what());
  }
}

const char* JobStateWord(bool hasEntry, bool kiosk, std::uint32_t kioskStatus, std::uint32_t result) {
  if (!hasEntry) return "NotAvailable";
  if (kiosk && kioskStatus == 1) return "CardReadyToRetrieve";
  if (kiosk && kioskStatus == 2) return "CardNotRetrieved";
  switch (result) {
    case 0: return "JobSucceeded";
    case 1: return "JobFailed";
    case 2: return "JobCancelled";
    default: return "JobActive";
  }
}

std::string BuildJobStatusXml(const JobStatusValues& values, const char16_t* debugFileName) {
  pugi::xml_document document;
  document.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
  document.append_child(pugi::node_comment).set_value("Job status xml file.");
  pugi::xml_node root = document.append_child("JobStatus");
  const auto element = [&root](const char* name, const std::string& text) {
    root.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
  };
  element("ClientID", values.clientId);
  element("WindowsJobID", std::to_string(values.windowsJobId));
  element("PrinterJobID", std::to_string(values.printerJobId));
  element("JobState", values.jobState);
  element("JobRestartCount", std::to_string(values.restartCount));
  std::ostringstream text;
  document.save(text, "\t", pugi::format_indent);
  if (debugFileName != nullptr) {
    const std::string path = win32::MapPath(std::u16string_view(debugFileName));
    if (!document.save_file(path.c_str(), "\t", pugi::format_indent))
      TRACE_ERROR("the debug copy %s could not be saved", path.c_str());
  }
  return text.str();
}
